// libFuzzer target: the command line, arguments in and the run's plan out,
// against a reading of the options written out here on its own. Every
// argument must be accounted for: an option, its value, the "--" that
// ends them, or a ROM, the ROMs in order wherever the options stand.
//
// Input: byte 0 says whether the rules are Windows's; the rest is the
// arguments, each ended by a NUL byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "rules/command_line.hpp"

namespace {

using vostrel::run_mode;
using vostrel::usage_problem;

// Aborting makes libFuzzer keep the input as a crash, and unlike assert it still works in a build
// with NDEBUG.
void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void check_problem(const vostrel::run_plan& plan, usage_problem problem,
                   const std::string& option) {
    check(plan.mode == run_mode::usage_error && plan.problem == problem);
    check(plan.option.native() == option);
}

// Walks the arguments left to right and returns at the first help, version or error, so whatever
// stands later cannot change the expected plan. Rules about the command line as a whole are judged
// only after the loop, once every argument has been placed.
void check_plan(const std::vector<std::string>& arguments, bool windows,
                const vostrel::run_plan& plan) {
    std::optional<std::string> output;
    std::optional<std::string> folder;
    std::optional<std::string> template_file;
    bool keep_existing = false;
    std::vector<std::string> roms;
    std::size_t i = 0;
    while (i < arguments.size()) {
        const std::string& text = arguments[i];
        if (text == "--") {
            // Everything after the marker is a ROM, even an empty argument, a second "--" or a
            // word such as "-o".
            roms.insert(roms.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        arguments.end());
            break;
        }
        if (windows && text == "/?") {
            check(plan.mode == run_mode::help);
            return;
        }
        // An empty argument and a lone "-" count as ROMs, and the empty test must come first
        // because text[0] is read next.
        if (text.empty() || text[0] != '-' || text == "-") {
            roms.push_back(text);
            ++i;
            continue;
        }
        // Each option of the argument: a long one alone, or short ones
        // combined, a valued one taking the rest of the argument or else
        // the next one.
        struct met {
            std::string name;
            std::optional<std::string> value;
        };
        std::vector<met> options;
        bool unknown = false;
        // Steps past the option now, so that arguments[i] below is the candidate for its value.
        ++i;
        if (text.compare(0, 2, "--") == 0) {
            const std::size_t equals = text.find('=');
            // Without an equals sign the count is npos and the name is the whole argument.
            const std::string name = text.substr(0, equals);
            const bool valued =
                name == "--output" || name == "--output-dir" || name == "--template";
            if (equals == std::string::npos &&
                (valued || text == "--help" || text == "--version" || text == "--no-clobber")) {
                options.push_back({text, std::nullopt});
                // The next argument is taken whatever it looks like: in "--output -- a", "--" is
                // the value and "a" the ROM.
                if (valued && i < arguments.size()) {
                    options.back().value = arguments[i++];
                }
            } else if (equals != std::string::npos && valued) {
                // "--output=" gives an empty value here, refused below as missing; "--help=x"
                // fails this test and is unknown.
                options.push_back({name, text.substr(equals + 1)});
            } else {
                unknown = true;
            }
        } else {
            for (std::size_t at = 1; at < text.size(); ++at) {
                const std::string name = std::string("-") + text[at];
                if (name == "-o" || name == "-d" || name == "-t") {
                    options.push_back({name, std::nullopt});
                    if (at + 1 < text.size()) {
                        // The rest is taken as it stands: "-nofile" is -n and then -o with the
                        // value "file", while "-o=x" gives "=x".
                        options.back().value = text.substr(at + 1);
                    } else if (i < arguments.size()) {
                        options.back().value = arguments[i++];
                    }
                    break;
                }
                if (name != "-h" && name != "-n") {
                    // Letters already met stay in the list and are judged first, so "-hx" still
                    // means help.
                    unknown = true;
                    break;
                }
                options.push_back({name, std::nullopt});
            }
        }
        for (const met& option : options) {
            const std::string& name = option.name;
            if (name == "-h" || name == "--help") {
                check(plan.mode == run_mode::help);
                return;
            }
            if (name == "--version") {
                check(plan.mode == run_mode::version);
                return;
            }
            if (name == "-n" || name == "--no-clobber") {
                keep_existing = true;
                continue;
            }
            const bool is_template = name == "-t" || name == "--template";
            std::optional<std::string>& slot =
                is_template ? template_file
                            : (name == "-o" || name == "--output" ? output : folder);
            // Both spellings share a slot, so "-o a --output b" is a repeat, reported under the
            // second spelling. This comes before the value test: "-o a -o" is a repeat too, not a
            // missing value.
            if (slot) {
                check_problem(plan, usage_problem::repeated_option, name);
                return;
            }
            if (!option.value || option.value->empty()) {
                check_problem(plan, usage_problem::missing_value, name);
                return;
            }
            slot = option.value;
        }
        // The report carries the whole argument, "-nx" rather than "-x".
        if (unknown) {
            check_problem(plan, usage_problem::unknown_option, text);
            return;
        }
    }
    // The order matters when several faults meet: with both outputs and no ROM, both_outputs is
    // expected.
    if (output && folder) {
        check_problem(plan, usage_problem::both_outputs, "");
    } else if (roms.empty()) {
        check_problem(plan, usage_problem::no_rom, "");
    } else if (output && roms.size() > 1) {
        check_problem(plan, usage_problem::several_roms_for_output, "");
    } else {
        check(plan.problem == usage_problem::none && plan.roms == roms);
        // An empty path can stand for no template because an empty value was refused above.
        check(plan.template_file.native() == template_file.value_or(""));
        check(plan.keep_existing == keep_existing);
        if (output) {
            check(plan.mode == run_mode::single && plan.output.native() == *output);
        } else if (folder) {
            check(plan.mode == run_mode::batch && plan.output_folder.native() == *folder);
        } else {
            check(plan.mode == run_mode::dialogue);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool windows = (data[0] & 1) != 0;
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 1; i < size; ++i) {
        // Two NUL bytes in a row make an empty argument, so that case is reached too.
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // A last argument may lack its NUL; "a" with or without one gives the same single argument.
    if (!current.empty()) {
        arguments.push_back(current);
    }
    check_plan(arguments, windows, vostrel::parse_command_line(arguments, windows));
    return 0;
}
