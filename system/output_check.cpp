/*
 * Tells whether a file or a path matches one of the run's inputs. Inputs are added first, each
 * under one index shared by parallel vectors and two hash tables, by identity and by name. A
 * lookup takes candidates by hash, then tests them in full.
 */
#include "system/output_check.hpp"

#include <cstddef>
#include <cstdint>

#include "system/paths.hpp"
#include "system/platform.hpp"

namespace vostrel {

// Names that differ spare both identify calls.
bool same_entry_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b) {
    return same_name_ignoring_case(file_name_of(a.native(), on_windows),
                                   file_name_of(b.native(), on_windows)) &&
           identify(folder_of(a)).same_as(identify(folder_of(b)));
}

entry_of::entry_of(const std::filesystem::path& target)
    : target_(target), name_(file_name_of(target.native(), on_windows)) {}

run_inputs::run_inputs(std::size_t count) : by_identity_(count), by_name_(count) {
    paths_.reserve(count);
    files_.reserve(count);
    known_.reserve(count);
}

void run_inputs::add(const run_input& input) {
    // Taken before the push, so that it is the new input's index everywhere.
    const std::size_t i = paths_.size();
    // The length is not passed on, so the path must end in a null character.
    paths_.push_back(input.path.data());
    files_.push_back({input.identity.device, input.identity.index});
    known_.push_back(input.identity.known);
    // An unknown identity equals no other, so such an input is found by name only.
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
    if (!file.known) {
        return std::nullopt;
    }
    // Different files may share a hash, so same_as decides; with from at 3, inputs 0 to 2 are
    // passed over.
    return by_identity_.lowest(identity_hash(file.device, file.index), [&](std::size_t i) {
        return i >= from && file.same_as(identity(i));
    });
}

bool run_inputs::has_entry_like(const std::filesystem::path& path) const {
    entry_of target(path);
    const auto same_entry = [&](std::size_t i) {
        const native_view input_path(paths_[i]);
        return target.named_by(file_name_of(input_path, on_windows), [&] {
            const std::filesystem::path folder = folder_of(std::filesystem::path(input_path));
            // A folder's identity is kept after the first look, so many ROMs in one folder cost
            // one identify call.
            auto known = folders_.find(folder);
            if (known == folders_.end()) {
                known = folders_.emplace(folder, identify(folder)).first;
            }
            return known->second;
        });
    };
    return by_name_.lowest(name_hash_ignoring_case(target.name()), same_entry).has_value();
}

}  // namespace vostrel
