#pragma once

// What became of a DOL, and the one shape every failure of a run takes.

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

struct dol_result {
    dol_status status = dol_status::failed;
    dol_step step = dol_step::none;
    failure why;  // for a DOL that was not made
    bool rom_truncated = false;
    bool rom_empty = false;
    file_identity written;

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

}  // namespace vostrel
