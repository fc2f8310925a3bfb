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

void check_plan(const std::vector<std::string>& arguments, bool windows,
                const vostrel::run_plan& plan) {
    std::optional<std::string> output;
    std::optional<std::string> folder;
    std::string template_file;
    bool keep_existing = false;
    std::vector<std::string> roms;
    std::size_t i = 0;
    while (i < arguments.size()) {
        const std::string& text = arguments[i];
        if (text == "--") {
            roms.insert(roms.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        arguments.end());
            break;
        }
        if (windows && text == "/?") {
            check(plan.mode == run_mode::help);
            return;
        }
        if (text.empty() || text[0] != '-' || text == "-") {
            roms.push_back(text);
            ++i;
            continue;
        }
        if (text == "-h" || text == "--help") {
            check(plan.mode == run_mode::help);
            return;
        }
        if (text == "--version") {
            check(plan.mode == run_mode::version);
            return;
        }
        if (text == "-n" || text == "--no-clobber") {
            keep_existing = true;
            ++i;
            continue;
        }
        std::string name = text;
        std::string value;
        const std::size_t equals = text.find('=');
        if (text == "-o" || text == "--output" || text == "-d" || text == "--output-dir" ||
            text == "-t" || text == "--template") {
            if (i + 1 == arguments.size()) {
                check_problem(plan, usage_problem::missing_value, name);
                return;
            }
            value = arguments[i + 1];
            i += 2;
        } else if (equals != std::string::npos && (text.compare(0, equals, "--output") == 0 ||
                                                   text.compare(0, equals, "--output-dir") == 0 ||
                                                   text.compare(0, equals, "--template") == 0)) {
            name = text.substr(0, equals);
            value = text.substr(equals + 1);
            ++i;
        } else {
            check_problem(plan, usage_problem::unknown_option, text);
            return;
        }
        if (value.empty()) {
            check_problem(plan, usage_problem::missing_value, name);
            return;
        }
        if (name == "-t" || name == "--template") {
            template_file = value;
        } else {
            (name == "-o" || name == "--output" ? output : folder) = value;
        }
    }
    if (output && folder) {
        check_problem(plan, usage_problem::both_outputs, "");
    } else if (roms.empty()) {
        check_problem(plan, usage_problem::no_rom, "");
    } else if (output && roms.size() > 1) {
        check_problem(plan, usage_problem::several_roms_for_output, "");
    } else {
        check(plan.problem == usage_problem::none && plan.roms == roms);
        check(plan.template_file.native() == template_file);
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
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) {
        arguments.push_back(current);
    }
    check_plan(arguments, windows, vostrel::parse_command_line(arguments, windows));
    return 0;
}
