/*
 * Turns results into console lines and an exit status. The public `report` for a result builds the
 * success and kept lines and hands them to the four-argument one, which picks by status; a
 * failure's lines go on to the `failure` overload, which adds the system's reason. A DOL checked
 * on the disk becomes a `failure` through check_lines and is printed the same way. The line for
 * memory running out is prepared ahead and only read at the end.
 */
#include "app/report.hpp"

#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "app/input_lines.hpp"
#include "app/messages.hpp"
#include "rules/text.hpp"
#include "system/console.hpp"
#include "system/exit_status.hpp"
#include "system/paths.hpp"
#include "system/system_error.hpp"

namespace vostrel {

namespace {

// The warnings printed before the line of a DOL that is or would be
// created.
void report_warnings(const dol_result& result, const std::string& about) {
    if (result.rom_truncated) {
        print_line(about + message::rom_truncated);
    }
    if (result.rom_empty) {
        print_line(about + message::rom_empty);
    }
    if (!result.area_warning.empty()) {
        print_line(result.area_warning);
    }
}

std::string bytes_figure(std::uint64_t count) {
    return grouped_digits(count) + (count == 1 ? message::byte_unit : message::bytes_unit);
}

// The lines of a DOL that `success` ends when it was created, and `kept`
// when -n kept the file under its name.
void report(const dol_result& result, const std::string& success, const std::string& kept,
            const std::string& about) {
    if (result.status == dol_status::kept) {
        print_line(kept);
        return;
    }
    // Interrupts and data errors come through here too, with their own lines in `why`. A result
    // that names its file itself gets an empty prefix, or the ROM's name would go before lines
    // that already say what they are about.
    if (result.status != dol_status::created) {
        report(result.why, result.names_itself ? std::string() : about);
        return;
    }
    report_warnings(result, about);
    print_line(success);
}

}  // namespace

bool warn_of_template(const template_input& template_file) {
    const std::string warning = template_file.warning();
    if (!warning.empty()) {
        print_line(warning);
    }
    return !warning.empty();
}

void report_dry_run(const dol_result& result, const std::string& rom, const std::string& dol,
                    const std::string& about) {
    // Comes before the warnings, which concern only a DOL that would be made.
    if (result.status == dol_status::kept) {
        print_line(rom + message::rom_separator + dol + message::would_be_kept);
        return;
    }
    if (result.status != dol_status::created) {
        report(result.why, result.names_itself ? std::string() : about);
        return;
    }
    report_warnings(result, about);
    if (dol.empty()) {
        print_line(message::would_be_written_to_standard_output);
        return;
    }
    print_line(rom + message::would_be_written + dol +
               (result.replaced ? message::would_replace : message::stop));
}

// A match comes back as a `failure` with a line as well, so `failed()` is true even then. Callers
// must look at `check.what` to tell a good DOL from a bad one, as read_back_result does.
failure check_lines(const dol_check& check, const std::string& dol, const std::string& rom) {
    using verdict = dol_check::verdict;
    switch (check.what) {
    case verdict::matches:
        return failure_of(dol + message::matches + rom + message::stop);
    case verdict::differs:
        return failure_of(dol + message::differs_from_what + rom + message::makes_from_byte +
                          grouped_digits(check.figure) + message::stop);
    case verdict::shorter:
        return failure_of(dol + message::is + bytes_figure(check.figure) +
                          message::shorter_than_what + rom + message::makes);
    case verdict::longer:
        return failure_of(dol + message::is + bytes_figure(check.figure) +
                          message::longer_than_what + rom + message::makes);
    case verdict::missing:
        return failure_of(dol + message::is_missing);
    case verdict::unreadable:
        return failure_of(dol + message::could_not_be_read, check.error);
    case verdict::not_regular:
        return failure_of(dol + message::is_not_regular_file);
    case verdict::not_made:
        break;
    }
    // Reached for not_made: with no lines in it, printing this result says nothing.
    return {};
}

void report_check(const dol_check& check, const std::string& dol, const std::string& rom,
                  const std::string& about) {
    if (check.what == dol_check::verdict::not_made) {
        report_not_checked(check.made, about);
        return;
    }
    report(check_lines(check, dol, rom));
}

void report_not_checked(const dol_result& result, const std::string& about) {
    // An interrupt gets this line in place of those in `why`, and takes `about` even when the
    // result names itself.
    if (result.status == dol_status::interrupted) {
        print_line(about + message::interrupted_check);
        return;
    }
    report(result.why, result.names_itself ? std::string() : about);
}

std::optional<dol_result> read_back_result(const dol_check& check, const std::string& dol,
                                           const std::string& rom) {
    if (check.what == dol_check::verdict::matches) {
        return std::nullopt;
    }
    if (check.what == dol_check::verdict::not_made) {
        return check.made;
    }
    // With step none, output_failed() stays false for a DOL that was written but reads back wrong.
    // When an interrupt is pending, `failed` drops these lines and returns an interrupted result.
    dol_result result = failed(dol_step::none, check_lines(check, dol, rom));
    result.names_itself = true;
    return result;
}

std::string size_figure(std::uint64_t bytes) {
    if (bytes < 1024) {
        return bytes_figure(bytes);
    }
    // Tenths of the unit, rounded to the nearest; a figure that rounds up
    // to 1024 goes on in the next unit.
    std::size_t unit = 0;
    std::uint64_t scale = 1024;
    // The last unit takes whatever is left, so its figure can pass 1024.
    while (unit + 1 < std::size(message::size_units) && bytes / scale >= 1024) {
        scale *= 1024;
        ++unit;
    }
    // The rounded remainder is added to the whole tenths, so that a carry works by itself: 1536
    // bytes give 10 + 5632 / 1024 = 15, shown as 1.5, and 2047 bytes give 10 + 10742 / 1024 = 20,
    // shown as 2.0.
    std::uint64_t tenths = (bytes / scale) * 10 + ((bytes % scale) * 10 + scale / 2) / scale;
    // One byte short of 1024 * 1024 makes 10230 + 10 = 10240 tenths, which would read 1024.0; it
    // becomes 1.0 of the next unit.
    if (tenths >= 10240 && unit + 1 < std::size(message::size_units)) {
        ++unit;
        tenths = 10;
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " +
           message::size_units[unit];
}

void report(const dol_result& result, const std::string& dol, const std::string& about) {
    report(result, dol + message::created, dol + message::kept, about);
}

void report_on_standard_output(const dol_result& result) {
    report(result, message::written_to_standard_output, {}, {});
}

void report(const failure& why, const std::string& about) {
    for (const std::string& line : why.lines) {
        print_line(about + line);
    }
    // A failure without lines stays silent even if it carries an error: the reason line only ever
    // follows another line.
    if (why.lines.empty() || !why.error.reported()) {
        return;
    }
    std::string reason = system_message(why.error);
    // Without a text from the system, the bare error number still gives something to look up.
    if (reason.empty()) {
        reason = message::unknown_error + std::to_string(why.error.value);
    }
    print_line(reason_line(about, reason));
}

namespace {
// Empty stands for the bare line. The text is stored whole, so that report_out_of_memory has
// nothing to put together.
std::string memory_line;
}  // namespace

void memory_line_names(const std::filesystem::path& rom) {
    // Cleared first: should the new line not fit, no earlier ROM is blamed.
    memory_line.clear();
    // Built in a local first: if memory runs out here, memory_line is already empty and the bare
    // line is what remains. The swap itself allocates nothing.
    std::string line = printable(rom) + message::rom_separator + message::no_memory;
    memory_line.swap(line);
}

void memory_line_names_no_rom() {
    memory_line.clear();
}

void report_out_of_memory() {
    // A console line too long for the stack asks for memory, and fails.
    try {
        if (!memory_line.empty()) {
            print_line(memory_line);
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    print_line(message::no_memory);
}

int exit_status_of(const dol_result& result) {
    switch (result.status) {
    // A file that -n kept counts as success, while a data error below ends like any other failure.
    case dol_status::created:
    case dol_status::kept:
        return exit_success;
    case dol_status::interrupted:
        return exit_interrupted;
    case dol_status::failed:
    case dol_status::data_error:
        break;
    }
    return exit_failed;
}

}  // namespace vostrel
