#pragma once

// Where a DOL of a given name goes, or why it may not go there.

#include <filesystem>

#include "app/result.hpp"
#include "system/output_check.hpp"

namespace vostrel {

// Whether the platform can hold `name` as the name of an output, file or
// folder.
bool usable_name(const std::filesystem::path& name);

struct target_choice {
    output_target target;
    failure why;                     // what refuses the name, if something does
    dol_step step = dol_step::name;  // where it was refused: the name, or its file
    bool kept = false;               // -n: something is under the name
};

// The target for a DOL named `name`, which may not replace any of
// `inputs`, nor the template that the current folder's lookup finds; with
// `keep_existing` (-n), nothing at all.
target_choice choose_target(const std::filesystem::path& name, const run_inputs& inputs,
                            bool keep_existing);

// --verify: whether what is under `name` may be read back as a DOL that a
// run wrote. A name that every run refuses (an input of the run, the
// template) holds no DOL of its.
target_choice name_to_check(const std::filesystem::path& name, const run_inputs& inputs);

}  // namespace vostrel
