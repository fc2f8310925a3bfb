#include "app/rom_input.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/input_lines.hpp"
#include "app/messages.hpp"
#include "rules/rom_contents.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"

namespace vostrel {
namespace {

// What a path that gave no bytes is, as a set counts it.
input_kind folder_or_rom(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error) ? input_kind::folder : input_kind::rom;
}

}  // namespace

failure rom_input::read_failure() const {
    if (changed()) {
        return failure_of(message::the_rom + printable(path) + message::changed_while_read);
    }
    // The system is to blame only when the file's read failed.
    if (contents.archive && contents.archive->fault() != archive_fault::read_failed) {
        return failure_of(archive_line(contents.archive->fault()));
    }
    return failure_of(message::rom_unreadable, file.error());
}

opened_rom open_rom(const std::filesystem::path& path, rom_use use) {
    opened_rom opened;
    opened_input file =
        input_file::open(path, use == rom_use::set ? stream_input::refused : stream_input::allowed);
    // Told before a byte is read: at a terminal the read would wait for
    // what the user types.
    if (use == rom_use::dialogue && file.standard_input) {
        opened.why = failure_of(message::rom_is_standard_input);
        return opened;
    }
    if (!file.file) {
        if (file.not_regular) {
            opened.why = failure_of(printable(path) + message::not_regular);
            opened.names_itself = true;
            return opened;
        }
        opened.why = failure_of(message::rom_unreadable, file.error);
        opened.what = folder_or_rom(path);
        return opened;
    }
    auto rom = std::make_unique<rom_input>(std::move(*file.file));
    rom->path = path;
    const bool regular = rom->file.size().has_value();
    look_at_start(rom->raw, regular);
    if (rom->raw.state() == read_status::failed) {
        // A folder opens on Linux, and fails at its first read.
        opened.why = failure_of(message::rom_unreadable, rom->file.error());
        opened.what = folder_or_rom(path);
        return opened;
    }
    rom->contents =
        read_rom_contents(path.native(), on_windows, rom->raw, rom->file, rom->file.size());
    const rom_contents& contents = rom->contents;
    if (contents.refusal != rom_refusal::none) {
        // A read that failed is told as the ROM's own reads tell it: a file
        // that changed meanwhile says so.
        opened.why = contents.refusal == rom_refusal::unreadable ? rom->read_failure()
                                                                 : refusal_failure(contents);
        opened.what =
            kind_of_refused(contents.refusal, contents.fault, contents.archive != nullptr);
        return opened;
    }
    opened.rom = std::move(rom);
    return opened;
}

}  // namespace vostrel
