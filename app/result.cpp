/*
 * Builds the results of a DOL that was not created. `ended` sets status, step and reason and
 * leaves the other fields at their defaults; the other functions go through it, directly or by way
 * of one another.
 */
#include "app/result.hpp"

#include "app/messages.hpp"
#include "system/process.hpp"

namespace vostrel {
namespace {

dol_result ended(dol_status status, dol_step step, failure why) {
    dol_result result;
    result.status = status;
    result.step = step;
    result.why = std::move(why);
    return result;
}

}  // namespace

dol_result failed(dol_step step, failure why) {
    // However a step failed, an interrupt that came meanwhile is the cause.
    if (interrupt_requested != 0) {
        // The given step and reason are dropped. With step none and status interrupted,
        // output_failed() is false, so this does not pass for a DOL whose output failed.
        return interrupted();
    }
    return ended(dol_status::failed, step, std::move(why));
}

dol_result failed(dol_step step, std::string line, system_error_code error) {
    return failed(step, failure_of(std::move(line), error));
}

dol_result interrupted() {
    return ended(dol_status::interrupted, dol_step::none, failure_of(message::interrupted));
}

dol_result kept() {
    return ended(dol_status::kept, dol_step::none, {});
}

dol_result data_error(system_error_code error) {
    dol_result result =
        ended(dol_status::data_error, dol_step::input, failure_of(message::data_error, error));
    // The template's fault, not the ROM's.
    result.names_itself = true;
    return result;
}

dol_result template_changed(const std::string& name) {
    // Keeps the status, step and names_itself that data_error sets; only the reason is replaced.
    dol_result result = data_error();
    result.why = failure_of(message::template_unreadable + name + message::changed_while_read);
    return result;
}

}  // namespace vostrel
