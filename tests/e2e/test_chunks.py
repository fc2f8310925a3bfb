"""Every DOL a run reports is on the disk: flushed, and its folder flushed,
before its line. -d commits its DOLs a chunk at a time (32 ROMs or 64 MiB
of DOLs), so each wait is paid once a chunk: the flushes and moves are
watched, interrupted and made to fail by the commit_steps helper, and each
case checks the lines and every byte left in the folder."""

import re
import signal

import pytest

from conftest import (
    BANNER, CREATED, INTERRUPTED, NOT_FOUND, OLD, PREFIX, PROMPT, ROM, ROM_AREA_MIN,
    ROM_UNREADABLE, SEP, SUFFIX, TEMPLATE, WRITE_FAILED, dol_for, dols_in, expected_dol,
    header, needs_helper, numbered_rom, numbered_roms, preloading, reason, summary,
)

CHUNK = 32
HELPER = "VOSTREL_COMMIT_STEPS"
needs_steps = needs_helper(HELPER)
TEMPORARY = re.compile(r"^(?P<name>.+)\.vostrel-[0-9a-z]{6}\.tmp$")
IO_ERROR = reason("Input/output error")


def created(names):
    return [f"dols{SEP}{name}" + CREATED for name in names]


def run_watched(folder, log, *args, stdin=b"", **settings):
    """Runs the tool with the helper logging every step to `log`, and each
    of `settings` (INTERRUPT or FAIL) given to it."""
    env = {"VOSTREL_COMMIT_STEPS_LOG": str(log),
           **{f"VOSTREL_COMMIT_STEPS_{key.upper()}": value for key, value in settings.items()}}
    return folder.run(*args, stdin=stdin, env=preloading(HELPER, **env))


@pytest.fixture
def log(tmp_path_factory):
    """Where the helper logs the steps, outside the scratch folder."""
    return tmp_path_factory.mktemp("steps") / "steps.log"


def steps(log):
    """The logged steps, each temporary file named by its DOL: ("file", DOL)
    for a file's flush, ("folder", NAME), ("rename", DOL)."""
    found = []
    for line in (log.read_text().splitlines() if log.exists() else []):
        kind, *names = line.split(" ")
        if kind == "folder":
            found.append((kind, names[0]))
            continue
        # A file is flushed, and moved, while it is still the temporary file.
        temporary = TEMPORARY.match(names[0])
        assert temporary, line
        if kind == "rename":
            assert names[1] == temporary["name"], line
        found.append((kind, temporary["name"]))
    return found


def chunks_of(found):
    """The DOLs moved before each flush of a folder."""
    chunks, moved = [], []
    for kind, name in found:
        if kind == "rename":
            moved.append(name)
        elif kind == "folder":
            chunks.append(moved)
            moved = []
    assert moved == [], "moves after the last flush of the folder"
    return chunks


# ---- How often each DOL and folder is flushed

# A suffix that makes each DOL just over 4 MiB: 16 of them fill 64 MiB.
BIG_SUFFIX = SUFFIX + bytes((4 << 20) - ROM_AREA_MIN - len(PREFIX) - len(SUFFIX) + 4096)


@needs_steps
@pytest.mark.parametrize("count, suffix, sizes", [
    (70, SUFFIX, [32, 32, 6]),
    (20, BIG_SUFFIX, [16, 4]),
], ids=["32-roms", "64-mib"])
def test_a_chunk_flushes_each_dol_once_and_its_folder_once(scratch, log, count, suffix, sizes):
    scratch.write("vostrel.bin", header(len(PREFIX)) + PREFIX + suffix)
    arguments, names = numbered_roms(scratch, count, numbered_rom)
    out = run_watched(scratch, log, "-d", "dols", *arguments)
    assert (out.status, out.lines) == (0, [BANNER, *created(names), summary(count, count)])
    found = steps(log)
    # One flush of each temporary file, in the ROMs' order, none of the
    # inputs; each before its move.
    assert [name for kind, name in found if kind == "file"] == names
    for name in names:
        assert found.index(("file", name)) < found.index(("rename", name))
    starts = [sum(sizes[:k]) for k in range(len(sizes) + 1)]
    assert chunks_of(found) == [names[a:b] for a, b in zip(starts, starts[1:])]
    assert {name for kind, name in found if kind == "folder"} == {"dols"}
    made = dols_in(scratch)
    assert made == {name: expected_dol(PREFIX, numbered_rom(i), suffix)
                    for i, name in enumerate(names)}


@needs_steps
@pytest.mark.parametrize("old_file", [False, True], ids=["new", "replacement"])
@pytest.mark.parametrize("mode", ["dialogue", "-o"])
def test_one_dol_is_flushed_once_with_its_folder(game, log, mode, old_file):
    (game.path / "out").mkdir()
    if old_file:
        game.write("out/game.dol", OLD)
    if mode == "-o":
        out = run_watched(game, log, "-o", "out/game.dol", "game.sms")
        assert (out.status, out.lines) == (0, [BANNER, "out/game.dol" + CREATED])
    else:
        out = run_watched(game, log, "game.sms", stdin=b"out/game.dol\n")
        assert (out.status, out.lines) == (0, [BANNER, PROMPT, "out/game.dol" + CREATED])
    assert steps(log) == [("file", "game.dol"), ("rename", "game.dol"), ("folder", "out")]
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "out": "dir",
                            "out/game.dol": dol_for(ROM)}


# ---- An interrupt at each step of a commit

# 40 ROMs: a chunk of 32 and one of 8. Some have an old DOL, which stays
# until its ROM's DOL takes its name.
OLD_DOLS = (0, 20, 31, 32, 39)


def old_dol(i):
    return OLD + bytes([i])


# The step the interrupt comes at, and how many ROMs' DOLs took their
# names by then.
INTERRUPTS = [
    pytest.param("file:1", 0, id="first-flush"),
    pytest.param("file:16", 0, id="middle-flush"),
    pytest.param("file:32", 0, id="last-flush-of-chunk"),
    pytest.param("file:33", 32, id="first-flush-of-second-chunk"),
    pytest.param("file:40", 32, id="last-flush-of-second-chunk"),
    # The move under way is made: the ones after it are not.
    pytest.param("rename:1", 1, id="first-move"),
    pytest.param("rename:17", 17, id="middle-move"),
    pytest.param("rename:32", 32, id="last-move-of-chunk"),
    pytest.param("rename:35", 35, id="move-in-second-chunk"),
    pytest.param("folder:1", 32, id="folder-flush"),
]


@needs_steps
@pytest.mark.parametrize("step, named", INTERRUPTS)
def test_an_interrupt_at_a_step_keeps_the_dols_that_took_their_names(game, log, step, named):
    arguments, names = numbered_roms(game, 40, numbered_rom)
    (game.path / "dols").mkdir()
    for i in OLD_DOLS:
        game.write(f"dols/{names[i]}", old_dol(i))
    out = run_watched(game, log, "-d", "dols", *arguments, interrupt=step)
    assert (out.status, out.lines) == (
        -signal.SIGINT, [BANNER, *created(names[:named]), f"{arguments[named]}: {INTERRUPTED}"])
    expected = {name: dol_for(numbered_rom(i)) for i, name in enumerate(names[:named])}
    expected.update({names[i]: old_dol(i) for i in OLD_DOLS if i >= named})
    # Whole DOLs only, and no temporary file.
    assert dols_in(game) == expected
    # Nothing is moved after the interrupt.
    assert [name for kind, name in steps(log) if kind == "rename"] == names[:named]


@needs_steps
@pytest.mark.parametrize("missing, step, made, interrupted", [
    # A line that no DOL waits before comes out at once.
    (0, "file:1", [], 1),
    # One that waits behind DOLs goes with them.
    (3, "file:1", [], 0),
    (3, "rename:3", [0, 1, 2], 4),
], ids=["first", "behind-waiting-dols", "behind-named-dols"])
def test_an_interrupt_keeps_the_lines_of_roms_that_made_no_dol_in_order(
        game, log, missing, step, made, interrupted):
    arguments, names = numbered_roms(game, 8, numbered_rom)
    (game.path / arguments[missing]).unlink()
    out = run_watched(game, log, "-d", "dols", *arguments, interrupt=step)
    lines = [BANNER]
    for i in range(interrupted):
        lines += ([f"{arguments[i]}: {ROM_UNREADABLE}", f"{arguments[i]}: {NOT_FOUND}"]
                  if i == missing else created(names[i:i + 1]))
    assert (out.status, out.lines) == (
        -signal.SIGINT, [*lines, f"{arguments[interrupted]}: {INTERRUPTED}"])
    assert dols_in(game) == {names[i]: dol_for(numbered_rom(i)) for i in made}


@needs_steps
@pytest.mark.parametrize("mode, step", [
    ("-d", "rename:40"),
    ("-d", "folder:2"),
    ("dialogue", "rename:1"),
    ("dialogue", "folder:1"),
])
def test_an_interrupt_after_the_last_move_ends_the_run_by_the_signal(game, log, mode, step):
    # Every DOL took its name and keeps its line; the run still ends by
    # the signal, so that a shell loop around it stops.
    if mode == "-d":
        arguments, names = numbered_roms(game, 40, numbered_rom)
        out = run_watched(game, log, "-d", "dols", *arguments, interrupt=step)
        assert dols_in(game) == {name: dol_for(numbered_rom(i)) for i, name in enumerate(names)}
        assert out.lines[:41] == [BANNER, *created(names)]
    else:
        out = run_watched(game, log, "game.sms", stdin=b"game.dol\n", interrupt=step)
        assert game.files()["game.dol"] == dol_for(ROM)
        assert out.lines[:3] == [BANNER, PROMPT, "game.dol" + CREATED]
    assert out.status == -signal.SIGINT


# ---- A flush or a move that fails


@needs_steps
@pytest.mark.parametrize("args, step", [
    ([], "file:3"),
    ([], "rename:3"),
    # -n moves with renameat2 or linkat, neither replacing.
    (["-n"], "rename:3"),
], ids=["flush", "move", "move-keeping"])
def test_a_dol_whose_flush_or_move_fails_alone_is_not_written(game, log, args, step):
    arguments, names = numbered_roms(game, 5, numbered_rom)
    (game.path / "dols").mkdir()
    # An old DOL under the failing name, which stays; under -n, where it
    # would be kept, one after it.
    old = 4 if args else 2
    game.write(f"dols/{names[old]}", old_dol(old))
    out = run_watched(game, log, *args, "-d", "dols", *arguments, fail=step)
    assert (out.status, out.lines) == (1, [
        BANNER, *created(names[:2]),
        f"{arguments[2]}: {WRITE_FAILED}", f"{arguments[2]}: {IO_ERROR}",
        *created(names[3:4]),
        *([f"dols{SEP}{names[4]} exists and was kept.",
           "3 of 5 DOLs were created, 1 existed and were kept."] if args else
          [*created(names[4:]), summary(4, 5)]),
    ])
    expected = {name: dol_for(numbered_rom(i)) for i, name in enumerate(names) if i != 2}
    expected[names[old]] = old_dol(old)
    assert dols_in(game) == expected


@needs_steps
def test_a_folder_whose_flush_fails_reports_its_chunk_not_written(game, log):
    # The DOLs took their names, which may not last: none is reported as
    # created. They stay, whole, with no temporary file.
    arguments, names = numbered_roms(game, 3, numbered_rom)
    out = run_watched(game, log, "-d", "dols", *arguments, fail="folder:1")
    assert (out.status, out.lines) == (1, [
        BANNER,
        *(line for argument in arguments
          for line in (f"{argument}: {WRITE_FAILED}", f"{argument}: {IO_ERROR}")),
        summary(0, 3),
    ])
    assert dols_in(game) == {name: dol_for(numbered_rom(i)) for i, name in enumerate(names)}


# ---- Three chunks, on every platform


def test_three_chunks_make_every_dol_in_order(game):
    arguments, names = numbered_roms(game, 70, numbered_rom)
    out = game.run("-d", "dols", *arguments)
    assert (out.status, out.lines) == (0, [BANNER, *created(names), summary(70, 70)])
    assert dols_in(game) == {name: dol_for(numbered_rom(i)) for i, name in enumerate(names)}
