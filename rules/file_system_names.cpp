#include "rules/file_system_names.hpp"

#include <algorithm>

#include "rules/text.hpp"
#include "rules/windows_paths.hpp"

namespace vostrel {
namespace {

// The next field of a mountinfo line from `at`, which ends past it.
std::string_view next_field(std::string_view line, std::size_t& at) {
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') {
        ++at;
    }
    return line.substr(start, at - start);
}

// The kernel writes a blank, a tab, a newline and a backslash in a
// mountinfo field as three octal digits after a backslash.
std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&field](std::size_t at) {
            return field[at] >= '0' && field[at] <= '7';
        };
        if (field[i] == '\\' && field.size() - i > 3 && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            text += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::optional<unsigned> number(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace

bool fat_file_system_type(std::string_view fstype) {
    for (const std::string_view prefix : {"fuse.", "fuseblk."}) {
        if (fstype.substr(0, prefix.size()) == prefix) {
            fstype.remove_prefix(prefix.size());
            return fstype == "exfat" || fstype == "fusefat" || fstype == "vfat" ||
                   fstype == "msdos";
        }
    }
    return fstype == "vfat" || fstype == "msdos" || fstype == "exfat";
}

bool fat_boot_sector(std::string_view sector) {
    if (sector.size() < 512 || sector.substr(510, 2) != "\x55\xAA") {
        return false;
    }
    // exFAT names itself where FAT keeps its OEM name; FAT12 and FAT16
    // give their type at 54, FAT32 at 82.
    const std::string_view fat_type = sector.substr(54, 5);
    return sector.substr(3, 8) == "EXFAT   " || fat_type == "FAT12" || fat_type == "FAT16" ||
           sector.substr(82, 5) == "FAT32";
}

std::optional<mount_source> mount_of_device(std::string_view mountinfo, unsigned major,
                                            unsigned minor) {
    std::optional<mount_source> found;
    while (!mountinfo.empty()) {
        const std::size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
        const std::string_view line = mountinfo.substr(0, end);
        mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
        // ID, parent ID, major:minor, root, mount point, options, optional
        // fields up to "-", then type, source and the file system's options.
        std::size_t at = 0;
        (void)next_field(line, at);
        (void)next_field(line, at);
        const std::string_view device = next_field(line, at);
        const std::size_t colon = device.find(':');
        if (colon == std::string_view::npos || number(device.substr(0, colon)) != major ||
            number(device.substr(colon + 1)) != minor) {
            continue;
        }
        std::string_view field;
        do {
            field = next_field(line, at);
        } while (!field.empty() && field != "-");
        const std::string_view fstype = next_field(line, at);
        if (fstype.empty()) {
            continue;
        }
        found = mount_source{unescaped(fstype), unescaped(next_field(line, at))};
    }
    return found;
}

name_fit fit_of_name(std::string_view leaf, bool fat, std::size_t name_max) {
    if (fat) {
        // A backslash is a separator to Windows, so a name of its own here,
        // and a colon in a name, never a drive's ("a:x.dol"), is no name.
        if (!is_valid_utf8(leaf) || leaf.find_first_of("\\:") != std::string_view::npos ||
            !valid_windows_name(leaf)) {
            return name_fit::not_valid;
        }
        return utf16_length(leaf) > fat_name_max_units ? name_fit::too_long : name_fit::fits;
    }
    return leaf.size() > name_max ? name_fit::too_long : name_fit::fits;
}

std::string temporary_stem(std::string_view name, std::size_t suffix_length) {
    constexpr std::size_t longest = 255;
    constexpr std::size_t always_allowed = 64;
    const std::size_t most_bytes = std::min(longest, std::max(always_allowed, name.size()));
    const std::size_t most_units = std::min(longest, std::max(always_allowed, utf16_length(name)));
    std::string_view stem = name;
    while (!stem.empty() && (stem.size() + suffix_length > most_bytes ||
                             utf16_length(stem) + suffix_length > most_units)) {
        std::size_t cut = stem.size() - 1;
        while (cut > 0 && is_utf8_continuation(stem[cut])) {
            --cut;
        }
        stem = stem.substr(0, cut);
    }
    return std::string(stem);
}

}  // namespace vostrel
