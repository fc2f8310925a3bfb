#pragma once

// What a run over a set counts, the line that ends it and the status it
// ends with: the console's and the page's.

#include <cstddef>
#include <string>

#include "app/result.hpp"

namespace vostrel {

// What was given that made no DOL and was no ROM's failure, counted for
// the summary.
struct set_tally {
    std::size_t not_roms = 0;
    std::size_t folders = 0;
    std::size_t archives_without_rom = 0;

    void add(const dol_result& result) { add(result.what); }
    void add(input_kind what);
    // The ROMs among `given` inputs.
    std::size_t roms(std::size_t given) const {
        return given - not_roms - folders - archives_without_rom;
    }
};

// What a set's run does with its DOLs.
enum class set_pass { write, dry_run, verify };

// The DOLs of a set counted as their lines came: created (or, for a dry
// run, that would be; for a verify, that match), of them replacing a file,
// and kept.
struct set_counts {
    std::size_t made = 0;
    std::size_t replaced = 0;
    std::size_t kept = 0;
    // A verify's ROMs whose DOL's name the run refuses (another ROM's DOL
    // has it, or it is an input's): no DOL on the card is theirs, and the
    // card is not to blame.
    std::size_t unnamed = 0;
};

// The line that ends a run of more than one ROM: what was done in the
// past, what a dry run would do in the conditional, what a verify found in
// the present; the last two with the ROMs that would fail, or do not
// match.
std::string summary_line(set_pass pass, const set_counts& counts, const set_tally& tally,
                         std::size_t given, bool template_warned);

// The status of a set's run: 0 only when every ROM's DOL was made (or
// kept), or matched (or, for a verify, had no DOL of its own to). Files
// that are no ROMs fail nothing; an archive whose ROM could not be read
// holds a game that did not make it.
int set_status(const set_counts& counts, const set_tally& tally, std::size_t given);

}  // namespace vostrel
