#pragma once

// The DOL as it is written: a temporary file beside its name, moved over
// the name only once it is complete, so that the name never holds half a
// DOL and an old file under it survives every failure.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/file_identity.hpp"
#include "app/output_check.hpp"
#include "app/system_error.hpp"
#include "dol/byte_stream.hpp"

namespace vostrel {

// Writes to a temporary file beside the target and moves it over the
// target on `commit`. Until then the target is untouched; a pending output
// that is not committed removes its temporary file.
class pending_output final : public byte_sink {
public:
    // Creates the temporary file, or nothing when it cannot be created;
    // then `error`, if given, is what the system said. On POSIX it gets
    // what the target says a replacement keeps, or what a new file in that
    // folder gets.
    static std::optional<pending_output> create(const output_target& target,
                                                system_error_code* error = nullptr);

    pending_output(pending_output&&) noexcept;
    pending_output& operator=(pending_output&&) = delete;
    ~pending_output() override;

    // Asks the file system for `size` bytes of space up front, so that the
    // writes need not find blocks as they go. Only a hint: a failure is
    // ignored, and space the DOL does not use is given back.
    void reserve(std::uint64_t size);

    bool write_all(const unsigned char* data, std::size_t size) override;
    // The temporary file, which the move turns into the DOL.
    file_identity identity() const;
    // Closes the temporary file and moves it over the target: the DOL
    // appears. On failure, or when an interrupt came while the file was
    // flushed, the temporary file is removed and the target left as it was.
    bool commit();
    // After a failed commit under -n: another file took the name while the
    // DOL was written, and was kept.
    bool lost_name_to_another() const;
    // Removes the temporary file, leaving the target as it was.
    void discard();
    // What the system said when a write or the commit failed: none when
    // the failure came with no error (a write that made no progress, an
    // interrupt).
    system_error_code error() const;

    // Removes the temporary file of the pending output there is, if any,
    // without allocating anything: for a run that must end at once.
    static void discard_current();

private:
    struct impl;
    explicit pending_output(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
    // The pending output there is: one at a time.
    static impl* current_;
};

}  // namespace vostrel
