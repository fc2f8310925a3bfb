#include "rules/command_line.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace vostrel {
namespace {

using native_string = argument;

// Compares a native argument (UTF-16 on Windows) with an ASCII literal.
bool starts_with(const native_string& text, std::string_view ascii) {
    if (text.size() < ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        if (text[i] != static_cast<native_string::value_type>(ascii[i])) {
            return false;
        }
    }
    return true;
}

bool is(const native_string& text, std::string_view ascii) {
    return text.size() == ascii.size() && starts_with(text, ascii);
}

enum class option_kind { none, output, output_folder, template_file };

// An option that takes a value, by its short or long name; `inline_value`
// is set for the --name=VALUE form.
option_kind valued_option(const native_string& text, std::optional<native_string>& inline_value,
                          std::string_view& name) {
    struct valued {
        std::string_view short_name;
        std::string_view long_name;
        option_kind kind;
    };
    static constexpr valued options[] = {{"-o", "--output", option_kind::output},
                                         {"-d", "--output-dir", option_kind::output_folder},
                                         {"-t", "--template", option_kind::template_file}};
    for (const valued& option : options) {
        if (is(text, option.short_name) || is(text, option.long_name)) {
            name = is(text, option.short_name) ? option.short_name : option.long_name;
            return option.kind;
        }
        if (starts_with(text, option.long_name) && text.size() > option.long_name.size() &&
            text[option.long_name.size()] == '=') {
            name = option.long_name;
            inline_value = text.substr(option.long_name.size() + 1);
            return option.kind;
        }
    }
    return option_kind::none;
}

run_plan plan_of(run_mode mode) {
    run_plan plan;
    plan.mode = mode;
    return plan;
}

run_plan problem(usage_problem what, std::filesystem::path option = {}) {
    run_plan plan;
    plan.mode = run_mode::usage_error;
    plan.problem = what;
    plan.option = std::move(option);
    return plan;
}

}  // namespace

bool names_standard_output(const std::filesystem::path& output, bool windows) {
    if (is(output.native(), "-")) {
        return true;
    }
    if (windows) {
        return false;
    }
    for (const std::string_view name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        if (is(output.native(), name)) {
            return true;
        }
    }
    return false;
}

bool asks_for_standard_output(const std::vector<argument>& arguments, bool windows) {
    // The last -o counts, as in the plan.
    std::optional<native_string> output;
    for (std::size_t next = 0; next < arguments.size(); ++next) {
        const native_string& text = arguments[next];
        if (is(text, "--")) {
            break;
        }
        std::optional<native_string> value;
        std::string_view name;
        const option_kind kind = valued_option(text, value, name);
        if (kind == option_kind::none) {
            continue;
        }
        if (!value && next + 1 < arguments.size()) {
            value = arguments[++next];
        }
        if (kind == option_kind::output && value) {
            output = std::move(value);
        }
    }
    return output && names_standard_output(std::filesystem::path(*output), windows);
}

run_plan parse_command_line(std::vector<argument> arguments, bool windows) {
    std::optional<std::filesystem::path> output;
    std::optional<std::filesystem::path> output_folder;
    bool keep_existing = false;
    // Options may stand anywhere among the ROMs, as GNU tools read them:
    // the ROMs are moved to the front as they are met.
    std::size_t roms = 0;
    std::filesystem::path template_file;
    std::size_t next = 0;
    const auto take_rom = [&](std::size_t at) {
        if (at != roms) {
            arguments[roms] = std::move(arguments[at]);
        }
        ++roms;
    };
    while (next < arguments.size()) {
        const native_string& text = arguments[next];
        if (is(text, "--")) {
            for (++next; next < arguments.size(); ++next) {
                take_rom(next);
            }
            break;
        }
        if (windows && is(text, "/?")) {
            return plan_of(run_mode::help);
        }
        // A lone "-" is a file name like any other.
        if (!starts_with(text, "-") || is(text, "-")) {
            take_rom(next++);
            continue;
        }
        ++next;
        if (is(text, "-h") || is(text, "--help")) {
            return plan_of(run_mode::help);
        }
        if (is(text, "--version")) {
            return plan_of(run_mode::version);
        }
        if (is(text, "-n") || is(text, "--no-clobber")) {
            keep_existing = true;
            continue;
        }
        std::optional<native_string> value;
        std::string_view name;
        const option_kind kind = valued_option(text, value, name);
        if (kind == option_kind::none) {
            return problem(usage_problem::unknown_option, arguments[next - 1]);
        }
        if (!value) {
            // The next argument is the value, whatever it looks like.
            if (next == arguments.size()) {
                return problem(usage_problem::missing_value, std::string(name));
            }
            value = arguments[next++];
        }
        if (value->empty()) {
            return problem(usage_problem::missing_value, std::string(name));
        }
        switch (kind) {
        case option_kind::output:
            output = std::filesystem::path(*value);
            break;
        case option_kind::output_folder:
            output_folder = std::filesystem::path(*value);
            break;
        case option_kind::template_file:
            template_file = std::move(*value);
            break;
        case option_kind::none:
            break;
        }
    }

    run_plan plan;
    plan.template_file = std::move(template_file);
    arguments.resize(roms);
    plan.roms = std::move(arguments);
    plan.keep_existing = keep_existing;
    if (output && output_folder) {
        return problem(usage_problem::both_outputs);
    }
    if (plan.roms.empty()) {
        run_plan none = problem(usage_problem::no_rom);
        // The folder's name may be where the ROMs went.
        none.output_folder = std::move(output_folder).value_or(std::filesystem::path());
        return none;
    }
    if (output) {
        if (plan.roms.size() > 1) {
            return problem(usage_problem::several_roms_for_output);
        }
        plan.mode = run_mode::single;
        plan.output = std::move(*output);
    } else if (output_folder) {
        plan.mode = run_mode::batch;
        plan.output_folder = std::move(*output_folder);
    } else {
        plan.mode = run_mode::dialogue;
    }
    return plan;
}

}  // namespace vostrel
