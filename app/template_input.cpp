#include "app/template_input.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/input_lines.hpp"
#include "app/messages.hpp"
#include "rules/template_places.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"

namespace vostrel {

// The template at a path, or why there is none: `missing` when no file is
// there at all, and what the system said when it could not be read.
struct template_input::opened_at {
    std::unique_ptr<template_input> file;
    bool missing = false;
    bool not_regular = false;
    system_error_code error;
    std::optional<template_shortfall> shortfall;
};

template_input::opened_at template_input::open_at(const std::filesystem::path& path) {
    opened_at opened;
    opened_input file = input_file::open(path);
    if (!file.file) {
        opened.missing = file.missing;
        opened.not_regular = file.not_regular;
        opened.error = file.error;
        return opened;
    }
    opened.file = std::unique_ptr<template_input>(
        new template_input(std::move(*file.file), path, file.standard_input));
    // An empty file is no template, nor a folder, which Linux opens but
    // will not read: only the second is the system's to explain.
    if (opened.file->fresh_->peek() == input_byte_stream::end_of_stream) {
        if (opened.file->fresh_->state() == read_status::failed) {
            opened.error = opened.file->error();
        }
        opened.file.reset();
        return opened;
    }
    // The prefix's length and the DOL header, which the assembly will read
    // from this very buffer.
    input_byte_stream& fresh = *opened.file->fresh_;
    fresh.look_ahead(template_header_size + dol_header_size);
    opened.file->split_ = read_split_template(fresh.data(), fresh.available());
    if (const std::optional<std::uint64_t> size = opened.file->size()) {
        opened.shortfall = shortfall_of(*size, fresh.data());
    }
    return opened;
}

opened_template template_input::open(const std::filesystem::path& named) {
    std::filesystem::path chosen = named;
    if (chosen.empty()) {
        chosen = environment_value(template_variable);
    }
    if (!chosen.empty()) {
        opened_at opened = open_at(chosen);
        if (!opened.file) {
            return {nullptr,
                    failure_of(unusable_template_line(printable(chosen), opened.not_regular),
                               opened.error)};
        }
        return usable(std::move(opened));
    }

    const std::vector<template_place> places = template_places(template_search_here(), on_windows);
    for (const template_place& place : places) {
        opened_at opened = open_at(place.file);
        if (opened.file) {
            return usable(std::move(opened));
        }
        if (!opened.missing) {
            return {nullptr,
                    failure_of(unusable_template_line(printable(place.file), opened.not_regular),
                               opened.error),
                    true};
        }
    }
    std::string line = message::looked_for;
    for (std::size_t i = 0; i < places.size(); ++i) {
        line += (i == 0 ? "" : message::looked_for_separator) + printable(places[i].folder);
    }
    // No template anywhere is no fault of the system's.
    return {nullptr, failure_of(line + message::looked_for_end), true};
}

opened_template template_input::usable(opened_at opened) {
    if (opened.shortfall) {
        return {nullptr, shortfall_failure(opened.file->name(), *opened.shortfall)};
    }
    return {std::move(opened.file), {}};
}

std::string template_input::name() const {
    return printable(path_);
}

// The lines are put together only when there is something to say: the
// ROM area's is asked for with every DOL of a set.
std::string template_input::warning() const {
    if (split_.finding.fault == header_fault::none) {
        return {};
    }
    return template_warning(name(), split_.finding);
}

std::string template_input::rom_area_warning(const std::filesystem::path& rom,
                                             std::uint64_t rom_area,
                                             std::uint64_t suffix_size) const {
    const area_finding found = check_rom_area(split_, rom_area, suffix_size);
    if (found.fault == area_fault::none) {
        return {};
    }
    return vostrel::rom_area_warning(name(), printable(rom), found, rom_area);
}

template_input::template_input(input_file file, std::filesystem::path path, bool standard_input)
    : file_(std::move(file)),
      sized_(file_, file_.size()),
      path_(std::move(path)),
      standard_input_(standard_input),
      identity_(file_.identity()),
      fresh_(std::make_unique<input_byte_stream>(sized_)) {}

std::unique_ptr<input_byte_stream> template_input::from_the_start() {
    if (fresh_) {
        return std::move(fresh_);
    }
    if (!file_.rewind()) {
        return nullptr;
    }
    sized_.restart();
    return std::make_unique<input_byte_stream>(sized_);
}

}  // namespace vostrel
