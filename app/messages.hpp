#pragma once

// Every line the tool prints, in one place.

namespace vostrel::message {

inline constexpr const char* banner = "Vostrel for Gamecube DOL creator";
inline constexpr const char* no_argument =
    "No arguments provided. Please pass the filename of a MasterSystem/GameGear ROM.";
inline constexpr const char* rom_unreadable =
    "The ROM file could not be read. The DOL can not be created.";
inline constexpr const char* no_template = "Run this from the command prompt!";
inline constexpr const char* prompt = "Enter a filename for the output DOL: (Example: vostrel.dol)";
inline constexpr const char* no_name = "No filename was entered. The DOL can not be created.";
inline constexpr const char* name_invalid =
    "The filename is not valid. The DOL can not be created.";
inline constexpr const char* name_too_long =
    "The filename is too long (63 characters at most). The DOL can not be created.";
inline constexpr const char* output_is_input =
    "The output file can not be the ROM or the data file. The DOL can not be created.";
inline constexpr const char* write_failed =
    "The output file could not be written. The DOL can not be created.";
inline constexpr const char* data_error =
    "There was an error in the data file. The DOL can not be created.";
inline constexpr const char* interrupted = "Interrupted. The DOL can not be created.";
inline constexpr const char* rom_is_archive =
    "Warning: the ROM looks like a compressed archive (ZIP, 7z, RAR or gzip). Unpack it and use "
    "the ROM inside.";
inline constexpr const char* rom_truncated =
    "Warning: only the first 4194304 bytes of the ROM were used.";
// After the last line, in a console window of the tool's own (Windows).
inline constexpr const char* press_enter = "Press Enter to close this window.";
// Follows the output name on the success line.
inline constexpr const char* created = " has been created successfully.";

inline constexpr const char* usage_lines[] = {
    "Usage: vostrel ROM",
    "Writes a GameCube DOL that carries the Master System or Game Gear ROM.",
    "The template vostrel.bin is looked for in the current directory, then in",
    "the program's own; the name of the output DOL is asked for (one word, 63",
    "characters at most).",
    "Exit status: 0 when the DOL was created, 1 when it was not; an interrupt",
    "ends the run as interrupts do (128 + the signal, or 0xC000013A on Windows).",
};

}  // namespace vostrel::message
