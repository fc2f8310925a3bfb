#pragma once

// How the command line is read: options anywhere among the ROMs, up to a
// "--" after which every argument is a ROM; short options combined as
// getopt combines them; -o, -d and -t at most once each; one of --dry-run,
// --verify and --read-back. Kept apart from the platforms
// so that every form can be tested anywhere.

#include <filesystem>
#include <vector>

namespace vostrel {

// A command-line argument as the platform hands it over: bytes on POSIX,
// UTF-16 on Windows. Kept as a string, not a path, since a collection's
// hundreds of ROMs are only made paths one at a time.
using argument = std::filesystem::path::string_type;

enum class run_mode {
    dialogue,  // one ROM; the name of the DOL is asked for
    single,    // -o FILE: one ROM, its DOL's name given whole
    batch,     // -d DIR: every ROM given, each DOL named after its ROM
    help,
    version,
    usage_error,
};

enum class usage_problem {
    none,
    no_rom,
    unknown_option,
    missing_value,
    repeated_option,  // -o, -d or -t given a second time
    several_roms_for_output,
    both_outputs,
    // Two of --dry-run, --verify and --read-back.
    options_together,
    // --verify with neither -o nor -d.
    verify_needs_output,
    // --verify or --read-back with -o -.
    reads_back_standard_output,
};

struct run_plan {
    run_mode mode = run_mode::usage_error;
    usage_problem problem = usage_problem::none;
    // The option an unknown_option, missing_value or repeated_option
    // problem is about, as written: an unknown one by its whole argument,
    // the others by their name ("-d", "--output-dir").
    std::filesystem::path option;
    // options_together: the second of the two, as written.
    std::filesystem::path other_option;
    std::filesystem::path output;         // single
    std::filesystem::path output_folder;  // batch, and what -d named when no_rom
    // -n: an existing file under a DOL's name is kept.
    bool keep_existing = false;
    // --dry-run: every rule applied, and what would be done said, with
    // nothing written.
    bool dry_run = false;
    // --verify: the DOLs that -o or -d wrote, read back and compared with
    // what their ROMs make now; nothing written.
    bool verify = false;
    // --read-back: each DOL, once written, read back from the disk.
    bool read_back = false;
    // -t: the template, in every mode; empty when none is named.
    std::filesystem::path template_file;
    // Every argument that is not an option, in order. The dialogue uses the
    // first and warns of the rest.
    std::vector<argument> roms;
};

// Whether -o's value means standard output: "-", and on POSIX the names
// of descriptor 1 that the system gives it.
bool names_standard_output(const std::filesystem::path& output, bool windows);

// Whether any -o of `arguments` asks for the DOL on standard output
// ("-o -", "-no -", "--output=-"), wherever the command line goes wrong:
// then every line goes to standard error, a usage error's too.
bool asks_for_standard_output(const std::vector<argument>& arguments, bool windows);

// `arguments` excludes the program's own name; the ROMs move from it into
// the plan. `windows`: "/?" asks for help too, as Windows programs take it.
run_plan parse_command_line(std::vector<argument> arguments, bool windows);

}  // namespace vostrel
