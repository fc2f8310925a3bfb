#include "system/pending_output.hpp"

#include "system/process.hpp"

namespace vostrel {

bool pending_output::commit() {
    const bool ok = finish_writing() && flush();
    // The flush may take seconds: an interrupt during it still means the
    // user wants no DOL.
    if (ok && interrupt_requested == 0 && take_name()) {
        return flush_folder();
    }
    discard();
    return false;
}

}  // namespace vostrel
