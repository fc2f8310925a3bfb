#pragma once

// Which file names a file system holds, as far as its type and limits
// tell: FAT and exFAT keep Windows's rules and count in UTF-16, the others
// count bytes. Plain string work, so that it is tested on any platform;
// the platform file finds the facts (system/posix/).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// The longest file name FAT's long names and exFAT hold, in UTF-16 units.
inline constexpr std::size_t fat_name_max_units = 255;

// Whether a mount of type `fstype`, as /proc/self/mountinfo spells it,
// is FAT or exFAT: the kernel's drivers, or a FUSE driver that names its
// file system (fusefat mounts as "fuse.fusefat").
bool fat_file_system_type(std::string_view fstype);

// Whether `sector`, a volume's first 512 bytes, starts an exFAT or a FAT
// file system. A FUSE driver of a block device mounts as "fuseblk"
// whatever it serves, exfat-fuse among them: only the volume tells.
bool fat_boot_sector(std::string_view sector);

// A mount's file system type and source, as /proc/self/mountinfo gives
// them (its escapes of blanks and backslashes undone).
struct mount_source {
    std::string fstype;
    std::string source;
};

// The mount of the device `major`:`minor` in the text of
// /proc/self/mountinfo: the last listed, which is the one on top.
std::optional<mount_source> mount_of_device(std::string_view mountinfo, unsigned major,
                                            unsigned minor);

enum class name_fit { fits, not_valid, too_long };

// Whether a folder holds the file name `leaf` (bytes, without a folder):
// on FAT and exFAT, one that Windows may hold, as UTF-8, of at most 255
// UTF-16 units; elsewhere any name of at most `name_max` bytes. FAT's
// drivers count their limit in characters whatever they report (exfat-fuse
// says 255 and takes 757 bytes of CJK), so there the bytes do not count.
name_fit fit_of_name(std::string_view leaf, bool fat, std::size_t name_max);

// What the temporary file beside a DOL named `name` keeps of that name,
// before `suffix_length` more ASCII characters: short enough that any name
// the file system holds leaves room for its temporary (255 bytes and 255
// UTF-16 units; a long DOL name's own length). Cut between characters.
std::string temporary_stem(std::string_view name, std::size_t suffix_length);

}  // namespace vostrel
