#include "app/template_input.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/messages.hpp"
#include "rules/template_places.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"

namespace vostrel {
namespace {

std::string unreadable_template_line(const std::filesystem::path& path) {
    return message::template_unreadable + printable(path) + message::template_unreadable_end;
}

}  // namespace

// The template at a path, or why there is none: `missing` when no file is
// there at all, and what the system said when it could not be read.
struct template_input::opened_at {
    std::unique_ptr<template_input> file;
    bool missing = false;
    system_error_code error;
};

template_input::opened_at template_input::open_at(const std::filesystem::path& path) {
    opened_at opened;
    opened_input file = input_file::open(path);
    if (!file.file) {
        opened.missing = file.missing;
        opened.error = file.error;
        return opened;
    }
    opened.file = std::unique_ptr<template_input>(new template_input(std::move(*file.file), path));
    // An empty file is no template, nor a folder, which Linux opens but
    // will not read: only the second is the system's to explain.
    if (opened.file->fresh_->peek() == input_byte_stream::end_of_stream) {
        if (opened.file->fresh_->state() == read_status::failed) {
            opened.error = opened.file->error();
        }
        opened.file.reset();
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
            return {nullptr, failure_of(unreadable_template_line(chosen), opened.error)};
        }
        return {std::move(opened.file), {}};
    }

    const std::vector<template_place> places = template_places(template_search_here(), on_windows);
    for (const template_place& place : places) {
        opened_at opened = open_at(place.file);
        if (opened.file) {
            return {std::move(opened.file), {}};
        }
        if (!opened.missing) {
            return {nullptr,
                    {{message::no_template, unreadable_template_line(place.file)}, opened.error}};
        }
    }
    std::string line = message::looked_for;
    for (std::size_t i = 0; i < places.size(); ++i) {
        line += (i == 0 ? "" : message::looked_for_separator) + printable(places[i].folder);
    }
    // No template anywhere is no fault of the system's.
    return {nullptr, {{message::no_template, line + message::looked_for_end}, {}}};
}

template_input::template_input(input_file file, std::filesystem::path path)
    : file_(std::move(file)),
      path_(std::move(path)),
      identity_(file_.identity()),
      fresh_(std::make_unique<input_byte_stream>(file_)) {}

std::unique_ptr<input_byte_stream> template_input::from_the_start() {
    if (fresh_) {
        return std::move(fresh_);
    }
    if (!file_.rewind()) {
        return nullptr;
    }
    return std::make_unique<input_byte_stream>(file_);
}

}  // namespace vostrel
