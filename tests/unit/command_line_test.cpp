/*
 * Checks how a command line is read into a plan: the mode of the run, its outputs, flags and ROMs,
 * or the usage problem that stops it. The table cases go as narrow strings through arguments_of
 * into parse_command_line, and describe turns the plan into one line of text to compare with the
 * expected one. The platform's rules are passed in as a bool, so one host can test both the
 * Windows and the POSIX reading; one group of cases carries its platform, another runs under both.
 * The last tests look at what that line of text leaves out: which names mean standard output,
 * whether a refused command line still asks for it, and the folder kept in a plan without ROMs.
 */
#include "rules/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostrel {
namespace {

// The word that opens describe's line. The expected texts in the tables spell these words out, so
// changing one here means changing the cases too.
const char* name_of(run_mode mode) {
    switch (mode) {
    case run_mode::dialogue:
        return "dialogue";
    case run_mode::single:
        return "single";
    case run_mode::batch:
        return "batch";
    case run_mode::help:
        return "help";
    case run_mode::version:
        return "version";
    case run_mode::usage_error:
        return "error";
    }
    // Reached only by a value that is none of the enumerators above. No expected text begins with
    // "?", so such a plan fails its case instead of passing as some other mode.
    return "?";
}

// The phrase that follows "error: " in describe's line. Some phrases name their options
// themselves, as "-o and -d" does; others, like "together", are complete only with the options
// that describe adds from the plan.
const char* name_of(usage_problem problem) {
    switch (problem) {
    case usage_problem::none:
        return "";
    case usage_problem::no_rom:
        return "no ROM";
    case usage_problem::unknown_option:
        return "unknown option";
    case usage_problem::missing_value:
        return "missing value";
    case usage_problem::repeated_option:
        return "given twice";
    case usage_problem::several_roms_for_output:
        return "several ROMs for -o";
    case usage_problem::both_outputs:
        return "-o and -d";
    case usage_problem::options_together:
        return "together";
    case usage_problem::verify_needs_output:
        return "--verify without -o or -d";
    case usage_problem::reads_back_standard_output:
        return "reads back standard output";
    }
    return "?";
}

// A plan in one line, so that a table can say what each command line means.
std::string describe(const run_plan& plan) {
    std::string text = name_of(plan.mode);
    // An error's line holds the problem and its options and nothing else, so whatever the plan had
    // gathered before the problem is not compared. The last test of the file looks at one such
    // field directly.
    if (plan.mode == run_mode::usage_error) {
        text += std::string(": ") + name_of(plan.problem);
        // An option is added only when the plan has one, so a case also checks that none is set:
        // "error: no ROM" would fail if the plan named an option. With both set they come in the
        // plan's order, as in "error: together --read-back --dry-run" for a command line that
        // gives them in that order.
        if (!plan.option.empty()) {
            text += " " + plan.option.string();
        }
        if (!plan.other_option.empty()) {
            text += " " + plan.other_option.string();
        }
        return text;
    }
    // The line for help and version ends here, so {"--version", "game.sms"} is expected as plain
    // "version", and the cases do not say whether the ROM was kept.
    if (plan.mode == run_mode::help || plan.mode == run_mode::version) {
        return text;
    }
    // The brackets show where a value starts and ends: "[my game.dol]" is one name with a blank in
    // it, while "[a.sms] [b.gg]" is two. The parts come in a fixed order whatever the order of the
    // arguments, so "-n" at the end of the command line still reads as "keeping" before the ROMs.
    if (!plan.output.empty()) {
        text += " to [" + plan.output.string() + "]";
    }
    if (!plan.output_folder.empty()) {
        text += " into [" + plan.output_folder.string() + "]";
    }
    if (plan.keep_existing) {
        text += " keeping";
    }
    // One word at most: dry_run hides verify, and verify hides read_back. A plan with two of them
    // set would read like a plan with the first alone.
    text += plan.dry_run     ? " dry"
            : plan.verify    ? " verifying"
            : plan.read_back ? " reading back"
                             : "";
    if (!plan.template_file.empty()) {
        text += " with [" + plan.template_file.string() + "]";
    }
    text += " of";
    // The ROMs are listed in the plan's order, so a case fails if they are swapped. They go
    // through a path because its string() gives narrow text even where the native characters are
    // wide, as on Windows.
    for (const argument& rom : plan.roms) {
        text += " [" + std::filesystem::path(rom).string() + "]";
    }
    return text;
}

// Turns a table's narrow texts into the native strings that the parser takes, so that the same
// tables compile whether a path's characters are char or wchar_t.
std::vector<argument> arguments_of(const std::vector<std::string>& texts) {
    std::vector<argument> arguments;
    arguments.reserve(texts.size());
    for (const std::string& text : texts) {
        arguments.push_back(std::filesystem::path(text).native());
    }
    return arguments;
}

// One row of the tables. The flag chooses the rules given to the parser, not the system the test
// runs on, and a row that leaves it out is read by the POSIX rules.
struct command_case {
    std::vector<std::string> arguments;
    const char* plan;
    bool windows = false;
};

// GoogleTest finds this function by its name and by the namespace of its argument, so both must
// stay as they are. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const command_case& c, std::ostream* os) {
    for (const std::string& argument : c.arguments) {
        *os << '[' << argument << ']';
    }
    *os << (c.windows ? " on Windows" : "");
}

// Has nothing of its own but ties the rows to the test below. The rows that run under both
// platforms need a separate class, since a suite's rows go to every TEST_P of that suite.
class CommandLines : public ::testing::TestWithParam<command_case> {};

// The whole plan is compared as one text, so a flag or a ROM that should not be there fails a case
// as surely as a missing one.
TEST_P(CommandLines, GiveTheirPlan) {
    const command_case& c = GetParam();
    EXPECT_EQ(describe(parse_command_line(arguments_of(c.arguments), c.windows)), c.plan);
}

// In {"a.sms", "-d", "dols", "b.gg", "-n"}, -d makes the run a batch and takes "dols", -n gives
// "keeping", and the two names left over are the ROMs. The rows also fix which problem is told
// when there are several: two ROMs with both -d and -o is "-o and -d", not "several ROMs for -o".
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLines,
    ::testing::Values(
        // Options stand anywhere among the ROMs; "--" ends them.
        command_case{{"game.sms"}, "dialogue of [game.sms]"},
        command_case{{"game.sms", "other.gg"}, "dialogue of [game.sms] [other.gg]"},
        command_case{{"game.sms", "-o", "x.dol"}, "single to [x.dol] of [game.sms]"},
        command_case{{"a.sms", "-d", "dols", "b.gg", "-n"},
                     "batch into [dols] keeping of [a.sms] [b.gg]"},
        command_case{{"--no-clobber", "game.sms"}, "dialogue keeping of [game.sms]"},
        command_case{{"-", "--", "-o", "-n", "--"}, "dialogue of [-] [-o] [-n] [--]"},
        command_case{{"-d", "dols", "a.sms", "--", "-x.sms"},
                     "batch into [dols] of [a.sms] [-x.sms]"},
        command_case{{"-d", "dols", "a.sms", "-x.sms"}, "error: unknown option -x.sms"},
        command_case{{"game.sms", "-d"}, "error: missing value -d"},
        command_case{{"game.sms", "nosuch.sms", "-o", "late.dol"}, "error: several ROMs for -o"},
        // A value is taken whole, even one that looks like an option.
        command_case{{"-o", "my game.dol", "game.sms"}, "single to [my game.dol] of [game.sms]"},
        command_case{{"--output", "-x.dol", "--", "-game.sms"},
                     "single to [-x.dol] of [-game.sms]"},
        command_case{{"--output=a=b.dol", "game.sms"}, "single to [a=b.dol] of [game.sms]"},
        command_case{{"--output-dir=out dir", "a.sms"}, "batch into [out dir] of [a.sms]"},
        command_case{{"--output-dir", "dols", "a.sms"}, "batch into [dols] of [a.sms]"},
        // The template goes with every mode.
        command_case{{"-t", "my t.bin", "game.sms"}, "dialogue with [my t.bin] of [game.sms]"},
        command_case{{"--template=a=b.bin", "-o", "x.dol", "game.sms"},
                     "single to [x.dol] with [a=b.bin] of [game.sms]"},
        command_case{{"-d", "dols", "--template", "-o", "a.sms"},
                     "batch into [dols] with [-o] of [a.sms]"},
        // Help and version act where they stand.
        command_case{{"-h"}, "help"}, command_case{{"-o", "x", "--help", "--bogus"}, "help"},
        command_case{{"--version", "game.sms"}, "version"}, command_case{{"/?"}, "help", true},
        command_case{{"/?"}, "dialogue of [/?]"}, command_case{{"game.sms", "/?"}, "help", true},
        command_case{{"-x", "--help"}, "error: unknown option -x"},
        // Usage errors.
        command_case{{}, "error: no ROM"}, command_case{{"-d", "dols"}, "error: no ROM"},
        command_case{{"-o", "x.dol", "--"}, "error: no ROM"},
        command_case{{"-x", "game.sms"}, "error: unknown option -x"},
        command_case{{"--output-directory=d", "a.sms"},
                     "error: unknown option --output-directory=d"},
        command_case{{"-o"}, "error: missing value -o"},
        command_case{{"--output-dir"}, "error: missing value --output-dir"},
        command_case{{"--output=", "game.sms"}, "error: missing value --output"},
        command_case{{"-d", "", "game.sms"}, "error: missing value -d"},
        command_case{{"-t"}, "error: missing value -t"},
        command_case{{"--template=", "game.sms"}, "error: missing value --template"},
        command_case{{"-t", "", "game.sms"}, "error: missing value -t"},
        command_case{{"--templates=x.bin", "game.sms"}, "error: unknown option --templates=x.bin"},
        command_case{{"-o", "x.dol", "a.sms", "b.sms"}, "error: several ROMs for -o"},
        command_case{{"-o", "x.dol", "-d", "dols", "a.sms"}, "error: -o and -d"},
        command_case{{"-d", "dols", "a.sms", "b.gg", "-o", "c.dol"}, "error: -o and -d"},
        // What the run does with its DOLs: one of three, each in every
        // mode that can have it, and given again as once.
        command_case{{"--dry-run", "game.sms"}, "dialogue dry of [game.sms]"},
        command_case{{"-nd", "dols", "a.sms", "--dry-run", "--dry-run"},
                     "batch into [dols] keeping dry of [a.sms]"},
        command_case{{"-o", "-", "--dry-run", "a.sms"}, "single to [-] dry of [a.sms]"},
        command_case{{"--verify", "-o", "x.dol", "a.sms"},
                     "single to [x.dol] verifying of [a.sms]"},
        command_case{{"-d", "dols", "--verify", "a.sms"}, "batch into [dols] verifying of [a.sms]"},
        command_case{{"--read-back", "a.sms"}, "dialogue reading back of [a.sms]"},
        command_case{{"-d", "d", "a.sms", "--read-back"}, "batch into [d] reading back of [a.sms]"},
        command_case{{"--dry-run", "-d", "d", "--verify", "a.sms"},
                     "error: together --dry-run --verify"},
        command_case{{"--read-back", "--dry-run", "a.sms"},
                     "error: together --read-back --dry-run"},
        command_case{{"--verify", "a.sms"}, "error: --verify without -o or -d"},
        command_case{{"--verify", "-o", "-", "a.sms"},
                     "error: reads back standard output --verify"},
        command_case{{"-o", "/dev/stdout", "a.sms", "--read-back"},
                     "error: reads back standard output --read-back"},
        command_case{{"--dry", "a.sms"}, "error: unknown option --dry"},
        command_case{{"--verify=yes", "-o", "x.dol", "a.sms"},
                     "error: unknown option --verify=yes"}));

// The forms that read the same under either platform's rules.
class CommandLinesOnBoth : public ::testing::TestWithParam<command_case> {};

// The row's own windows flag is not read here. A row has one expected text, so it belongs in this
// suite only if both readings give the same plan.
TEST_P(CommandLinesOnBoth, GiveTheirPlan) {
    const command_case& c = GetParam();
    for (const bool windows : {false, true}) {
        EXPECT_EQ(describe(parse_command_line(arguments_of(c.arguments), windows)), c.plan)
            << (windows ? "on Windows" : "on POSIX");
    }
}

// The long and the short spelling count as one option, and giving the same value again does not
// excuse it. In {"-nd", "dols", "-nddols", "a.sms"} the second n is accepted, but the second d is
// an error, named "-d" and not by the whole argument. Flags without a value, such as -n, may be
// repeated freely.
INSTANTIATE_TEST_SUITE_P(
    RepeatedOptions, CommandLinesOnBoth,
    ::testing::Values(
        // A file of a glob that spells an option the command line has
        // already: named as written, the second time.
        command_case{{"-t", "t.bin", "-d", "../out", "--output-dir=..", "a.sms"},
                     "error: given twice --output-dir"},
        command_case{{"-t", "t.bin", "-d", "../out", "--template=b.sms", "a.sms", "b.sms"},
                     "error: given twice --template"},
        command_case{{"--output", "x.dol", "a.sms", "-o", "y.dol"}, "error: given twice -o"},
        command_case{{"-ddols", "a.sms", "-d", "dols"}, "error: given twice -d"},
        command_case{{"-nd", "dols", "-nddols", "a.sms"}, "error: given twice -d"},
        command_case{{"-t", "t.bin", "-t", "t.bin", "a.sms"}, "error: given twice -t"},
        // Told before its missing value, and before -o and -d together.
        command_case{{"-o", "x.dol", "a.sms", "--output"}, "error: given twice --output"},
        command_case{{"-o", "x.dol", "-d", "dols", "-dmore", "a.sms"}, "error: given twice -d"},
        // Where it stands, as help is.
        command_case{{"-d", "a", "-d", "b", "--help"}, "error: given twice -d"},
        command_case{{"--help", "-d", "a", "-d", "b"}, "help"},
        // After "--" it is a ROM.
        command_case{{"-d", "dols", "--", "--output-dir=..", "a.sms"},
                     "batch into [dols] of [--output-dir=..] [a.sms]"},
        command_case{{"-n", "--no-clobber", "-nn", "a.sms", "-n"}, "dialogue keeping of [a.sms]"}));

// Letters are read from left to right until one takes a value. In "-nddols" the n is a flag and
// the d takes "dols"; in "-dn" the d comes first, so "n" is the folder and nothing is "keeping".
// In {"-nd", "--", "a.sms"} the "--" is the folder's name and does not end the options.
INSTANTIATE_TEST_SUITE_P(
    CombinedShortOptions, CommandLinesOnBoth,
    ::testing::Values(
        // A valued option takes the rest of the argument, or else the next.
        command_case{{"-nd", "dols", "a.sms"}, "batch into [dols] keeping of [a.sms]"},
        command_case{{"a.sms", "-nddols"}, "batch into [dols] keeping of [a.sms]"},
        command_case{{"-no", "x.dol", "a.sms"}, "single to [x.dol] keeping of [a.sms]"},
        command_case{{"-nt", "t.bin", "a.sms"}, "dialogue keeping with [t.bin] of [a.sms]"},
        command_case{{"-ox.dol", "a.sms"}, "single to [x.dol] of [a.sms]"},
        command_case{{"-tx.bin", "a.sms"}, "dialogue with [x.bin] of [a.sms]"},
        command_case{{"-o-", "a.sms"}, "single to [-] of [a.sms]"},
        command_case{{"-dn", "a.sms"}, "batch into [n] of [a.sms]"},
        command_case{{"-nd", "-n", "a.sms"}, "batch into [-n] keeping of [a.sms]"},
        command_case{{"-nd", "--", "a.sms"}, "batch into [--] keeping of [a.sms]"},
        command_case{{"-nh", "--bogus"}, "help"}, command_case{{"-nd"}, "error: missing value -d"},
        command_case{{"-nt", "", "a.sms"}, "error: missing value -t"},
        // An unknown letter is named by its whole argument, as typed.
        command_case{{"-nx", "a.sms"}, "error: unknown option -nx"},
        command_case{{"-xn", "-h"}, "error: unknown option -xn"},
        command_case{{"-n-", "a.sms"}, "error: unknown option -n-"},
        command_case{{"-nv", "a.sms"}, "error: unknown option -nv"}));

// The name has to match as a whole: "/dev/fd/10" starts like "/dev/fd/1" but is another
// descriptor, and "./-" is a file called "-" in the current folder. The device paths count only
// under the POSIX rules, while the dash counts under both.
TEST(StandardOutput, IsNamedByADashAndOnPosixByDescriptorOne) {
    struct named {
        const char* output;
        bool on_posix;
        bool on_windows;
    };
    for (const named& c : {named{"-", true, true}, named{"/dev/stdout", true, false},
                           named{"/dev/fd/1", true, false}, named{"/proc/self/fd/1", true, false},
                           named{"/dev/stderr", false, false}, named{"/dev/fd/10", false, false},
                           named{"./-", false, false}, named{"--", false, false}}) {
        const std::filesystem::path output(c.output);
        EXPECT_EQ(names_standard_output(output, false), c.on_posix) << c.output;
        EXPECT_EQ(names_standard_output(output, true), c.on_windows) << c.output;
    }
}

// The answer must not depend on a valid plan. With {"-o", "x.dol", "-o", "-", "a.sms"} the parser
// refuses the second -o as given twice, yet its dash still counts, as does one after the unknown
// "--bogus". The dash has to be an output's value, though: in {"-nd", "-", "a.sms"} it is a
// folder, and after "--" it is a ROM.
TEST(StandardOutput, IsAskedForByAnyOutputWhereverTheCommandLineGoesWrong) {
    struct asked {
        std::vector<std::string> arguments;
        bool asks;
    };
    for (const asked& c :
         {asked{{"-o", "-", "a.sms", "b.sms"}, true},
          asked{{"--bogus", "--output=-", "a.sms"}, true},
          asked{{"-d", "dols", "-o", "-", "a.sms"}, true},
          asked{{"-o", "-", "-o", "x.dol", "a.sms"}, true},
          asked{{"-o", "x.dol", "-o", "-", "a.sms"}, true}, asked{{"-no", "-", "a.sms"}, true},
          asked{{"a.sms", "-no-"}, true}, asked{{"-nd", "-", "a.sms"}, false},
          asked{{"-do", "-", "a.sms"}, false},  // -d's value is "o"
          asked{{"-xo", "-", "a.sms"}, false},  // refused whole
          asked{{"-d", "-o", "a.sms"}, false},  // -o is -d's value
          asked{{"a.sms", "--", "-o", "-"}, false}, asked{{"-o"}, false}, asked{{"-no"}, false}}) {
        // One expected answer serves both platforms because the rows use only the dash, which the
        // test above expects to be accepted under either rules.
        for (const bool windows : {false, true}) {
            EXPECT_EQ(asks_for_standard_output(arguments_of(c.arguments), windows), c.asks)
                << testing::PrintToString(c.arguments) << (windows ? " on Windows" : "");
        }
    }
}

// A folder's name that took the ROMs with it is still told, so that the
// line can say what happened to them.
TEST(NoRom, KeepsTheFolderThatDNamed) {
    // What a Windows program receives when -d "C:\BS DOLs\" roms\*.sms is typed: the backslash
    // before the closing quote makes it a plain character, so the quoted text runs on and swallows
    // the ROMs.
    const argument folder = std::filesystem::path("C:\\BS DOLs\" roms\\*.sms").native();
    // The -d takes the last argument as its value, which leaves no ROM. The fields are checked one
    // by one because describe leaves the folder out of an error's line.
    const run_plan plan = parse_command_line(
        {std::filesystem::path("-n").native(), std::filesystem::path("-d").native(), folder}, true);
    EXPECT_EQ(plan.problem, usage_problem::no_rom);
    EXPECT_EQ(plan.output_folder.native(), folder);
    // Without a -d the folder stays empty, so a caller can tell this "no ROM" from the one above.
    EXPECT_TRUE(parse_command_line({}, true).output_folder.empty());
}

}  // namespace
}  // namespace vostrel
