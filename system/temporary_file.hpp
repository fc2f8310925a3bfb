#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "rules/file_system_names.hpp"
#include "system/paths.hpp"

namespace vostrel {

enum class open_attempt { opened, name_taken, failed };

// Creates the temporary output NAME.vostrel-XXXXXX.tmp beside `target`:
// visible and telling, so that a user who finds one left by a killed run
// sees what it is. `try_open(path)` creates the file only if the name is
// free. Returns the path it opened, or an empty path.
template <typename TryOpen>
std::filesystem::path create_temporary_beside(const std::filesystem::path& target,
                                              TryOpen try_open) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::filesystem::path folder = folder_of(target);
    // The tool's own conversion, which neither throws on a lone surrogate
    // nor, as u8string() does from C++20 on, gives char8_t. A name that is
    // not text is refused before anything is written, so the empty stand-in
    // only keeps the temporary file's name well-formed.
    constexpr std::string_view suffix_form = ".vostrel-XXXXXX.tmp";
    // Never longer than the DOL's own name, once that is long: a name the
    // file system was found to hold leaves room for its temporary.
    const std::string base = temporary_stem(
        utf8_from_path(target.filename()).value_or(std::string()), suffix_form.size());
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string leaf = base;
        leaf += ".vostrel-";
        for (int i = 0; i < 6; ++i) {
            leaf += digits[random() % (sizeof digits - 1)];
        }
        leaf += ".tmp";
        std::filesystem::path candidate = folder / path_from_utf8(leaf);
        switch (try_open(candidate)) {
        case open_attempt::opened:
            return candidate;
        case open_attempt::failed:
            return {};
        case open_attempt::name_taken:
            break;
        }
    }
    return {};
}

}  // namespace vostrel
