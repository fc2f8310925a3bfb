/*
 * Drives chunk through add(), commit() and make() with fake DOLs in place of files, and checks the
 * exact order of the steps taken and the lines reported. The fakes of a test write their steps
 * into one shared card, which also decides which step fails or is interrupted. A recorded_chunk
 * joins that card to a chunk and gathers what the chunk's callbacks report. Interrupts go through
 * interrupt_requested, which outlives a single chunk and so has to be back at 0 before the next
 * case starts.
 */
#include "app/chunk.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/messages.hpp"
#include "system/process.hpp"

namespace vostrel {
namespace {

// What the fake DOLs share: the steps they were asked to take, in order,
// and the faults to inject: a step that fails ("flush 1"), one whose
// failure is a name that another program took under -n, and one during
// which an interrupt comes.
struct card {
    std::vector<std::string> log;
    std::set<std::string> failing;
    // Holds a whole step name such as "name 1", as interrupt_at does. Left empty it matches
    // nothing, since a step's name has at least a space in it.
    std::string name_lost;
    std::string interrupt_at;
};

class fake_dol final : public waiting_dol {
public:
    // The card is kept by reference and must outlive the fake. The size of 1 byte keeps DOLs far
    // from the byte limit unless a test asks for more.
    fake_dol(card& on, int id, int folder, bool replaces, std::uint64_t size = 1)
        : card_(on), id_(std::to_string(id)), folder_(folder), replaces_(replaces), size_(size) {}

    std::uint64_t size() const override { return size_; }
    bool replaces_existing() const override { return replaces_; }
    bool flush() override { return step("flush"); }
    bool take_name() override {
        const bool named = step("name");
        // Only a loss set through name_lost counts as lost to another program; a "name 1" listed
        // in failing is a plain failure. This is what tells "1 kept" from "1 failed".
        lost_ = !named && card_.name_lost == "name " + id_;
        return named;
    }
    bool same_folder_as(const waiting_dol& other) const override {
        // The cast is unchecked, so a chunk holding a fake_dol must hold no other kind of
        // waiting_dol.
        return folder_ == static_cast<const fake_dol&>(other).folder_;
    }
    // Logs the id of the DOL that was asked, not the folder's number: "folder 2" is folder 1,
    // flushed through DOL 2.
    bool flush_folder() override { return step("folder"); }
    // Bypasses step(), so a discard can neither fail nor bring an interrupt.
    void discard() override { card_.log.push_back("discard " + id_); }
    bool lost_name_to_another() const override { return lost_; }
    // The same 5 is expected by recorded_chunk's check of failed outputs; change both together.
    system_error_code error() const override { return {5}; }

private:
    // Logs the step before deciding its outcome, so that failed steps show in the log too. An
    // interrupt does not make the step fail: with interrupt_at "name 0", DOL 0 still gets its name
    // and ends as created.
    bool step(const std::string& what) {
        const std::string name = what + " " + id_;
        card_.log.push_back(name);
        if (card_.interrupt_at == name) {
            interrupt_requested = SIGINT;
        }
        return card_.failing.count(name) == 0 && card_.name_lost != name;
    }

    card& card_;
    std::string id_;
    int folder_;
    bool replaces_;
    std::uint64_t size_;
    bool lost_ = false;
};

dol_result created() {
    dol_result result;
    result.status = dol_status::created;
    return result;
}

const char* word_of(dol_status status) {
    switch (status) {
    case dol_status::created:
        return "created";
    case dol_status::kept:
        return "kept";
    case dol_status::failed:
        return "failed";
    case dol_status::data_error:
        return "data error";
    case dol_status::interrupted:
        return "interrupted";
    }
    return "?";
}

// A chunk whose lines and withdrawals are written down, as "1 created".
struct recorded_chunk {
    // The callbacks capture this, so a copy would go on writing to the first object's vectors;
    // copying is therefore deleted.
    recorded_chunk()
        : dols({[this](std::size_t rom, const dol_result& result) {
                    lines.push_back(std::to_string(rom) + " " + word_of(result.status));
                    if (result.output_failed()) {
                        EXPECT_EQ(result.why.lines,
                                  std::vector<std::string>{message::write_failed});
                        EXPECT_EQ(result.why.error.value, 5U);
                    }
                },
                [this](std::size_t rom) { withdrawn.push_back(rom); }, nullptr, nullptr}) {}
    // Clears the flag an interrupting step left set, or the next case in the loop would start out
    // interrupted.
    ~recorded_chunk() { interrupt_requested = 0; }
    recorded_chunk(const recorded_chunk&) = delete;
    recorded_chunk& operator=(const recorded_chunk&) = delete;

    // DOLs 0 and 1 in one folder, 2 in another.
    void add_three() {
        for (int i = 0; i < 3; ++i) {
            dols.add(static_cast<std::size_t>(i),
                     {created(), std::make_unique<fake_dol>(on, i, i < 2 ? 0 : 1, false)});
        }
    }

    card on;
    std::vector<std::string> lines;
    std::vector<std::size_t> withdrawn;
    // Declared last so that it is built after, and destroyed before, the card its fakes refer to
    // and the vectors its callbacks fill.
    chunk dols;
};

using steps = std::vector<std::string>;

TEST(Chunk, CommitsEachKindOfStepForAllItsDolsAndTakesFailuresOneDolAtATime) {
    struct {
        const char* what;
        std::set<std::string> failing;
        const char* name_lost;
        const char* interrupt_at;
        // Shows the phases: all flushes, then the names, then one flush for each folder. A DOL
        // that failed its flush is not named: without "name 1" the log goes from "name 0" to "name
        // 2".
        steps log;
        // After an interrupt only the first DOL given up gets a line; those behind it are
        // discarded without one.
        steps lines;
        // Failed DOLs only: a kept or an interrupted one is not withdrawn.
        std::vector<std::size_t> withdrawn;
        // What commit() returns: false when an interrupt cut it short, true even when single DOLs
        // failed.
        bool whole;
    } const cases[] = {
        {"each folder flushed once",
         {},
         "",
         "",
         {"flush 0", "flush 1", "flush 2", "name 0", "name 1", "name 2", "folder 0", "folder 2"},
         {"0 created", "1 created", "2 created"},
         {},
         true},
        {"a failed flush costs its DOL only",
         {"flush 1"},
         "",
         "",
         {"flush 0", "flush 1", "flush 2", "name 0", "name 2", "folder 0", "folder 2"},
         {"0 created", "1 failed", "2 created"},
         {1},
         true},
        {"a failed move costs its DOL only",
         {"name 1"},
         "",
         "",
         {"flush 0", "flush 1", "flush 2", "name 0", "name 1", "name 2", "folder 0", "folder 2"},
         {"0 created", "1 failed", "2 created"},
         {1},
         true},
        {"a failed flush of a folder costs every DOL named in it",
         {"folder 0"},
         "",
         "",
         {"flush 0", "flush 1", "flush 2", "name 0", "name 1", "name 2", "folder 0", "folder 2"},
         {"0 failed", "1 failed", "2 created"},
         {0, 1},
         true},
        {"-n keeps a file that took the name meanwhile",
         {},
         "name 1",
         "",
         {"flush 0", "flush 1", "flush 2", "name 0", "name 1", "name 2", "folder 0", "folder 2"},
         {"0 created", "1 kept", "2 created"},
         {},
         true},
        {"an interrupt during a flush gives up every DOL",
         {},
         "",
         "flush 1",
         {"flush 0", "flush 1", "discard 0", "discard 1", "discard 2"},
         {"0 interrupted"},
         {},
         false},
        {"an interrupt during the moves keeps the DOLs named",
         {},
         "",
         "name 0",
         {"flush 0", "flush 1", "flush 2", "name 0", "folder 0", "discard 1", "discard 2"},
         {"0 created", "1 interrupted"},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorded_chunk chunk;
        chunk.on.failing = c.failing;
        chunk.on.name_lost = c.name_lost;
        chunk.on.interrupt_at = c.interrupt_at;
        chunk.add_three();
        // Adding alone reports nothing here, because a DOL that was made can still fail while it
        // is committed.
        EXPECT_TRUE(chunk.lines.empty());
        EXPECT_EQ(chunk.dols.commit(), c.whole);
        EXPECT_EQ(chunk.on.log, c.log);
        EXPECT_EQ(chunk.lines, c.lines);
        EXPECT_EQ(chunk.withdrawn, c.withdrawn);
    }
}

TEST(Chunk, LinesComeInTheRomsOrderAndOnlyWaitForTheDolsBeforeThem) {
    recorded_chunk chunk;
    chunk.dols.add(0, failed(dol_step::input, message::rom_unreadable));
    // Nothing waits before ROM 0, so its failure is reported at once.
    EXPECT_EQ(chunk.lines, steps{"0 failed"});
    chunk.dols.add(1, {created(), std::make_unique<fake_dol>(chunk.on, 1, 0, false)});
    chunk.dols.add(2, failed(dol_step::name, message::output_is_input));
    chunk.dols.add(3, kept());
    // ROMs 2 and 3 are already settled, but their lines are held back behind ROM 1, whose outcome
    // is open until the commit.
    EXPECT_EQ(chunk.lines, steps{"0 failed"});
    EXPECT_TRUE(chunk.dols.commit());
    EXPECT_EQ(chunk.lines, (steps{"0 failed", "1 created", "2 failed", "3 kept"}));
    EXPECT_EQ(chunk.dols.created(), 1U);
    EXPECT_EQ(chunk.dols.kept(), 1U);
}

TEST(Chunk, IsFullAtItsCountOfRomsOrItsBytes) {
    recorded_chunk chunk;
    // Adds one DOL fewer than most_roms: were it 4, i would run over 0, 1 and 2, and the add after
    // the loop would be the fourth.
    for (std::size_t i = 0; i + 1 < chunk::most_roms; ++i) {
        chunk.dols.add(i, {created(), std::make_unique<fake_dol>(chunk.on, 0, 0, false)});
    }
    EXPECT_FALSE(chunk.dols.full());
    chunk.dols.add(chunk::most_roms,
                   {created(), std::make_unique<fake_dol>(chunk.on, 0, 0, false)});
    EXPECT_TRUE(chunk.dols.full());
    // The commit must also empty the chunk. A single 1-byte DOL left over would bring the next
    // add, of most_bytes - 1, up to the limit.
    EXPECT_TRUE(chunk.dols.commit());

    chunk.dols.add(
        0, {created(), std::make_unique<fake_dol>(chunk.on, 0, 0, false, chunk::most_bytes - 1)});
    EXPECT_FALSE(chunk.dols.full());
    // Brings the sum to most_bytes exactly, so the chunk counts as full on reaching the limit, not
    // only past it.
    chunk.dols.add(1, {created(), std::make_unique<fake_dol>(chunk.on, 1, 0, false, 1)});
    EXPECT_TRUE(chunk.dols.full());
}

// A card full until the chunk's replacements take their names and free the
// old files' room: a DOL whose output could not be written is made again
// then, and no other.
TEST(Chunk, MakesADolAgainOnceItsReplacementsFreedTheCard) {
    struct {
        const char* what;
        bool waiting_replaces;
        dol_step failed_at;
        // How often make() should call the function it is given: 2 means one failure, a commit,
        // and a second try.
        std::size_t makes;
    } const cases[] = {
        {"an output that could not be written, after replacements", true, dol_step::output, 2},
        {"no replacement waits", false, dol_step::output, 1},
        {"the ROM could not be read", true, dol_step::input, 1},
        {"the name was refused", true, dol_step::name, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorded_chunk chunk;
        chunk.dols.add(0,
                       {created(), std::make_unique<fake_dol>(chunk.on, 0, 0, c.waiting_replaces)});
        std::size_t makes = 0;
        std::optional<made_dol> done = chunk.dols.make([&]() -> made_dol {
            ++makes;
            // DOL 0's line appears only once it is committed, so a line here means that make() has
            // committed the chunk between the two tries.
            const bool room = !chunk.lines.empty();
            if (room) {
                // The second try must come after the folder's flush as well, not just after the
                // name was taken.
                EXPECT_EQ(chunk.on.log, (steps{"flush 0", "name 0", "folder 0"}));
                return {created(), std::make_unique<fake_dol>(chunk.on, 1, 0, false)};
            }
            // Message and error are the same in each case, which leaves the step as the only thing
            // that can rule out a second try.
            return failed(c.failed_at, message::write_failed, {5});
        });
        // Ends the test here if there is no result, as the lines below read through done.
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(makes, c.makes);
        EXPECT_EQ(done->result.status, c.makes == 2 ? dol_status::created : dol_status::failed);
    }
}

TEST(Chunk, GivesNothingToMakeAgainWhenAnInterruptStoppedItsCommit) {
    recorded_chunk chunk;
    chunk.on.interrupt_at = "flush 0";
    // The waiting DOL is a replacement, so the failed output below makes make() commit; the
    // interrupt then comes in that commit's first step.
    chunk.dols.add(0, {created(), std::make_unique<fake_dol>(chunk.on, 0, 0, true)});
    std::size_t makes = 0;
    const std::optional<made_dol> done = chunk.dols.make([&]() -> made_dol {
        ++makes;
        return failed(dol_step::output, message::write_failed, {5});
    });
    EXPECT_FALSE(done.has_value());
    // The empty result stands for the interrupt: the first try's failure is not handed back, and
    // no second try is made.
    EXPECT_EQ(makes, 1U);
    EXPECT_EQ(chunk.lines, steps{"0 interrupted"});
}

}  // namespace
}  // namespace vostrel
