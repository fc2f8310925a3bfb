// The page's driver: what the console's -d run does for each ROM, over the
// files and the folder that the page hands in. The page's script owns the
// files; every read and write goes through the functions it provides
// (Module.io), which may wait, and the assembly waits with them.

#include <emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/input_lines.hpp"
#include "app/messages.hpp"
#include "app/summary.hpp"
#include "dol/assemble_dol.hpp"
#include "dol/byte_stream.hpp"
#include "dol/template_check.hpp"
#include "rules/collection.hpp"
#include "rules/output_name.hpp"
#include "rules/rom_contents.hpp"
#include "rules/text.hpp"

// The page's side. A read gives the count it placed, 0 at the end of the
// file, -1 when the file could not be read; the others 1 or 0.
// clang-format off
EM_ASYNC_JS(int, page_read, (int file, double offset, unsigned char* into, int size), {
    return await Module.io.read(file, offset, into, size);
});
EM_ASYNC_JS(int, page_open_output, (const char* name, int replacing), {
    return await Module.io.openOutput(UTF8ToString(name), replacing !== 0);
});
EM_ASYNC_JS(int, page_write, (int output, const unsigned char* data, int size), {
    return await Module.io.write(output, data, size);
});
EM_ASYNC_JS(int, page_commit, (int output), {
    return await Module.io.commit(output);
});
EM_ASYNC_JS(void, page_abort, (int output), {
    await Module.io.abort(output);
});
// What the browser said of the last failure, as the end of a reason line.
EM_JS(char*, page_error, (), {
    return allocateUTF8(Module.io.lastError());
});
// clang-format on

namespace vostrel {
namespace {

// The largest read handed to the page at once: what the output's buffer
// takes in one go.
constexpr std::size_t largest_read = std::size_t{1} << 20;

// A file the page holds, read where the reader stands or at any offset. A
// file of a ROM's size is read whole at its first read: every read of the
// page's is a promise that costs a round trip, and a ZIP is read in many
// small pieces.
constexpr std::uint64_t read_whole_size = std::uint64_t{8} << 20;

class page_file final : public byte_source, public random_access_source {
public:
    page_file(int id, std::uint64_t size) : id_(id), size_(size) {}

    read_result read_some(unsigned char* buffer, std::size_t size) override {
        const read_result got = read_at(position_, buffer, size);
        if (got.status == read_status::ok) {
            position_ += got.count;
        }
        return got;
    }

    read_result read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size) override {
        if (offset >= size_) {
            return {read_status::end, 0};
        }
        if (size_ <= read_whole_size && !read_whole()) {
            return {read_status::failed, 0};
        }
        if (whole_) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
            std::copy_n(whole_->data() + offset, count, buffer);
            return {read_status::ok, count};
        }
        const auto wanted = static_cast<int>(
            std::min<std::uint64_t>({size, size_ - offset, std::uint64_t{largest_read}}));
        const int got = page_read(id_, static_cast<double>(offset), buffer, wanted);
        if (got < 0) {
            return {read_status::failed, 0};
        }
        if (got == 0) {
            return {read_status::end, 0};
        }
        return {read_status::ok, static_cast<std::size_t>(got)};
    }

    std::uint64_t size() const { return size_; }
    // Back to the first byte, for the template's next DOL.
    void rewind() { position_ = 0; }

private:
    // The whole file in memory, read once; false when that read failed.
    bool read_whole() {
        if (whole_) {
            return true;
        }
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size_));
        std::size_t held = 0;
        while (held < bytes.size()) {
            const int got = page_read(id_, static_cast<double>(held), bytes.data() + held,
                                      static_cast<int>(bytes.size() - held));
            if (got <= 0) {
                // A file that ends early has changed since it was picked.
                return false;
            }
            held += static_cast<std::size_t>(got);
        }
        whole_ = std::move(bytes);
        return true;
    }

    int id_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::optional<std::vector<unsigned char>> whole_;
};

// A DOL's file, as the page opened it.
class page_output final : public byte_sink {
public:
    explicit page_output(int id) : id_(id) {}

    bool write_all(const unsigned char* data, std::size_t size) override {
        while (size > 0) {
            const std::size_t piece = std::min(size, largest_read);
            if (page_write(id_, data, static_cast<int>(piece)) == 0) {
                return false;
            }
            data += piece;
            size -= piece;
        }
        return true;
    }

    int id() const { return id_; }

private:
    int id_;
};

std::string page_error_text() {
    char* text = page_error();
    std::string taken = text != nullptr ? text : "";
    std::free(text);
    return taken;
}

// The reason line after a failure the browser caused.
std::string browser_reason(const std::string& about) {
    const std::string error = page_error_text();
    return reason_line(about, error.empty() ? std::string("Unknown error") : error);
}

// A string as JSON writes it.
void add_json(std::string& json, std::string_view text) {
    json += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            json += "\\u00";
            json += hex[byte >> 4];
            json += hex[byte & 0x0F];
        } else {
            json += c;
        }
    }
    json += '"';
}

void add_json(std::string& json, const std::vector<std::string>& lines) {
    json += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) {
            json += ',';
        }
        add_json(json, lines[i]);
    }
    json += ']';
}

// The answer of a call, kept until the next one: the page copies it out.
std::string answer;

const char* answered(std::string json) {
    answer = std::move(json);
    return answer.c_str();
}

struct dol_outcome {
    const char* status = "failed";
    std::vector<std::string> lines;
    std::string dol;
    bool replaced = false;
    std::uint64_t size = 0;
    // The output of a DOL created: its commit may still be on its way, and
    // its lines wait for it.
    int output = 0;
};

// One run: the template, the folder's names as the run found and made them,
// and what it counted.
struct page_run {
    std::unique_ptr<page_file> template_file;
    std::string template_name;
    split_template split;
    bool template_warned = false;
    bool keep_existing = false;
    // The names in the folder and those this run wrote, each under its
    // case-folded form: a card's folder ignores case.
    std::unordered_map<std::string, std::string> existing;
    std::unordered_map<std::string, std::string> written;
    set_tally tally;
    set_counts counts;
    std::size_t given = 0;
    bool ended = false;  // the template failed: every later DOL would too
};

page_run run;

dol_outcome refused(std::vector<std::string> lines, input_kind what = input_kind::rom) {
    dol_outcome outcome;
    outcome.lines = std::move(lines);
    run.tally.add(what);
    return outcome;
}

// The lines of a DOL that could not be made for `why`, each after `about`.
std::vector<std::string> lines_of(const failure& why, const std::string& about) {
    std::vector<std::string> lines;
    for (const std::string& line : why.lines) {
        lines.push_back(about + line);
    }
    return lines;
}

// The lines of a ROM whose bytes could not be read, `reason` the line of
// what the browser said: when an archive's own check failed (`fault`), the
// archive is to blame, else the file's read.
std::vector<std::string> unreadable_lines(archive_fault fault, const std::string& about,
                                          std::string reason) {
    if (fault != archive_fault::none && fault != archive_fault::read_failed) {
        return {about + archive_line(fault)};
    }
    return {about + message::rom_unreadable, std::move(reason)};
}

dol_outcome convert(page_file& rom_file, const std::string& rom_name, bool is_template) {
    const std::string shown = escaped_for_console(rom_name);
    const std::string about = shown + message::rom_separator;
    ++run.given;
    if (run.ended) {
        return refused({about + message::data_error});
    }
    // A folder of ROMs often holds the template too: it makes no DOL.
    if (is_template) {
        return refused({template_refusal(shown)}, input_kind::not_a_rom);
    }

    sized_source sized(rom_file, rom_file.size());
    input_byte_stream raw(sized);
    look_at_start(raw, true);
    if (raw.state() == read_status::failed) {
        return refused(unreadable_lines(archive_fault::none, about, browser_reason(about)));
    }
    rom_contents contents = read_rom_contents(rom_name, false, raw, rom_file, rom_file.size());
    if (contents.refusal == rom_refusal::unreadable) {
        return refused(unreadable_lines(contents.fault, about, browser_reason(about)));
    }
    if (contents.refusal != rom_refusal::none) {
        return refused(
            lines_of(refusal_failure(contents), about),
            kind_of_refused(contents.refusal, contents.fault, contents.archive != nullptr));
    }
    if (contents.content != content_kind::rom) {
        return refused({not_rom_refusal(shown, contents.content, contents.archive != nullptr)},
                       input_kind::not_a_rom);
    }

    // The DOL's name, as -d gives it, and the file it would be in a folder
    // that ignores case.
    dol_outcome outcome;
    outcome.dol = dol_name_for(rom_name, false).native();
    // A name with a control character is refused everywhere, as the
    // console refuses it on Linux.
    if (has_control_character(outcome.dol)) {
        return refused({about + message::name_invalid});
    }
    const std::string folded = folded_case(outcome.dol);
    if (const auto earlier = run.written.find(folded); earlier != run.written.end()) {
        return refused({about + message::written_earlier + escaped_for_console(earlier->second) +
                        message::written_earlier_end});
    }
    const auto there = run.existing.find(folded);
    // Once this ROM's DOL is made or kept, its name is taken: a later ROM's
    // DOL under it is refused.
    if (there != run.existing.end() && run.keep_existing) {
        run.written.emplace(folded, outcome.dol);
        ++run.counts.kept;
        outcome.status = "kept";
        outcome.lines.push_back(escaped_for_console(outcome.dol) + message::kept);
        return outcome;
    }
    // The file there keeps its own name, as a card's file system keeps it.
    const std::string file_name = there != run.existing.end() ? there->second : outcome.dol;
    const int output_id = page_open_output(file_name.c_str(), there != run.existing.end() ? 1 : 0);
    if (output_id < 0) {
        return refused({about + message::write_failed, browser_reason(about)});
    }

    page_output sink(output_id);
    const std::uint64_t expected = dol_size(run.template_file->size(), rom_file.size());
    // Each write is a promise the page settles: few and large cost least.
    output_byte_stream output(sink, largest_read);
    // A template of a ROM's size was read whole when the run began, and
    // serves every DOL from memory.
    run.template_file->rewind();
    input_byte_stream template_in(*run.template_file);
    input_byte_stream& rom = contents.stream(raw);
    assembly_result assembly = assemble_dol(template_in, rom, output);
    if (assembly.outcome == assembly_outcome::assembled && contents.archive &&
        !contents.archive->finish()) {
        assembly.outcome = assembly_outcome::rom_read_error;
    }
    if (assembly.outcome != assembly_outcome::assembled) {
        // The browser's error, taken before the abort can change it.
        const std::string reason = browser_reason(about);
        page_abort(output_id);
        switch (assembly.outcome) {
        case assembly_outcome::template_data_error:
        case assembly_outcome::template_read_error:
            run.ended = true;
            return refused({about + message::data_error});
        case assembly_outcome::rom_read_error:
            return refused(unreadable_lines(
                contents.archive ? contents.archive->fault() : archive_fault::none, about, reason));
        default:
            return refused({about + message::write_failed, reason});
        }
    }
    if (page_commit(output_id) == 0) {
        return refused({about + message::write_failed, browser_reason(about)});
    }
    run.written.emplace(folded, outcome.dol);
    outcome.status = "created";
    outcome.output = output_id;
    outcome.size = expected;
    outcome.replaced = there != run.existing.end();
    ++run.counts.made;
    run.counts.replaced += outcome.replaced ? 1U : 0U;
    if (assembly.rom_truncated) {
        outcome.lines.push_back(about + message::rom_truncated);
    }
    if (contents.empty) {
        outcome.lines.push_back(about + message::rom_empty);
    }
    const std::uint64_t area = rom_area_of(assembly.rom_copied);
    const area_finding finding = check_rom_area(run.split, area, assembly.suffix_copied);
    if (finding.fault != area_fault::none) {
        outcome.lines.push_back(rom_area_warning(run.template_name, shown, finding, area));
    }
    outcome.lines.push_back(escaped_for_console(outcome.dol) + message::created);
    return outcome;
}

}  // namespace
}  // namespace vostrel

using namespace vostrel;

extern "C" {

// A run starts here, afresh: the template in the page's file `file`, of
// `size` bytes, named `name`, and whether DOLs can be made of it, the lines
// that say why not, and its warning.
EMSCRIPTEN_KEEPALIVE const char* vostrel_template(int file, double size, const char* name) {
    run = page_run{};
    auto template_file = std::make_unique<page_file>(file, static_cast<std::uint64_t>(size));
    run.template_name = escaped_for_console(name);
    // The prefix's length and the DOL header.
    constexpr std::size_t first_size = template_header_size + dol_header_size;
    input_byte_stream first(*template_file, first_size);
    first.look_ahead(first_size);
    const std::size_t held = first.available();
    std::vector<std::string> lines;
    if (first.state() == read_status::failed) {
        lines = {unusable_template_line(run.template_name, false), browser_reason({})};
    } else if (held == 0) {
        lines.push_back(unusable_template_line(run.template_name, false));
    } else if (const auto shortfall = shortfall_of(template_file->size(), first.data())) {
        lines = shortfall_failure(run.template_name, *shortfall).lines;
    }
    std::string json = "{\"usable\":";
    json += lines.empty() ? "true" : "false";
    json += ",\"lines\":";
    add_json(json, lines);
    if (lines.empty()) {
        run.split = read_split_template(first.data(), held);
        const std::string warning = run.split.finding.fault == header_fault::none
                                        ? std::string()
                                        : template_warning(run.template_name, run.split.finding);
        run.template_warned = !warning.empty();
        json += ",\"warning\":";
        add_json(json, warning);
        run.template_file = std::move(template_file);
    }
    return answered(json + "}");
}

// The run over the template just given, which started it afresh:
// `keep_existing` keeps the files in the folder that a DOL would replace.
EMSCRIPTEN_KEEPALIVE void vostrel_begin(int keep_existing) {
    run.keep_existing = keep_existing != 0;
}

// A file that is in the folder before the run.
EMSCRIPTEN_KEEPALIVE void vostrel_existing(const char* name) {
    run.existing.emplace(folded_case(name), name);
}

// The DOL of the ROM in the page's file `file`, written to the file the
// page opens for it: what became of it, and its lines. `is_template`: the
// file is the template's.
EMSCRIPTEN_KEEPALIVE const char* vostrel_convert(int file, double size, const char* name,
                                                 int is_template) {
    if (!run.template_file) {
        return answered("{\"status\":\"failed\",\"lines\":[]}");
    }
    page_file rom(file, static_cast<std::uint64_t>(size));
    const dol_outcome outcome = convert(rom, name, is_template != 0);
    std::string json = "{\"status\":";
    add_json(json, outcome.status);
    json += ",\"dol\":";
    add_json(json, outcome.dol);
    json += ",\"replaced\":";
    json += outcome.replaced ? "true" : "false";
    json += ",\"size\":" + std::to_string(outcome.size) +
            ",\"output\":" + std::to_string(outcome.output) + ",\"lines\":";
    add_json(json, outcome.lines);
    return answered(json + "}");
}

// The DOL `dol` of the ROM `name`, counted as created, whose commit then
// failed for the reason `error`: counted as not made, its name free again,
// and the lines that replace its own.
EMSCRIPTEN_KEEPALIVE const char* vostrel_unmade(const char* name, const char* dol, int replaced,
                                                const char* error) {
    --run.counts.made;
    run.counts.replaced -= replaced != 0 ? 1U : 0U;
    run.written.erase(folded_case(dol));
    const std::string about = escaped_for_console(name) + message::rom_separator;
    std::string json = "{\"lines\":";
    add_json(json,
             std::vector<std::string>{about + message::write_failed, reason_line(about, error)});
    return answered(json + "}");
}

// The line that ends a run of more than one ROM, and the run's status.
EMSCRIPTEN_KEEPALIVE const char* vostrel_summary() {
    std::string json = "{\"line\":";
    add_json(json, run.given > 1 ? summary_line(set_pass::write, run.counts, run.tally, run.given,
                                                run.template_warned)
                                 : std::string());
    json += ",\"status\":" + std::to_string(set_status(run.counts, run.tally, run.given)) + "}";
    return answered(json);
}

}  // extern "C"
