#pragma once

// The template, opened once however many DOLs it serves.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "dol/byte_stream.hpp"
#include "dol/template_check.hpp"
#include "system/file_identity.hpp"
#include "system/input_file.hpp"
#include "system/output_check.hpp"
#include "system/system_error.hpp"

namespace vostrel {

class template_input;

struct opened_template {
    std::unique_ptr<template_input> file;
    failure why;  // the lines that end the run, when there is no template
    // The template was looked for in its places, and none could be used:
    // the dialogue's user may have started the program from elsewhere.
    bool not_in_places = false;
};

class template_input {
public:
    // The template `named` (-t), else, when that is empty, the one that
    // VOSTREL_TEMPLATE names; either way no other place is looked at. Else
    // the first of the template places that holds one. A file there that
    // can't be read or is empty is not passed over for a later one: the
    // user would not know which template made the DOL.
    static opened_template open(const std::filesystem::path& named);

    template_input(const template_input&) = delete;
    template_input& operator=(const template_input&) = delete;
    ~template_input() = default;

    run_input as_input() const { return {path_.native(), identity_}; }
    // Its size when it was opened: every DOL is made of those bytes.
    std::optional<std::uint64_t> size() const { return sized_.size(); }
    // It shrank or grew since it was opened: as its reads found, or, for a
    // template read whole when it was opened, as its size now says.
    bool changed() const { return sized_.changed() || file_.size() != sized_.size(); }
    // It is the run's standard input too (a file redirected into it).
    bool is_standard_input() const { return standard_input_; }
    // The template as the lines name it.
    std::string name() const;
    // Its DOL header, and what keeps the DOLs made from it from starting.
    const split_template& split() const { return split_; }
    // The warning that the header's fault gives, empty when it has none.
    std::string warning() const;
    // The warning for the DOL of `rom` with `rom_area` bytes of ROM area
    // and `suffix_size` of suffix, empty when it has none.
    std::string rom_area_warning(const std::filesystem::path& rom, std::uint64_t rom_area,
                                 std::uint64_t suffix_size) const;

    // A stream standing at the template's first byte: the one looked at
    // when it was opened, then the file read again from its start. Null
    // when the file cannot go back (a pipe).
    std::unique_ptr<input_byte_stream> from_the_start();
    // What the system said when a read of the template, or going back to
    // its start, failed.
    system_error_code error() const { return file_.error(); }

private:
    template_input(input_file file, std::filesystem::path path, bool standard_input);

    struct opened_at;
    static opened_at open_at(const std::filesystem::path& path);
    // The template opened, unless its size shows that it ends too early.
    static opened_template usable(opened_at opened);

    input_file file_;
    sized_source sized_;
    std::filesystem::path path_;
    bool standard_input_;
    file_identity identity_;
    std::unique_ptr<input_byte_stream> fresh_;
    split_template split_;
};

}  // namespace vostrel
