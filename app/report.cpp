#include "app/report.hpp"

#include <new>
#include <string>
#include <utility>

#include "app/messages.hpp"
#include "system/console.hpp"
#include "system/exit_status.hpp"
#include "system/paths.hpp"
#include "system/system_error.hpp"

namespace vostrel {

namespace {

// The lines of a DOL that `success` ends when it was created, and `kept`
// when -n kept the file under its name.
void report(const dol_result& result, const std::string& success, const std::string& kept,
            const std::string& about) {
    if (result.status == dol_status::kept) {
        print_line(kept);
        return;
    }
    if (result.status != dol_status::created) {
        report(result.why, result.names_itself ? std::string() : about);
        return;
    }
    if (result.rom_truncated) {
        print_line(about + message::rom_truncated);
    }
    if (result.rom_empty) {
        print_line(about + message::rom_empty);
    }
    if (!result.area_warning.empty()) {
        print_line(result.area_warning);
    }
    print_line(success);
}

}  // namespace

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
    if (why.lines.empty() || !why.error.reported()) {
        return;
    }
    std::string reason = system_message(why.error);
    if (reason.empty()) {
        reason = message::unknown_error + std::to_string(why.error.value);
    }
    print_line(about + message::reason + reason + message::reason_end);
}

namespace {
std::string memory_line;
}  // namespace

void memory_line_names(const std::filesystem::path& rom) {
    // Cleared first: should the new line not fit, no earlier ROM is blamed.
    memory_line.clear();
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
