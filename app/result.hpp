#pragma once

// What became of a DOL, and the one shape every failure of a run takes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "system/file_identity.hpp"
#include "system/system_error.hpp"

namespace vostrel {

// What ends a run or refuses a DOL: the lines that say so and, when the
// system caused it, what it said, which a reason line gives after the last.
struct failure {
    std::vector<std::string> lines;
    system_error_code error;

    bool failed() const { return !lines.empty(); }
};

// A failure of one line.
inline failure failure_of(std::string line, system_error_code error = {}) {
    failure made{{}, error};
    made.lines.push_back(std::move(line));
    return made;
}

// `kept`: -n found a file under the DOL's name, and left it.
enum class dol_status { created, kept, failed, data_error, interrupted };

// The step at which a DOL failed. A DOL whose output could not be written
// is tried again once the DOLs before it have freed the old files' room.
enum class dol_step { none, input, name, output };

// What a file given as a ROM turned out to be, when it gave no ROM: a run
// over a set counts these apart from the ROMs whose DOL failed.
enum class input_kind {
    rom,
    folder,
    // A file that plainly is no ROM: macOS's metadata, text, an image...
    not_a_rom,
    // An archive without one ROM to be read: none or several in it, or a
    // kind of archive this program does not read.
    archive_without_rom,
};

struct dol_result {
    dol_status status = dol_status::failed;
    dol_step step = dol_step::none;
    failure why;  // for a DOL that was not made
    bool rom_truncated = false;
    bool rom_empty = false;
    // What the template's header says of this DOL, when it can not start.
    std::string area_warning;
    // The DOL replaced a file under its name.
    bool replaced = false;
    // The input given as a ROM, when it gave no DOL: a set counts what
    // is no ROM apart.
    input_kind what = input_kind::rom;
    // The lines name the file they are about themselves: no ROM's name
    // goes before them.
    bool names_itself = false;
    file_identity written;
    // A dry run's figures: the size of the DOL that would be created, and
    // of the file it would replace.
    std::uint64_t dol_size = 0;
    std::uint64_t replaced_size = 0;

    bool output_failed() const { return status == dol_status::failed && step == dol_step::output; }
};

// A DOL that was not made at `step`, for the reason `why` gives; or, when
// an interrupt came meanwhile, for that.
dol_result failed(dol_step step, failure why);
dol_result failed(dol_step step, std::string line, system_error_code error = {});

dol_result interrupted();
dol_result kept();
// A DOL the template's bytes could not make, for the reason `error` gives.
dol_result data_error(system_error_code error = {});
// A DOL not made because the template `name` shrank or grew while it was
// read: like a data error, it ends a set, whose DOLs would all be made of
// it.
dol_result template_changed(const std::string& name);

}  // namespace vostrel
