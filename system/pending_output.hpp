#pragma once

// The DOL as it is written: a temporary file beside its name, moved over
// the name only once it is complete and on the disk, so that the name
// never holds half a DOL and an old file under it survives every failure.

#include <cstdint>
#include <memory>
#include <optional>

#include "dol/byte_stream.hpp"
#include "system/file_identity.hpp"
#include "system/output_check.hpp"
#include "system/system_error.hpp"

namespace vostrel {

// Writes to a temporary file beside the target and moves it over the
// target once it is flushed. Until then the target is untouched; a pending
// output that does not take its name removes its temporary file.
//
// One DOL is committed in one step (`commit`). A batch takes the steps one
// at a time over many DOLs, so that each kind of wait is paid once for all
// of them: `finish_writing` for each as it is written, then `flush` for
// each, `take_name` for each, and `flush_folder` once for each folder.
struct created_output;

class pending_output final : public byte_sink {
public:
    // Creates the temporary file, or says why it could not. On POSIX it
    // gets what the target says a replacement keeps, or what a new file in
    // that folder gets.
    static created_output create(const output_target& target);

    pending_output(pending_output&&) noexcept;
    pending_output& operator=(pending_output&&) noexcept;
    pending_output(const pending_output&) = delete;
    pending_output& operator=(const pending_output&) = delete;
    ~pending_output() override;

    // Asks the file system for `size` bytes of space up front, so that the
    // writes need not find blocks as they go. Only a hint: a failure is
    // ignored, and space the DOL does not use is given back.
    void reserve(std::uint64_t size);

    bool write_all(const unsigned char* data, std::size_t size) override;
    // The temporary file, which the move turns into the DOL.
    file_identity identity() const;
    // The bytes written so far.
    std::uint64_t size() const;
    // The target: what it replaces, and under which name.
    const output_target& target() const;

    // The whole DOL is written: space reserved past its end (an input
    // shrank while it was read) is given back, and the disk's writes of
    // what is left are started, so that the flush has little to wait for.
    bool finish_writing();
    // Waits until the file's bytes are on the disk.
    bool flush();
    // Moves the flushed file over the target: the DOL appears. Its name is
    // on the disk only once its folder is flushed. On failure the
    // temporary file is removed and the target left as it was.
    bool take_name();
    // Whether the DOL's name is in the folder of `other`'s: one flush of
    // that folder keeps both.
    bool same_folder_as(const pending_output& other) const;
    // Waits until the folder's entries, the DOL's name among them, are on
    // the disk.
    bool flush_folder();

    // All the steps, for one DOL. On failure, or when an interrupt came
    // while the file was flushed, the temporary file is removed and the
    // target left as it was.
    bool commit();
    // After a failed move under -n: another file took the name while the
    // DOL was written, and was kept.
    bool lost_name_to_another() const;
    // Removes the temporary file, if the DOL has not taken its name,
    // leaving the target as it was.
    void discard();
    // What the system said when a write or a step of the commit failed:
    // none when the failure came with no error (a write that made no
    // progress, an interrupt).
    system_error_code error() const;

    // Removes the temporary file of every pending output there is, without
    // allocating anything: for a run that must end at once.
    static void discard_all();

private:
    struct impl;
    explicit pending_output(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
};

struct created_output {
    std::optional<pending_output> output;
    system_error_code error;  // what the system said, when there is none
};

}  // namespace vostrel
