/*
 * Decides whether a name can serve as a DOL's, either to write it or to check the one there. The
 * answer is a target_choice holding a refusal, a file to keep, or a target to go on with. Both
 * paths test the name's form first, then compare it with the run's inputs and the template's name.
 */
#include "app/target.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/messages.hpp"
#include "rules/template_places.hpp"
#include "system/file_identity.hpp"
#include "system/paths.hpp"

namespace vostrel {
namespace {

// The defaults suit a name refused by rule, where the system reported no error; an unusable output
// passes its own step and error.
target_choice refused(std::string line, dol_step step = dol_step::name,
                      system_error_code error = {}) {
    target_choice choice;
    choice.why = failure_of(std::move(line), error);
    choice.step = step;
    return choice;
}

target_choice keeping(output_target target) {
    target_choice choice;
    choice.kept = true;
    choice.target = std::move(target);
    return choice;
}

}  // namespace

// A name with no UTF-8 form is refused before the rules for names are applied.
bool usable_name(const std::filesystem::path& name) {
    const std::optional<std::string> utf8 = utf8_from_path(name);
    return utf8 && output_name_is_valid(*utf8);
}

target_choice choose_target(const std::filesystem::path& name, const run_inputs& inputs,
                            bool keep_existing) {
    if (!usable_name(name)) {
        return refused(message::name_invalid);
    }
    output_plan plan = check_output(name, inputs);
    // Set before the verdict is looked at, so that a kept target carries it too.
    plan.target.keep_existing = keep_existing;
    switch (plan.verdict) {
    case output_check::same_as_input:
        return refused(message::output_is_input);
    case output_check::is_program:
        return refused(message::output_is_program);
    // Under -n too: the file there is not the one asked for.
    case output_check::short_name_of_another:
        return refused(message::short_name_of + printable(plan.long_name) +
                       message::short_name_of_end);
    case output_check::name_not_valid:
        return refused(message::name_invalid);
    case output_check::name_too_long:
        return refused(message::name_too_long_for_file_system);
    case output_check::unusable:
        // Whether it could have been replaced does not matter: it stays.
        if (keep_existing && plan.name_taken) {
            return keeping(std::move(plan.target));
        }
        return refused(message::write_failed, dol_step::output, plan.error);
    case output_check::ok:
        break;
    }
    // Comes before the template's name is tested: an existing file of that name is kept under
    // keep_existing, since nothing replaces it, and refused otherwise.
    if (keep_existing && plan.name_taken) {
        return keeping(std::move(plan.target));
    }
    // A DOL named as the template that the current folder's lookup finds
    // would be taken for the template by every later run there.
    if (same_entry_ignoring_case(plan.target.path, template_file_name)) {
        return refused(message::output_is_input);
    }
    target_choice choice;
    choice.target = std::move(plan.target);
    return choice;
}

target_choice name_to_check(const std::filesystem::path& name, const run_inputs& inputs) {
    if (!usable_name(name)) {
        return refused(message::name_invalid);
    }
    const file_identity there = identify(name);
    // Identity finds an input under another name; the comparison of names still works when no
    // identity is known.
    if ((there.known && inputs.first_that_is(there)) || inputs.has_entry_like(name) ||
        same_entry_ignoring_case(name, template_file_name)) {
        return refused(message::output_is_input);
    }
    target_choice choice;
    choice.target.path = name;
    choice.target.existing = there;
    // An unknown identity is no refusal here: the target goes back with this false.
    choice.target.replaces_existing = there.known;
    return choice;
}

}  // namespace vostrel
