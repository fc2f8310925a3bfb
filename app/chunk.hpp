#pragma once

// -d's DOLs, committed a chunk at a time, and every ROM's line, which comes
// out when the DOLs before it are done, in the ROMs' order. A card's cost
// is its waits: a flush of each DOL and of its folder, one DOL after the
// other, costs the card's delay hundreds of times over. So the temporary
// files are written one after the other, each one's disk writes started as
// soon as it is written; then each is flushed, moved over its name, and
// the folder flushed once for all of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "system/pending_output.hpp"
#include "system/system_error.hpp"

namespace vostrel {

// The steps that commit a DOL written to its temporary file, as a chunk
// takes them, one kind of step for all its DOLs at a time.
class waiting_dol {
public:
    waiting_dol() = default;
    waiting_dol(const waiting_dol&) = delete;
    waiting_dol& operator=(const waiting_dol&) = delete;
    virtual ~waiting_dol() = default;

    virtual std::uint64_t size() const = 0;
    virtual bool replaces_existing() const = 0;
    virtual bool flush() = 0;
    virtual bool take_name() = 0;
    // Whether one flush of the folder of `other` keeps this one's name too.
    virtual bool same_folder_as(const waiting_dol& other) const = 0;
    virtual bool flush_folder() = 0;
    virtual void discard() = 0;
    virtual bool lost_name_to_another() const = 0;
    virtual system_error_code error() const = 0;
};

// A pending output as a DOL that waits in a chunk.
std::unique_ptr<waiting_dol> waiting(pending_output output);

// A ROM's result, with its DOL when one waits to be committed.
struct made_dol {
    // Not explicit: a result alone is that of a DOL that was not written.
    made_dol(dol_result done, std::unique_ptr<waiting_dol> waiting = nullptr)
        : result(std::move(done)), dol(std::move(waiting)) {}

    dol_result result;
    std::unique_ptr<waiting_dol> dol;
};

// What a chunk tells its run: a ROM's line is due, and the DOL of a ROM,
// counted when its temporary file was written, will not take its name;
// and, with --read-back, what it asks: a committed DOL read back, which
// gives the result that replaces its own when the disk holds other bytes,
// and the chunk's DOLs all read back, before their lines.
struct chunk_events {
    std::function<void(std::size_t rom, const dol_result& result)> report;
    std::function<void(std::size_t rom)> withdraw;
    std::function<std::optional<dol_result>(std::size_t rom)> read_back;
    std::function<void()> read_back_done;
};

class chunk {
public:
    // Either bound makes the chunk full. A chunk needs room on the disk
    // for its DOLs beside the old files they replace.
    static constexpr std::size_t most_roms = 32;
    static constexpr std::uint64_t most_bytes = std::uint64_t{64} << 20;

    explicit chunk(chunk_events events);

    // A ROM's DOL made by `make`. The chunk's temporary files fill the
    // disk beside the old DOLs they replace: once those are gone there may
    // be room. Not every card says that it is full (fusefat's FAT says
    // "Operation not permitted"), so a DOL whose output could not be
    // written is made once more after the chunk is committed then. Nothing
    // when an interrupt gave the chunk up.
    std::optional<made_dol> make(const std::function<made_dol()>& make);

    // ROM number `rom`'s result and DOL. A line that no DOL waits before is
    // not held back.
    void add(std::size_t rom, made_dol done);

    bool full() const;
    // Whether committing the chunk frees room on the disk: it replaces
    // old files.
    bool frees_space() const;

    // Commits every DOL of the chunk and reports every ROM's line. After an
    // interrupt only the DOLs that took their names stay, with their lines,
    // and every other temporary file is removed; the interrupted line names
    // the first ROM whose DOL was not made. False then.
    bool commit();

    // An interrupt came while the DOL of ROM number `rom` was being made:
    // the chunk's DOLs that wait are given up.
    void interrupt(std::size_t rom);

    std::size_t created() const { return created_; }
    std::size_t kept() const { return kept_; }
    // The DOLs created that replaced a file under their name.
    std::size_t replaced() const { return replaced_; }

private:
    struct entry {
        std::size_t rom;
        dol_result result;
        std::unique_ptr<waiting_dol> dol;  // one that waits
        bool named;                        // it took its name
    };

    bool any_waiting() const;
    void fail(entry& e);
    bool flush_each();
    bool name_each();
    void flush_folders();
    void read_back_each();
    bool flushed_before(std::size_t i) const;

    chunk_events events_;
    std::vector<entry> entries_;
    std::size_t created_ = 0;
    std::size_t kept_ = 0;
    std::size_t replaced_ = 0;
};

}  // namespace vostrel
