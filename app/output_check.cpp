/*
 * Indexes the inputs of a run twice, by file identity and by name ignoring case, to tell whether a
 * file or a path is one of them. The vectors run in parallel, and the indexes hold positions in
 * them. A hash only proposes candidates; the predicate given to `lowest` settles each one.
 */
#include "app/output_check.hpp"

#include <cstddef>
#include <cstdint>

#include "app/paths.hpp"
#include "app/platform.hpp"

namespace vostrel {

run_inputs::run_inputs(std::size_t count) : by_identity_(count), by_name_(count) {
    paths_.reserve(count);
    files_.reserve(count);
    known_.reserve(count);
}

void run_inputs::add(const run_input& input) {
    const std::size_t i = paths_.size();
    // Only the pointer is kept: the caller's text must outlive this object and end in a null,
    // since has_entry_like rebuilds the view from the pointer alone.
    paths_.push_back(input.path.data());
    files_.push_back({input.identity.device, input.identity.index});
    known_.push_back(input.identity.known);
    if (input.identity.known) {
        by_identity_.insert(identity_hash(input.identity.device, input.identity.index), i);
    }
    by_name_.insert(name_hash_ignoring_case(file_name_of(input.path, on_windows)), i);
}

file_identity run_inputs::identity(std::size_t i) const {
    return known_[i] ? file_identity{files_[i].device, files_[i].index, true} : file_identity{};
}

std::optional<std::size_t> run_inputs::first_that_is(const file_identity& file,
                                                     std::size_t from) const {
    // An unknown identity matches no input; `add` leaves such inputs out of this index too.
    if (!file.known) {
        return std::nullopt;
    }
    return by_identity_.lowest(identity_hash(file.device, file.index), [&](std::size_t i) {
        return i >= from && file.same_as(identity(i));
    });
}

bool run_inputs::has_entry_like(const std::filesystem::path& path) const {
    const native_view name = file_name_of(path.native(), on_windows);
    std::optional<file_identity> target_folder;
    std::optional<bool> listed;
    const auto same_entry = [&](std::size_t i) {
        const native_view input_path(paths_[i]);
        if (!same_name_ignoring_case(name, file_name_of(input_path, on_windows))) {
            return false;
        }
        if (!target_folder) {
            target_folder = identify(folder_of(path));
        }
        const std::filesystem::path folder = folder_of(std::filesystem::path(input_path));
        auto known = folders_.find(folder);
        // Kept across calls: a folder is identified once, however many inputs lie in it.
        if (known == folders_.end()) {
            known = folders_.emplace(folder, identify(folder)).first;
        }
        if (!target_folder->same_as(known->second)) {
            return false;
        }
        if (name == file_name_of(input_path, on_windows)) {
            return true;
        }
        // Read once for every input that may be the one.
        if (!listed) {
            listed = lists_exactly(folder_of(path), name);
        }
        // The names differ only in case here. If the folder lists `name` as spelled, that is a
        // file beside the input; otherwise both spellings are taken for one entry.
        return !*listed;
    };
    return by_name_.lowest(name_hash_ignoring_case(name), same_entry).has_value();
}

}  // namespace vostrel
