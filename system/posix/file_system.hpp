#pragma once

// What the file system under a folder says of names: whether it is FAT or
// exFAT, whether it can hold a name, and which long name a short one
// (an 8.3 alias) stands for.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "rules/file_system_names.hpp"
#include "system/file_identity.hpp"

namespace vostrel {

// Whether the folder that is to hold `path` can hold its name. A folder
// that can not be looked at leaves the verdict to the creation.
name_fit fit_in_folder(const std::filesystem::path& path);

// The other file that `target`, a name the file `existing` is under, opens
// only as its short name: Linux's vfat opens a file by its 8.3 alias, yet
// lists only its long name. Nothing when the folder lists the name itself,
// ignoring case, or when the folder can not be read.
std::optional<std::filesystem::path> long_name_behind(const std::filesystem::path& target,
                                                      const file_identity& existing);

// Drops the clean cached pages of what a FUSE driver reads the file system
// of `device` from: exfat-fuse and fusefat read a card through the
// kernel's cache of the block device (or of the image), which a file's own
// pages, dropped, leave in place. Nothing when there is no such source, or
// the user may not open it (a block device is its owner's and its group's).
void drop_device_pages_under(dev_t device);

}  // namespace vostrel
