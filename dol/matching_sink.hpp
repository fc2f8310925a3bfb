#pragma once

// A sink that writes nothing: it compares what it is given with the bytes
// of a source, so that a DOL already on the disk can be checked against
// the one its ROM and template make, streaming, with neither held whole.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "dol/byte_stream.hpp"

namespace vostrel {

class matching_sink final : public byte_sink {
public:
    explicit matching_sink(byte_source& actual, std::size_t buffer_size = output_buffer_size);

    // Compares the bytes given with the source's next ones. False, which
    // ends the copy, once they differ or the source fails: the rest would
    // tell nothing more. Once the source has ended the bytes are only
    // counted, so that the whole size of what was meant is known.
    bool write_all(const unsigned char* data, std::size_t size) override;

    // Looks once more at the source when everything was given: a byte
    // there means it holds more than was meant.
    void finish();

    // Where the first byte that differs is, counted from 0.
    std::optional<std::uint64_t> first_difference() const { return difference_; }
    // The source failed to read.
    bool failed() const { return failed_; }
    // The bytes given so far, and those the source held before it ended.
    std::uint64_t given() const { return given_; }
    std::optional<std::uint64_t> source_ended_at() const { return ended_at_; }
    // The source held more than all that was given.
    bool source_holds_more() const { return more_; }

private:
    // Reads the source's next bytes, when none are left buffered.
    bool fill();

    byte_source& actual_;
    page_buffer buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t given_ = 0;
    std::optional<std::uint64_t> difference_;
    std::optional<std::uint64_t> ended_at_;
    bool failed_ = false;
    bool more_ = false;
};

}  // namespace vostrel
