#pragma once

// Positions in a list, found by a hash of what each entry stands for. A
// table keeps only the positions: a lookup offers the caller each position
// stored along the hash's probe, to be checked against the entry itself,
// so that an entry costs a few bytes however long its key, and a lookup the
// same time however many entries there are.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vostrel {

class hash_index {
public:
    // Room for `entries` positions, which is all it ever holds: the hashes
    // are not kept, so it can not grow. A run knows its inputs and ROMs
    // before it looks anything up.
    explicit hash_index(std::size_t entries) : slots_(size_for(entries), empty) {}

    // `hash` is what a lookup of the entry will give.
    void insert(std::uint64_t hash, std::size_t position) {
        assert(count_ + 1 < slots_.size());
        place(hash, static_cast<std::uint32_t>(position));
        ++count_;
    }

    // The lowest position along the probe of `hash` for which
    // `matches(position)` holds.
    template <typename Matches>
    std::optional<std::size_t> lowest(std::uint64_t hash, Matches matches) const {
        std::optional<std::size_t> found;
        for (std::size_t i = home(hash); slots_[i] != empty; i = next(i)) {
            const std::uint32_t position = slots_[i];
            if ((!found || position < *found) && matches(position)) {
                found = position;
            }
        }
        return found;
    }

private:
    static constexpr std::uint32_t empty = UINT32_MAX;

    // At most three quarters full, so that a probe ends soon; any size
    // will do, which keeps a large table close to that.
    static std::size_t size_for(std::size_t entries) { return entries / 3 * 4 + 8; }

    std::size_t home(std::uint64_t hash) const {
        return static_cast<std::size_t>(hash % slots_.size());
    }

    std::size_t next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

    void place(std::uint64_t hash, std::uint32_t position) {
        std::size_t i = home(hash);
        while (slots_[i] != empty) {
            i = next(i);
        }
        slots_[i] = position;
    }

    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

// A hash of the file an identity stands for.
inline std::uint64_t identity_hash(std::uint64_t device, std::uint64_t index) {
    std::uint64_t h = index * 0x9E3779B97F4A7C15u ^ (device + 0x632BE59BD9B4E019u);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9u;
    return h ^ (h >> 29);
}

}  // namespace vostrel
