/*
 * Turns the counts of a set's run into its closing line and its exit status. Inputs that are no
 * ROM are tallied by kind, and both results get the number of ROMs by taking that tally from the
 * inputs given, so the tally has to be complete first. The line is a head clause plus optional
 * ones, worded by number and tense from the tables.
 */
#include "app/summary.hpp"

#include "app/messages.hpp"
#include "system/exit_status.hpp"

namespace vostrel {
namespace {

// What a clause of the summary says of one and of many: of what was done,
// and of what would be done or is so now.
struct clause_words {
    const char* one;
    const char* many;
    const char* one_now;
    const char* many_now;
};

// Filled by position: one and many for a finished write, then one and many for a dry run or a
// verify. A swapped pair would still compile.
constexpr clause_words replacing{message::summary_replacing_one, message::summary_replacing,
                                 message::summary_would_replace_one,
                                 message::summary_would_replace};
constexpr clause_words keeping{message::summary_kept, message::summary_kept,
                               message::summary_would_be_kept_one, message::summary_would_be_kept};
constexpr clause_words not_roms{message::summary_not_rom, message::summary_not_roms,
                                message::summary_is_not_rom, message::summary_are_not_roms};
constexpr clause_words folders{message::summary_folder, message::summary_folders,
                               message::summary_folder_is_not_rom,
                               message::summary_folders_are_not_roms};
constexpr clause_words unnamed{
    message::summary_no_dol_of_its_own, message::summary_no_dol_of_their_own,
    message::summary_no_dol_of_its_own, message::summary_no_dol_of_their_own};
constexpr clause_words archives{message::summary_archive, message::summary_archives,
                                message::summary_archive_holds_no_rom,
                                message::summary_archives_hold_no_rom};

// A clause of the summary: `count`, then what is said of one or of many.
void add_clause(std::string& summary, std::size_t count, const clause_words& words, bool past) {
    // A count of zero adds nothing, so callers need no test of their own.
    if (count != 0) {
        summary += message::summary_clause + std::to_string(count) +
                   (count == 1 ? (past ? words.one : words.one_now)
                               : (past ? words.many : words.many_now));
    }
}

}  // namespace

void set_tally::add(input_kind what) {
    switch (what) {
    case input_kind::not_a_rom:
        ++not_roms;
        break;
    case input_kind::folder:
        ++folders;
        break;
    case input_kind::archive_without_rom:
        ++archives_without_rom;
        break;
    // Adds nothing: ROMs are found by subtraction, so counting one here would take it out of their
    // number.
    case input_kind::rom:
        break;
    }
}

std::string summary_line(set_pass pass, const set_counts& counts, const set_tally& tally,
                         std::size_t given, bool template_warned) {
    const bool past = pass == set_pass::write;
    const std::size_t roms = tally.roms(given);
    std::string summary = std::to_string(counts.made) + message::summary_of + std::to_string(roms) +
                          (past                        ? message::summary_created
                           : pass == set_pass::dry_run ? message::summary_would_be_created
                                                       : message::summary_match);
    // A verify writes no DOL, so it has none replaced or kept to tell of.
    if (pass != set_pass::verify) {
        add_clause(summary, counts.replaced, replacing, past);
        add_clause(summary, counts.kept, keeping, past);
    }
    add_clause(summary, tally.not_roms, not_roms, past);
    add_clause(summary, tally.folders, folders, past);
    add_clause(summary, tally.archives_without_rom, archives, past);
    add_clause(summary, counts.unnamed, unnamed, past);
    if (template_warned && pass != set_pass::verify) {
        summary += message::summary_clause + std::string(message::summary_from_template);
    }
    // Replaced DOLs are already among those made. The three counts must not overlap or exceed
    // roms, or the unsigned result wraps. Of 10 given, 2 not ROMs and 1 a folder, roms is 7; with
    // 4 made and 1 kept, rest is 2.
    const std::size_t rest = roms - counts.made - counts.kept - counts.unnamed;
    if (!past && rest != 0) {
        summary += message::summary_rest + std::to_string(rest) +
                   (pass == set_pass::dry_run ? message::summary_would_not
                    : rest == 1               ? message::summary_does_not
                                              : message::summary_do_not);
    }
    return summary + message::stop;
}

int set_status(const set_counts& counts, const set_tally& tally, std::size_t given) {
    const bool every_rom = counts.made + counts.kept + counts.unnamed == tally.roms(given);
    // roms() leaves these archives out, so the sum alone would miss them: with 3 given, 2 made and
    // 1 such archive, 2 equals 2, yet the run fails.
    return every_rom && tally.archives_without_rom == 0 ? exit_success : exit_failed;
}

}  // namespace vostrel
