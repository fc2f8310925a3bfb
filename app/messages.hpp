#pragma once

// Every line the tool prints, in one place.

#include <cstddef>
#include <string_view>

#include "dol/assemble_dol.hpp"
#include "rules/output_name.hpp"

namespace vostrel::message {

inline constexpr const char* banner = "Vostrel for Gamecube DOL creator";
// --version: this, then the version.
inline constexpr const char* version = "vostrel ";
inline constexpr const char* no_argument =
    "No arguments provided. Please pass the filename of a MasterSystem/GameGear ROM.";
inline constexpr const char* rom_unreadable =
    "The ROM file could not be read. The DOL can not be created.";
inline constexpr const char* no_template = "Run this from the command prompt!";
// The dialogue reads the DOL's name from standard input: an input that is
// standard input too would give its bytes as the name.
inline constexpr const char* rom_is_standard_input =
    "The ROM is standard input, where the DOL's name is typed. Name the DOL with -o FILE.";
inline constexpr const char* template_is_standard_input =
    "The template is standard input, where the DOL's name is typed. Name the DOL with -o FILE.";
// After the name of an input that is a FIFO, a device or a socket where a
// file is needed: a set's ROM, or the template.
inline constexpr const char* not_regular = " is not a regular file. The DOL can not be created.";
// "The ROM PATH changed while it was read. The DOL can not be created.",
// and so for the template: it shrank or grew since it was opened.
inline constexpr const char* the_rom = "The ROM ";
inline constexpr const char* changed_while_read =
    " changed while it was read. The DOL can not be created.";
// Around the template that could not be used: as -t or VOSTREL_TEMPLATE
// named it, or as it was found.
inline constexpr const char* template_unreadable = "The template ";
inline constexpr const char* template_unreadable_end =
    " could not be read. The DOL can not be created.";
// "vostrel.bin was looked for in: PLACES. Name a template with -t FILE.",
// the places being the folders tried, in order.
inline constexpr const char* looked_for = "vostrel.bin was looked for in: ";
inline constexpr const char* looked_for_separator = ", ";
inline constexpr const char* looked_for_end = ". Name a template with -t FILE.";
inline constexpr const char* prompt = "Enter a filename for the output DOL: (Example: vostrel.dol)";
inline constexpr const char* no_name = "No filename was entered. The DOL can not be created.";
inline constexpr const char* name_invalid =
    "The filename is not valid. The DOL can not be created.";
inline constexpr const char* name_too_long =
    "The filename is too long (63 characters at most). The DOL can not be created.";
inline constexpr const char* name_too_long_for_file_system =
    "The filename is too long for the file system. The DOL can not be created.";
inline constexpr const char* output_is_input =
    "The output file can not be the ROM or the data file. The DOL can not be created.";
inline constexpr const char* output_is_program =
    "The output file can not be this program. The DOL can not be created.";
// Around the name of the file whose short name (8.3 alias) the DOL's name
// is.
inline constexpr const char* short_name_of = "The filename is the short name of another file, ";
inline constexpr const char* short_name_of_end = ". The DOL can not be created.";
inline constexpr const char* no_memory = "Not enough memory. The DOL can not be created.";
inline constexpr const char* write_failed =
    "The output file could not be written. The DOL can not be created.";
inline constexpr const char* data_error =
    "There was an error in the data file. The DOL can not be created.";
inline constexpr const char* interrupted = "Interrupted. The DOL can not be created.";
// --verify's, which creates nothing.
inline constexpr const char* interrupted_check = "Interrupted. The DOL was not checked.";
inline constexpr const char* rom_truncated =
    "Warning: only the first 4194304 bytes of the ROM were used.";
inline constexpr const char* rom_empty = "Warning: the ROM is empty, so the DOL carries no game.";
inline constexpr const char* archive_no_rom =
    "The archive holds no single ROM (.sms, .gg or .sg). Unpack it and use the ROM you want. The "
    "DOL can not be created.";
inline constexpr const char* archive_unsupported =
    "The archive uses a form this program can not read. Unpack it and use the ROM inside. The DOL "
    "can not be created.";
inline constexpr const char* archive_damaged =
    "The archive is damaged. The DOL can not be created.";
inline constexpr const char* rom_in_7z_or_rar =
    "The ROM is in a 7z or RAR archive, which this program can not read. Unpack it and use the ROM "
    "inside. The DOL can not be created.";
inline constexpr const char* rom_is_apple_double =
    "The file is macOS metadata (AppleDouble), not a ROM. The DOL can not be created.";
inline constexpr const char* output_folder_failed =
    "The output folder can not be created. The DOL can not be created.";
// Around the name of a DOL that an earlier ROM of the same run wrote.
inline constexpr const char* written_earlier = "Another ROM of this run was written to ";
inline constexpr const char* written_earlier_end = ". The DOL can not be created.";
// Around the system's message, on the line after a failure that the
// system caused: "Reason: No space left on device."
inline constexpr const char* reason = "Reason: ";
inline constexpr const char* reason_end = ".";
// The system's message for a code it has no text for.
inline constexpr const char* unknown_error = "Unknown error ";
// Follows the name of the ROM that a line of a batch is about.
inline constexpr const char* rom_separator = ": ";
// "N of M DOLs were created.", M the ROMs; then what else there is to
// say, each in a clause of its own: "N of M DOLs were created, R of them
// replacing files that were there, K existed and were kept, F files were
// not ROMs."
inline constexpr const char* summary_of = " of ";
inline constexpr const char* summary_created = " DOLs were created";
inline constexpr const char* summary_clause = ", ";
inline constexpr const char* summary_kept = " existed and were kept";
// "R of them replacing files that were there"
inline constexpr const char* summary_replacing = " of them replacing files that were there";
inline constexpr const char* summary_replacing_one = " of them replacing a file that was there";
inline constexpr const char* summary_not_roms = " files were not ROMs";
inline constexpr const char* summary_not_rom = " file was not a ROM";
inline constexpr const char* summary_folders = " folders were not ROMs";
inline constexpr const char* summary_folder = " folder was not a ROM";
inline constexpr const char* summary_archives = " archives held no ROM this program can read";
inline constexpr const char* summary_archive = " archive held no ROM this program can read";
inline constexpr const char* summary_from_template = "from a template that is not a GameCube DOL";
// Follows the name of a DOL that -n kept.
inline constexpr const char* kept = " exists and was kept.";
// Around the first ROM's name, when the dialogue is given several.
inline constexpr const char* only_first = "Warning: only the first ROM, ";
inline constexpr const char* only_first_end = ", is used. Use -d DIR to convert them all.";
inline constexpr const char* output_is_terminal =
    "The DOL would be written to the terminal. Redirect standard output, or name a file with -o "
    "FILE.";

// --dry-run: "Game.sms would be written to cards/Game.dol.", or with
// ", replacing the file that is there." for its end; "Game.sms:
// cards/Game.dol exists and would be kept." under -n.
inline constexpr const char* would_be_written = " would be written to ";
inline constexpr const char* would_replace = ", replacing the file that is there.";
inline constexpr const char* would_be_kept = " exists and would be kept.";
inline constexpr const char* would_be_written_to_standard_output =
    "The DOL would be written to standard output.";
// "60 of 62 DOLs would be created, 12 of them replacing files; 2 would
// not.", with the clauses of a run's summary in between.
inline constexpr const char* summary_would_be_created = " DOLs would be created";
inline constexpr const char* summary_would_replace = " of them replacing files";
inline constexpr const char* summary_would_replace_one = " of them replacing a file";
inline constexpr const char* summary_would_be_kept = " exist and would be kept";
inline constexpr const char* summary_would_be_kept_one = " exists and would be kept";
inline constexpr const char* summary_are_not_roms = " files are not ROMs";
inline constexpr const char* summary_is_not_rom = " file is not a ROM";
inline constexpr const char* summary_folders_are_not_roms = " folders are not ROMs";
inline constexpr const char* summary_folder_is_not_rom = " folder is not a ROM";
inline constexpr const char* summary_archives_hold_no_rom =
    " archives hold no ROM this program can read";
inline constexpr const char* summary_archive_holds_no_rom =
    " archive holds no ROM this program can read";
inline constexpr const char* summary_rest = "; ";
inline constexpr const char* summary_would_not = " would not";
// "They need 214.3 MiB; the folder's file system has 1.2 GiB free.", "It
// needs ..." for one DOL; with "They need 214.3 MiB, and the files they
// replace free 12.0 MiB; ..." when they replace files. They fit when the
// room they need, less what those files free, is there.
inline constexpr const char* they_need = "They need ";
inline constexpr const char* it_needs = "It needs ";
inline constexpr const char* files_they_replace_free = ", and the files they replace free ";
inline constexpr const char* file_it_replaces_frees = ", and the file it replaces frees ";
inline constexpr const char* file_system_has = "; the folder's file system has ";
inline constexpr const char* free_end = " free.";
inline constexpr const char* they_would_not_fit = "They would not fit.";
inline constexpr const char* it_would_not_fit = "It would not fit.";
// When they would, were the files they replace gone first.
inline constexpr const char* they_would_not_fit_beside =
    "They would not fit: each DOL is written whole before the file it replaces goes.";
inline constexpr const char* it_would_not_fit_beside =
    "It would not fit: it is written whole before the file it replaces goes.";
// The units of the sizes those lines give.
inline constexpr const char* size_units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

// --verify and --read-back: "cards/Game.dol matches Game.sms.",
// "cards/Game.dol differs from what Game.sms makes, from byte 1,048,580."
// (counted from 0), "cards/Game.dol is missing.", "cards/Game.dol is 4,096
// bytes shorter than what Game.sms makes."
inline constexpr const char* read_again_needs_file =
    "--read-back reads the ROM again, which a pipe can not give. Name the ROM's file, or leave "
    "--read-back out.";
// After the line of the run's first DOL, read back once more after a later
// chunk, when it no longer matches.
inline constexpr const char* written_earlier_overwritten =
    "That DOL was written earlier in this run, and read back well then: something has overwritten "
    "it since, as a card that holds less than it reports does.";
inline constexpr const char* matches = " matches ";
inline constexpr const char* differs_from_what = " differs from what ";
inline constexpr const char* makes_from_byte = " makes, from byte ";
inline constexpr const char* is_missing = " is missing.";
inline constexpr const char* shorter_than_what = " shorter than what ";
inline constexpr const char* longer_than_what = " longer than what ";
inline constexpr const char* makes = " makes.";
inline constexpr const char* could_not_be_read = " could not be read.";
inline constexpr const char* is_not_regular_file = " is not a regular file.";
// "58 of 60 DOLs match; 2 do not."
inline constexpr const char* summary_match = " DOLs match";
inline constexpr const char* summary_do_not = " do not";
// "..., 1 ROM makes no DOL of its own; ...": its DOL's name is another's.
inline constexpr const char* summary_no_dol_of_its_own = " ROM makes no DOL of its own";
inline constexpr const char* summary_no_dol_of_their_own = " ROMs make no DOL of their own";
inline constexpr const char* summary_does_not = " does not";

// Usage errors: the wrong option or value is put in between.
inline constexpr const char* unknown_option = "Unknown option: ";
inline constexpr const char* unknown_option_end = ".";
inline constexpr const char* needs_value = "The option ";
inline constexpr const char* needs_value_end = " needs a value.";
// "-d is given twice."
inline constexpr const char* given_twice_end = " is given twice.";
inline constexpr const char* one_rom_for_output = "-o takes one ROM; -d DIR takes several.";
inline constexpr const char* both_outputs = "-o and -d can not be used together.";
// "--dry-run and --verify can not be used together."
inline constexpr const char* together_and = " and ";
inline constexpr const char* together_end = " can not be used together.";
inline constexpr const char* verify_needs_output =
    "--verify needs -o FILE or -d DIR, as the run that wrote the DOLs was given.";
// After --verify or --read-back.
inline constexpr const char* can_not_read_back_standard_output =
    " can not read back standard output. Name a file with -o FILE.";
// Around the -d folder that holds a quote, and the folder as it was meant:
// "The folder name C:\BS DOLs" roms\*.sms holds a quote: a backslash before
// a closing quote keeps the quote, and what follows it, in the name. Write
// it without a backslash before its closing quote: -d "C:\BS DOLs"."
inline constexpr const char* folder_holds_quote = "The folder name ";
inline constexpr const char* folder_holds_quote_middle =
    " holds a quote: a backslash before a closing quote keeps the quote, and what follows it, in "
    "the name. Write it without a backslash before its closing quote: -d ";
inline constexpr const char* folder_holds_quote_end = ".";
// Ends every usage error.
inline constexpr const char* see_help = " Run vostrel --help for the options.";

// After the last line, in a console window of the tool's own (Windows).
inline constexpr const char* press_enter = "Press Enter to close this window.";
// Follows the output name on the success line.
inline constexpr const char* created = " has been created successfully.";
// -o -: the success line, as there is no file to name.
inline constexpr const char* written_to_standard_output =
    "The DOL has been written to standard output.";

// A template that ends too early, after the data-error line: "The template
// PATH holds K bytes after its 4-byte header; its prefix needs N.", or
// with N bytes held "...; its prefix needs N and one byte after it.", or
// "The template PATH holds K bytes, fewer than its 4-byte header."
inline constexpr const char* template_holds = "The template ";
inline constexpr const char* holds = " holds ";
inline constexpr const char* byte_unit = " byte";
inline constexpr const char* bytes_unit = " bytes";
inline constexpr const char* after_header = " after its 4-byte header; its prefix needs ";
inline constexpr const char* and_one_byte_after = " and one byte after it";
inline constexpr const char* before_header = ", fewer than its 4-byte header.";

// "Warning: the template PATH is not a GameCube DOL split for a ROM: WHAT,
// so the DOLs made from it will not start.", WHAT one of the findings.
inline constexpr const char* template_warning = "Warning: the template ";
inline constexpr const char* not_split_dol = " is not a GameCube DOL split for a ROM: ";
inline constexpr const char* will_not_start = ", so the DOLs made from it will not start.";
// "its prefix holds K bytes, fewer than a DOL's 256-byte header"
inline constexpr const char* prefix_holds = "its prefix holds ";
inline constexpr const char* fewer_than_dol_header = ", fewer than a DOL's 256-byte header";
// "its entry point 0xHHHHHHHH is outside memory" / "... is in no text
// section"
inline constexpr const char* entry_point = "its entry point ";
inline constexpr const char* outside_memory = " is outside memory";
inline constexpr const char* in_no_text_section = " is in no text section";
// "its text section 0 starts at 0xHHHHHHHH, inside the DOL's header"
inline constexpr const char* its = "its ";
inline constexpr const char* starts_at = " starts at ";
inline constexpr const char* inside_dol_header = ", inside the DOL's header";
// "its data section 3 at 0xHHHHHHHH does not fit in memory", and the BSS
inline constexpr const char* at_address = " at ";
inline constexpr const char* does_not_fit = " does not fit in memory";
inline constexpr const char* its_bss = "its BSS";
inline constexpr const char* text_section = "text section ";
inline constexpr const char* data_section = "data section ";
// "Warning: the template PATH places data section 3 after a ROM area of
// 524,288 bytes; Game.sms needs 2,097,152, so that section would hold ROM
// bytes and the DOL will not start."
inline constexpr const char* places = " places ";
inline constexpr const char* after_area = " after a ROM area of ";
inline constexpr const char* bytes_semicolon = " bytes; ";
inline constexpr const char* needs = " needs ";
inline constexpr const char* would_hold_rom =
    ", so that section would hold ROM bytes and the DOL will not start.";
// "Warning: the template PATH places data section 3 up to byte 2,000,000;
// the DOL of Game.sms holds 1,049,000, so that section can not be loaded
// and the DOL will not start."
inline constexpr const char* up_to_byte = " up to byte ";
inline constexpr const char* dol_of = "; the DOL of ";
inline constexpr const char* can_not_be_loaded =
    ", so that section can not be loaded and the DOL will not start.";

// A file that is plainly no ROM: with -d it is refused, "readme.txt holds
// text, not a ROM. The DOL can not be created."; given alone it still
// makes a DOL, after "Warning: readme.txt holds text, not a ROM, so the
// DOL carries no game." A file is text or is an image; an archive holds
// either.
inline constexpr const char* warning = "Warning: ";
inline constexpr const char* is = " is ";
inline constexpr const char* not_a_rom = ", not a ROM";
inline constexpr const char* carries_no_game = ", so the DOL carries no game.";
inline constexpr const char* not_created = ". The DOL can not be created.";
// "vostrel.bin is the template, not a ROM. The DOL can not be created."
inline constexpr const char* is_the_template = " is the template, not a ROM";
// What a file given as a ROM is, or what an archive holds.
inline constexpr const char* kind_text = "text";
inline constexpr const char* kind_png = "a PNG image";
inline constexpr const char* kind_jpeg = "a JPEG image";
inline constexpr const char* kind_gif = "a GIF image";
inline constexpr const char* kind_pdf = "a PDF document";
inline constexpr const char* kind_elf = "an ELF program";
inline constexpr const char* kind_windows_executable = "a Windows program";
inline constexpr const char* kind_tar = "a tar archive";
inline constexpr const char* kind_bzip2 = "a bzip2 file";
inline constexpr const char* kind_xz = "an xz file";
inline constexpr const char* kind_zstd = "a zstd file";
inline constexpr const char* kind_rom = "a ROM";
inline constexpr const char* stop = ".";
// "The ROM is in a tar archive, which this program can not read. ..."
inline constexpr const char* rom_is_in = "The ROM is in ";
inline constexpr const char* can_not_read =
    ", which this program can not read. Unpack it and use the ROM inside. The DOL can not be "
    "created.";

inline constexpr const char* usage_lines[] = {
    "Usage: vostrel [-n] [--dry-run|--read-back] ROM",
    "       vostrel [-n] [--dry-run|--read-back] -o FILE ROM",
    "       vostrel [-n] [--dry-run|--read-back] -d DIR ROM...",
    "       vostrel --verify -o FILE ROM",
    "       vostrel --verify -d DIR ROM...",
    "Writes a GameCube DOL that carries a Master System or Game Gear ROM.",
    "Given the ROM alone, it asks for the DOL's name (one word, 63 characters",
    "at most). A ROM may come in a ZIP or gzip file that holds it.",
    "  -o, --output FILE      write the DOL to FILE, its name taken whole;",
    "                         - writes it to standard output, and the lines",
    "                         to standard error",
    "  -d, --output-dir DIR   write one DOL for each ROM into DIR (created if",
    "                         missing), named after the ROM, or the ZIP it is",
    "                         in, with .dol for its extension (Game.sms.gz",
    "                         gives Game.dol); a DOL of this run is never",
    "                         replaced",
    "  -n, --no-clobber       keep a file that is already under a DOL's name",
    "  -t, --template FILE    use FILE as the template and look nowhere else;",
    "                         VOSTREL_TEMPLATE=FILE does the same (-t wins)",
    "      --dry-run          say what the run would do, and whether the DOLs",
    "                         fit, writing nothing",
    "      --verify           read back the DOLs that -o or -d wrote, and compare",
    "                         each with what its ROM makes",
    "      --read-back        read each DOL back from the disk once it is written",
    "  -h, --help             show this text (/? too, on Windows)",
    "      --version          show the version",
    "Options may stand anywhere among the ROMs; -- ends them. Short options",
    "combine (-nd DIR is -n -d DIR), and -o, -d and -t may each be given once.",
    "Neither -o nor -d asks anything or reads standard input. Only one of",
    "--dry-run, --verify and --read-back may be given.",
    "Without -t or VOSTREL_TEMPLATE, the template is the first vostrel.bin in:",
    "the current directory; on Linux $XDG_DATA_HOME/vostrel, DIR/vostrel for",
    "each DIR of $XDG_DATA_DIRS, PREFIX/share/vostrel; the program's directory.",
    "Exit status: 0 when every DOL was created (or kept, with -n), would be and",
    "would fit (--dry-run), or matches (--verify); 1 when one was not, would",
    "not or does not; an interrupt ends the run as interrupts do (128 + the",
    "signal, or 0xC000013A on Windows).",
    "A card, checked before and after: the same -d and ROMs each time,",
    "  vostrel --dry-run -d /media/card roms/*",
    "  vostrel -d /media/card roms/*",
    "  vostrel --verify -d /media/card roms/*",
};

// Whether `text` spells out `number` in decimal, as a number of its own:
// the figures in the lines are the rules' figures, and must stay so.
constexpr bool spells(std::string_view text, std::size_t number) {
    char digits[20] = {};
    std::size_t length = 0;
    do {
        digits[sizeof digits - 1 - length++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    const std::string_view figure(digits + sizeof digits - length, length);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t at = text.find(figure); at != std::string_view::npos;
         at = text.find(figure, at + 1)) {
        const std::size_t end = at + figure.size();
        if ((at == 0 || !is_digit(text[at - 1])) && (end == text.size() || !is_digit(text[end]))) {
            return true;
        }
    }
    return false;
}
static_assert(spells(name_too_long, output_name_max_length));
static_assert(spells(usage_lines[6], output_name_max_length));
static_assert(spells(rom_truncated, rom_area_max));

}  // namespace vostrel::message
