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

enum class option_kind {
    keep_existing,
    dry_run,
    verify,
    read_back,
    help,
    version,
    output,
    output_folder,
    template_file
};

bool takes_value(option_kind kind) {
    return kind == option_kind::output || kind == option_kind::output_folder ||
           kind == option_kind::template_file;
}

struct spelling {
    std::string_view short_name;
    std::string_view long_name;
    option_kind kind;
    char letter;  // 0: no short form
};

constexpr spelling spellings[] = {
    {"-o", "--output", option_kind::output, 'o'},
    {"-d", "--output-dir", option_kind::output_folder, 'd'},
    {"-t", "--template", option_kind::template_file, 't'},
    {"-n", "--no-clobber", option_kind::keep_existing, 'n'},
    {"-h", "--help", option_kind::help, 'h'},
    {"", "--version", option_kind::version, 0},
    {"", "--dry-run", option_kind::dry_run, 0},
    {"", "--verify", option_kind::verify, 0},
    {"", "--read-back", option_kind::read_back, 0},
};

// One option as the command line gave it.
struct option_read {
    option_kind kind;
    std::string_view name;  // as written, without its value: "-d", "--output-dir"
    // A valued option's value; none when the command line ended first.
    std::optional<native_string> value;
};

// The options of one argument, in order. `known` is false when it holds an
// unknown one: the line then names the whole argument as typed ("-nx"),
// as it names a long one; the options before it are still given.
struct argument_read {
    std::vector<option_read> options;
    bool known = true;
};

// The options in arguments[next], an argument that starts with "-" and is
// neither "-" nor "--", with their values; `next` moves past what they
// took. Short options are read as getopt reads them: "-nd DIR", "-ndDIR"
// and "-n -dDIR" are "-n -d DIR".
argument_read read_argument(const std::vector<argument>& arguments, std::size_t& next) {
    const native_string& text = arguments[next++];
    argument_read read;
    // The next argument is a value whatever it looks like.
    const auto value_from_next = [&]() -> std::optional<native_string> {
        if (next == arguments.size()) {
            return std::nullopt;
        }
        return arguments[next++];
    };
    if (starts_with(text, "--")) {
        for (const spelling& option : spellings) {
            const std::size_t length = option.long_name.size();
            if (is(text, option.long_name)) {
                read.options.push_back(
                    {option.kind, option.long_name,
                     takes_value(option.kind) ? value_from_next() : std::nullopt});
                return read;
            }
            if (takes_value(option.kind) && starts_with(text, option.long_name) &&
                text.size() > length && text[length] == '=') {
                read.options.push_back({option.kind, option.long_name, text.substr(length + 1)});
                return read;
            }
        }
        read.known = false;
        return read;
    }
    for (std::size_t at = 1; at < text.size(); ++at) {
        const spelling* found = nullptr;
        for (const spelling& option : spellings) {
            if (option.letter != 0 &&
                text[at] == static_cast<native_string::value_type>(option.letter)) {
                found = &option;
                break;
            }
        }
        if (found == nullptr) {
            read.known = false;
            return read;
        }
        if (!takes_value(found->kind)) {
            read.options.push_back({found->kind, found->short_name, std::nullopt});
            continue;
        }
        // The rest of the argument is the value, or else the next argument.
        read.options.push_back({found->kind, found->short_name,
                                at + 1 < text.size() ? text.substr(at + 1) : value_from_next()});
        return read;
    }
    return read;
}

// Whether an argument before any "--" is read as options.
bool is_option(const native_string& text) {
    // A lone "-" is a file name like any other.
    return starts_with(text, "-") && !is(text, "-");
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
    // Any -o counts: a second one is refused, and that line must not go
    // into the pipe that waits for the DOL either.
    std::size_t next = 0;
    while (next < arguments.size() && !is(arguments[next], "--")) {
        if (!is_option(arguments[next])) {
            ++next;
            continue;
        }
        for (const option_read& option : read_argument(arguments, next).options) {
            if (option.kind == option_kind::output && option.value &&
                names_standard_output(std::filesystem::path(*option.value), windows)) {
                return true;
            }
        }
    }
    return false;
}

run_plan parse_command_line(std::vector<argument> arguments, bool windows) {
    std::optional<std::filesystem::path> output;
    std::optional<std::filesystem::path> output_folder;
    std::optional<std::filesystem::path> template_file;
    bool keep_existing = false;
    // --dry-run, --verify and --read-back each change what the run does
    // with its DOLs, so only one of them may be given: the first seen.
    std::optional<option_read> pass;
    // Options may stand anywhere among the ROMs, as GNU tools read them:
    // the ROMs are moved to the front as they are met.
    std::size_t roms = 0;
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
        if (!is_option(text)) {
            take_rom(next++);
            continue;
        }
        const std::size_t at = next;
        argument_read read = read_argument(arguments, next);
        for (option_read& option : read.options) {
            std::optional<std::filesystem::path>* slot = nullptr;
            switch (option.kind) {
            case option_kind::help:
                return plan_of(run_mode::help);
            case option_kind::version:
                return plan_of(run_mode::version);
            case option_kind::keep_existing:
                // Twice means what once means, and a globbed file that
                // spells it can only make the run keep files: it may repeat.
                keep_existing = true;
                continue;
            case option_kind::dry_run:
            case option_kind::verify:
            case option_kind::read_back:
                // Given again, each means what it meant once.
                if (pass && pass->kind != option.kind) {
                    run_plan together =
                        problem(usage_problem::options_together, std::string(pass->name));
                    together.other_option = std::string(option.name);
                    return together;
                }
                pass = option;
                continue;
            case option_kind::output:
                slot = &output;
                break;
            case option_kind::output_folder:
                slot = &output_folder;
                break;
            case option_kind::template_file:
                slot = &template_file;
                break;
            }
            // The last of two would win unseen, and the second may be a
            // file of a glob that spells the option.
            if (slot->has_value()) {
                return problem(usage_problem::repeated_option, std::string(option.name));
            }
            if (!option.value || option.value->empty()) {
                return problem(usage_problem::missing_value, std::string(option.name));
            }
            *slot = std::filesystem::path(std::move(*option.value));
        }
        if (!read.known) {
            return problem(usage_problem::unknown_option, arguments[at]);
        }
    }

    run_plan plan;
    plan.template_file = std::move(template_file).value_or(std::filesystem::path());
    arguments.resize(roms);
    plan.roms = std::move(arguments);
    plan.keep_existing = keep_existing;
    const option_kind given = pass ? pass->kind : option_kind::keep_existing;
    plan.dry_run = given == option_kind::dry_run;
    plan.verify = given == option_kind::verify;
    plan.read_back = given == option_kind::read_back;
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
        // Standard output can't be read back: what went into it is gone.
        if ((plan.verify || plan.read_back) && names_standard_output(*output, windows)) {
            return problem(usage_problem::reads_back_standard_output, std::string(pass->name));
        }
        plan.mode = run_mode::single;
        plan.output = std::move(*output);
    } else if (output_folder) {
        plan.mode = run_mode::batch;
        plan.output_folder = std::move(*output_folder);
    } else if (plan.verify) {
        // The DOL's name is typed only when it is written.
        return problem(usage_problem::verify_needs_output);
    } else {
        plan.mode = run_mode::dialogue;
    }
    return plan;
}

}  // namespace vostrel
