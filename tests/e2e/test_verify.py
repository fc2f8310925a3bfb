"""--verify reads back the DOLs that -o or -d wrote and compares each, byte
for byte, with what its ROM and the template make, writing nothing.
--read-back does the same in a writing run, a chunk of DOLs at a time, once
the chunk is committed. A counterfeit card, whose writes past its real size
wrap onto earlier files, shows what each of them catches."""

import glob
import gzip
import io
import os
import random
import shlex
import signal
import subprocess
import time
import zipfile

import pytest

from conftest import (
    ARCHIVE_NO_ROM, BANNER, CARDS, COMMAND, CREATED, DOL, HELP, IS_A_FOLDER, NOBODY, NOT_FOUND,
    OLD, OUTPUT_IS_INPUT, PERMISSION_DENIED, PREFIX, PROMPT, ROM, ROM_AREA_MAX, ROM_AREA_MIN,
    ROM_TRUNCATED, ROM_UNREADABLE, SEP, SUFFIX, TEMPLATE, WINDOWS, RomPipe, Scratch, blank_card,
    decode_lines, dol_for, dols_in, environment, mounted, needs_fd_paths, needs_hold_open,
    needs_posix, needs_signals, needs_symlinks, not_a_rom, not_roms, numbered_rom, numbered_roms,
    reason, summary, tree, windows_only, wrapping_card, written_earlier,
)

MIB = 1 << 20

# ---- Lines of a verify


def matches(dol, rom):
    return f"{dol} matches {rom}."


def differs(dol, rom, at):
    return f"{dol} differs from what {rom} makes, from byte {at:,}."


def matched(count, roms, *clauses, apart=0):
    """The summary of a verify of `roms` ROMs of which `count` match and
    `apart` have no DOL of their own (the run refused its name to them)."""
    rest = roms - count - apart
    if apart:
        clauses += (f"{apart} ROM makes no DOL of its own" if apart == 1
                    else f"{apart} ROMs make no DOL of their own",)
    line = f"{count} of {roms} DOLs match" + "".join(", " + c for c in clauses)
    if rest:
        line += f"; {rest} {'does' if rest == 1 else 'do'} not"
    return line + "."


READ_AGAIN_NEEDS_FILE = ("--read-back reads the ROM again, which a pipe can not give. Name the "
                         "ROM's file, or leave --read-back out.")


# ---- A set of ROMs as a user's folder holds them


def zip_holding(*entries):
    """A ZIP of (name, data) entries, the same bytes whenever it is made."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(zipfile.ZipInfo(name, date_time=(2000, 1, 1, 0, 0, 0)), data,
                             compress_type=zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


# Over 4 MiB, so that only its first 4 MiB go into the DOL; random, so
# that a byte read from the wrong place shows.
BIG = random.Random(7).randbytes(ROM_AREA_MAX + 4096)
# Two ROMs of one length that differ from their first byte on.
ALEX = b"\x01" + ROM
COLUMNS = b"\x02" + ROM
# Exactly the smallest ROM area: no fill.
DUX = random.Random(8).randbytes(ROM_AREA_MIN)
README = b"Copy the DOLs onto the card, then start them from the loader.\n"
SMALL_DOL = len(dol_for(ALEX))
BIG_DOL = len(dol_for(BIG))

# What each ROM of the set is called, as given, what it holds, and its DOL.
SET = {
    "alex": ("roms/Alex Kidd (USA).sms", ALEX, "Alex Kidd (USA).dol"),
    "big": ("roms/Big Game (World).gg", BIG, "Big Game (World).dol"),
    "columns": ("roms/Columns (Japan).zip", COLUMNS, "Columns (Japan).dol"),
    "dux": ("roms/Dynamite Dux (Europe).sms.gz", DUX, "Dynamite Dux (Europe).dol"),
}


def a_set(folder, readme=True):
    """The template and roms/ in `folder`: a small ROM, one over 4 MiB, one
    in a ZIP, one gzipped and, with `readme`, a readme among them. Returns
    the arguments of a -d run, in name order, as roms/* gives them."""
    folder.write("vostrel.bin", TEMPLATE)
    (folder.path / "roms").mkdir()
    for rom, data, _ in SET.values():
        if rom.endswith(".zip"):
            data = zip_holding(("Columns (Japan).gg", data))
        elif rom.endswith(".gz"):
            data = gzip.compress(data, mtime=0)
        folder.write(rom, data)
    if readme:
        folder.write("roms/readme.txt", README)
    return sorted(rom for rom, _, _ in SET.values()) + (["roms/readme.txt"] if readme else [])


def dol_of(key):
    return f"dols{SEP}{SET[key][2]}"


def each_rom(owed):
    """The lines of each ROM of the set, in its order: `owed`'s where it
    has them, else the line of a DOL that matches."""
    return [line for key, (rom, _, _) in SET.items()
            for line in owed.get(key, [matches(dol_of(key), rom)])]


def the_set_written(folder):
    """The set's DOLs in dols/, as they must be."""
    (folder.path / "dols").mkdir()
    for _, data, dol in SET.values():
        folder.write(f"dols/{dol}", dol_for(data))


# ---- Ways to damage a DOL


def flipped(*offsets):
    """Flips a bit of each byte at `offsets` (from the end when negative)."""
    def damage(path):
        data = bytearray(path.read_bytes())
        for at in offsets:
            data[at] ^= 0x10
        path.write_bytes(data)
    return damage


def cut(count):
    def damage(path):
        os.truncate(path, max(0, path.stat().st_size - count))
    return damage


def grown(tail):
    def damage(path):
        with open(path, "ab") as f:
            f.write(tail)
    return damage


def grown_by_a_hole(count):
    def damage(path):
        os.truncate(path, path.stat().st_size + count)
    return damage


def both(*damages):
    def damage(path):
        for one in damages:
            one(path)
    return damage


def removed(path):
    path.unlink()


def made_a_folder(path):
    path.unlink()
    path.mkdir()


def made_a_fifo(path):
    path.unlink()
    os.mkfifo(path)


def made_unreadable(path):
    path.chmod(0)


def holds_columns(path):
    path.write_bytes(dol_for(COLUMNS))



# ---- After a good run


def the_set_run_lines(*clauses):
    """The lines of the run that writes the set, after the banner; `clauses`
    go before the summary's own."""
    return [
        dol_of("alex") + CREATED,
        "roms/Big Game (World).gg: " + ROM_TRUNCATED,
        dol_of("big") + CREATED,
        dol_of("columns") + CREATED,
        dol_of("dux") + CREATED,
        not_a_rom("roms/readme.txt"),
        summary(4, 4, *clauses, "1 file was not a ROM"),
    ]


def test_verify_after_a_run_finds_every_dol_matching_and_writes_nothing(scratch):
    arguments = a_set(scratch)
    out = scratch.run("-d", "dols", *arguments)
    assert (out.status, out.lines) == (0, [BANNER, *the_set_run_lines()])
    assert dols_in(scratch) == {dol: dol_for(data) for _, data, dol in SET.values()}
    before = tree(scratch.path)
    out = scratch.run("--verify", "-d", "dols", *arguments)
    # No warning of the long ROM: the DOL was made of it, warned of or not.
    assert (out.status, out.lines) == (0, [
        BANNER,
        matches(dol_of("alex"), "roms/Alex Kidd (USA).sms"),
        matches(dol_of("big"), "roms/Big Game (World).gg"),
        matches(dol_of("columns"), "roms/Columns (Japan).zip"),
        matches(dol_of("dux"), "roms/Dynamite Dux (Europe).sms.gz"),
        not_a_rom("roms/readme.txt"),
        matched(4, 4, "1 file is not a ROM"),
    ])
    assert tree(scratch.path) == before


def test_verify_keeps_the_rules_of_the_run_that_wrote_the_dols(scratch):
    """What the writing run refused, or counted apart, gets the same line:
    a file that is no ROM, the template among the ROMs, a folder, an
    archive of two ROMs, and a second ROM whose DOL's name the first took.
    That name's DOL is compared with the first ROM's; a ROM gone since
    fails."""
    scratch.write("vostrel.bin", TEMPLATE)
    (scratch.path / "roms" / "extras").mkdir(parents=True)
    scratch.write("roms/Game.sms", ALEX)
    scratch.write("roms/Game.gg", COLUMNS)
    scratch.write("roms/Gone.sms", BIG[:70000])
    scratch.write("roms/Other.sms", ROM)
    scratch.write("roms/readme.txt", README)
    scratch.write("roms/Pair.zip", zip_holding(("a.sms", ALEX), ("b.sms", COLUMNS)))
    arguments = ["roms/Game.sms", "vostrel.bin", "roms/readme.txt", "roms/extras", "roms/Game.gg",
                 "roms/Gone.sms", "roms/Pair.zip", "roms/Other.sms"]
    refusals = [
        "vostrel.bin is the template, not a ROM. The DOL can not be created.",
        not_a_rom("roms/readme.txt"),
        "roms/extras: " + ROM_UNREADABLE,
        "roms/extras: " + IS_A_FOLDER,
        "roms/Game.gg: " + written_earlier(f"dols{SEP}Game.dol"),
    ]
    no_single_rom = "roms/Pair.zip: " + ARCHIVE_NO_ROM
    out = scratch.run("-d", "dols", *arguments)
    assert (out.status, out.lines) == (1, [
        BANNER, f"dols{SEP}Game.dol" + CREATED, *refusals, f"dols{SEP}Gone.dol" + CREATED,
        no_single_rom, f"dols{SEP}Other.dol" + CREATED,
        summary(3, 4, not_roms(2), "1 folder was not a ROM",
                "1 archive held no ROM this program can read")])
    (scratch.path / "roms/Gone.sms").unlink()
    before = tree(scratch.path)
    out = scratch.run("--verify", "-d", "dols", *arguments)
    assert (out.status, out.lines) == (1, [
        BANNER,
        matches(f"dols{SEP}Game.dol", "roms/Game.sms"),
        *refusals,
        "roms/Gone.sms: " + ROM_UNREADABLE,
        "roms/Gone.sms: " + NOT_FOUND,
        no_single_rom,
        matches(f"dols{SEP}Other.dol", "roms/Other.sms"),
        matched(2, 4, "2 files are not ROMs", "1 folder is not a ROM",
                "1 archive holds no ROM this program can read", apart=1),
    ])
    assert tree(scratch.path) == before


@pytest.mark.parametrize("damage, status, line", [
    (None, 0, "{dol} matches {rom}."),
    (flipped(-1), 1, "{dol} differs from what {rom} makes, from byte 525,082."),
], ids=["good", "flipped"])
def test_verify_of_a_set_of_one_rom_has_no_summary(game, damage, status, line):
    (game.path / "dols").mkdir()
    game.write("dols/game.dol", DOL)
    if damage:
        damage(game.path / "dols/game.dol")
    out = game.run("--verify", "-d", "dols", "game.sms")
    assert (out.status, out.lines) == (status, [
        BANNER, line.format(dol=f"dols{SEP}game.dol", rom="game.sms")])


def test_verify_of_a_folder_that_is_not_there_finds_every_dol_missing(scratch):
    arguments = a_set(scratch, readme=False)
    before = tree(scratch.path)
    out = scratch.run("--verify", "-d", "dols", *arguments)
    assert (out.status, out.lines) == (1, [
        BANNER, *(f"{dol_of(key)} is missing." for key in SET), matched(0, 4)])
    # Not even the folder is made.
    assert tree(scratch.path) == before


# ---- Damage, one DOL at a time


# Each: the DOL damaged, how, and the lines its verify owes, in which {dol}
# and {rom} are its names, {size} its intact size and {last} its last byte.
DAMAGE = {
    "first-byte": ("alex", flipped(0), ["{dol} differs from what {rom} makes, from byte 0."]),
    "a-mebibyte-in": ("big", flipped(1_048_580),
                      ["{dol} differs from what {rom} makes, from byte 1,048,580."]),
    # Either side of the ends of the output's buffers and of the reads of
    # the DOL, where a streaming compare loses its place.
    "end-of-a-buffer": ("big", flipped(262_143),
                        ["{dol} differs from what {rom} makes, from byte 262,143."]),
    "start-of-a-buffer": ("big", flipped(262_144),
                          ["{dol} differs from what {rom} makes, from byte 262,144."]),
    "end-of-a-read": ("big", flipped(1_048_575),
                      ["{dol} differs from what {rom} makes, from byte 1,048,575."]),
    "start-of-a-read": ("big", flipped(1_048_576),
                        ["{dol} differs from what {rom} makes, from byte 1,048,576."]),
    "last-byte": ("big", flipped(-1), ["{dol} differs from what {rom} makes, from byte {last:,}."]),
    # Where the ROM ends and the fill starts, where the fill ends and the
    # suffix starts, and where a ROM of the smallest area meets the suffix.
    "first-fill-byte": ("alex", flipped(len(PREFIX) + len(ALEX)), [
        f"{{dol}} differs from what {{rom}} makes, from byte {len(PREFIX) + len(ALEX):,}."]),
    "first-suffix-byte": ("alex", flipped(len(PREFIX) + ROM_AREA_MIN), [
        f"{{dol}} differs from what {{rom}} makes, from byte {len(PREFIX) + ROM_AREA_MIN:,}."]),
    "last-rom-byte": ("dux", flipped(len(PREFIX) + ROM_AREA_MIN - 1), [
        f"{{dol}} differs from what {{rom}} makes, from byte {len(PREFIX) + ROM_AREA_MIN - 1:,}."]),
    "suffix-after-the-rom": ("dux", flipped(len(PREFIX) + ROM_AREA_MIN), [
        f"{{dol}} differs from what {{rom}} makes, from byte {len(PREFIX) + ROM_AREA_MIN:,}."]),
    # Only the first byte after the template's prefix tells them apart.
    "another-roms-dol": ("alex", holds_columns,
                         [f"{{dol}} differs from what {{rom}} makes, from byte {len(PREFIX):,}."]),
    "one-byte-short": ("big", cut(1), ["{dol} is 1 byte shorter than what {rom} makes."]),
    "a-page-short": ("big", cut(4096), ["{dol} is 4,096 bytes shorter than what {rom} makes."]),
    "empty": ("alex", cut(SMALL_DOL), ["{dol} is {size:,} bytes shorter than what {rom} makes."]),
    # What differs is told before what is missing at the end.
    "short-and-changed": ("alex", both(cut(100), flipped(10)),
                          ["{dol} differs from what {rom} makes, from byte 10."]),
    "one-byte-long": ("columns", grown(b"\x00"), ["{dol} is 1 byte longer than what {rom} makes."]),
    "long": ("big", grown(bytes(1_000_000)),
             ["{dol} is 1,000,000 bytes longer than what {rom} makes."]),
    # Past 4 GiB, and told without reading to the end.
    "gigabytes-long": ("alex", grown_by_a_hole(5 << 30),
                       ["{dol} is 5,368,709,120 bytes longer than what {rom} makes."]),
    "long-and-changed": ("columns", both(grown(b"\xff" * 10), flipped(500_000)),
                         ["{dol} differs from what {rom} makes, from byte 500,000."]),
    "cut-at-a-read": ("big", cut(BIG_DOL - MIB),
                      [f"{{dol}} is {BIG_DOL - MIB:,} bytes shorter than what {{rom}} makes."]),
    "without-its-suffix": ("dux", cut(len(SUFFIX)),
                           [f"{{dol}} is {len(SUFFIX)} bytes shorter than what {{rom}} makes."]),
    "missing": ("alex", removed, ["{dol} is missing."]),
    "folder": ("columns", made_a_folder, ["{dol} could not be read.", IS_A_FOLDER]),
    # Opened for reading, a FIFO would hold the run until a writer came.
    "fifo": pytest.param("columns", made_a_fifo, ["{dol} is not a regular file."],
                         marks=needs_symlinks),
    # Root reads any file: the run is another user's.
    "unreadable": pytest.param("big", made_unreadable, ["{dol} could not be read.",
                                                        PERMISSION_DENIED], marks=needs_posix),
}


@pytest.mark.parametrize("key, damage, lines", DAMAGE.values(), ids=DAMAGE)
def test_verify_finds_a_damaged_dol_among_good_ones(request, key, damage, lines):
    user = NOBODY if damage is made_unreadable else None
    folder = request.getfixturevalue("shared" if user else "scratch")
    arguments = a_set(folder, readme=False)
    the_set_written(folder)
    damage(folder.path / "dols" / SET[key][2])
    before = tree(folder.path)
    out = folder.run("--verify", "-d", "dols", *arguments, user=user)
    size = len(dol_for(SET[key][1]))
    owed = [line.format(dol=dol_of(key), rom=SET[key][0], size=size, last=size - 1)
            for line in lines]
    assert (out.status, out.lines) == (1, [BANNER, *each_rom({key: owed}), matched(3, 4)])
    assert tree(folder.path) == before


@windows_only
@needs_hold_open
def test_verify_of_a_dol_held_open_elsewhere(scratch):
    # An emulator or a scanner that has the DOL open, sharing nothing.
    arguments = a_set(scratch, readme=False)
    the_set_written(scratch)
    holder = subprocess.Popen([*shlex.split(os.environ["VOSTREL_HOLD_OPEN"]),
                               f"dols\\{SET['big'][2]}"],
                              cwd=scratch.path, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline().strip() == b"ready"
        out = scratch.run("--verify", "-d", "dols", *arguments)
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    assert (out.status, out.lines) == (1, [
        BANNER, *each_rom({"big": [f"{dol_of('big')} could not be read.",
                                   reason("Sharing violation")]}),
        matched(3, 4)])


def test_verify_counts_every_dol_that_does_not_match(scratch):
    arguments = a_set(scratch)
    the_set_written(scratch)
    removed(scratch.path / "dols" / SET["alex"][2])
    cut(4096)(scratch.path / "dols" / SET["big"][2])
    owed = {"alex": [f"{dol_of('alex')} is missing."],
            "big": [f"{dol_of('big')} is 4,096 bytes shorter than what roms/Big Game (World).gg "
                    "makes."]}
    out = scratch.run("--verify", "-d", "dols", *arguments)
    assert (out.status, out.lines) == (1, [
        BANNER, *each_rom(owed), not_a_rom("roms/readme.txt"),
        matched(2, 4, "1 file is not a ROM")])
    flipped(0)(scratch.path / "dols" / SET["columns"][2])
    owed["columns"] = [differs(dol_of("columns"), "roms/Columns (Japan).zip", 0)]
    out = scratch.run("--verify", "-d", "dols", *arguments)
    assert (out.status, out.lines) == (1, [
        BANNER, *each_rom(owed), not_a_rom("roms/readme.txt"),
        matched(1, 4, "1 file is not a ROM")])


# ---- -o FILE


# The ROM as a file, and through a pipe, which a verify reads only once.
SOURCES = {
    "file": ("game.sms", b""),
    "pipe": pytest.param("/dev/stdin", ROM, marks=needs_fd_paths),
    "gzip-pipe": pytest.param("/dev/stdin", gzip.compress(ROM, mtime=0), marks=needs_fd_paths),
}
ONE_DAMAGE = {
    "none": (None, 0, "{dol} matches {rom}."),
    "flipped": (flipped(300_000), 1, "{dol} differs from what {rom} makes, from byte 300,000."),
    "short": (cut(4096), 1, "{dol} is 4,096 bytes shorter than what {rom} makes."),
    "long": (grown(b"\n"), 1, "{dol} is 1 byte longer than what {rom} makes."),
    "missing": (removed, 1, "{dol} is missing."),
}


@pytest.mark.parametrize("damage, status, line", ONE_DAMAGE.values(), ids=ONE_DAMAGE)
@pytest.mark.parametrize("rom, stdin", SOURCES.values(), ids=SOURCES)
def test_verify_of_one_dol(game, rom, stdin, damage, status, line):
    game.write("Game One.dol", DOL)
    if damage:
        damage(game.path / "Game One.dol")
    before = tree(game.path)
    out = game.run("--verify", "-o", "Game One.dol", rom, stdin=stdin)
    assert (out.status, out.lines) == (status, [BANNER, line.format(dol="Game One.dol", rom=rom)])
    assert tree(game.path) == before


@needs_signals
def test_an_interrupted_verify_says_the_dol_was_not_checked(game):
    """An interrupt while the ROM's bytes are awaited: a verify creates
    nothing, so its line says what it did not do, and the run ends by the
    signal."""
    game.write("game.dol", DOL)
    pipe = RomPipe()
    proc = game.start("--verify", "-o", "game.dol", pipe.path, pass_fds=(pipe.read_end,))
    try:
        pipe.started()
        pipe.feed(ROM[:1000]).join(5)
        proc.stdin.close()
        proc.stdin = None
        # The DOL is opened once the ROM's first bytes are in: then the
        # copy waits for the rest.
        deadline = time.monotonic() + 30
        while not any(os.path.realpath(link) == str(game.path / "game.dol")
                      for link in glob.glob(f"/proc/{proc.pid}/fd/*")):
            assert proc.poll() is None and time.monotonic() < deadline
            time.sleep(0.01)
        time.sleep(0.2)
        proc.send_signal(signal.SIGINT)
        stdout, _ = proc.communicate(timeout=30)
    finally:
        pipe.close()
    assert (proc.returncode, decode_lines(stdout)) == (
        -signal.SIGINT, [BANNER, "Interrupted. The DOL was not checked."])
    assert (game.path / "game.dol").read_bytes() == DOL


@pytest.mark.parametrize("args, lines", [
    (["-o", "game.sms", "game.sms"], [OUTPUT_IS_INPUT]),
    (["-o", "vostrel.bin", "game.sms"], [OUTPUT_IS_INPUT]),
    (["-o", "x.dol", "missing.sms"], [ROM_UNREADABLE, NOT_FOUND]),
    (["-o", "folder", "game.sms"], ["folder could not be read.", IS_A_FOLDER]),
    (["-o", "nowhere/x.dol", "game.sms"], ["nowhere/x.dol is missing."]),
], ids=["the-rom", "the-template", "missing-rom", "a-folder", "in-no-folder"])
def test_verify_of_one_dol_that_is_no_dol_of_the_rom(game, args, lines):
    (game.path / "folder").mkdir()
    before = tree(game.path)
    out = game.run("--verify", *args)
    assert (out.status, out.lines) == (1, [BANNER, *lines])
    assert tree(game.path) == before


# ---- Usage errors


@pytest.mark.parametrize("args, line", [
    (["--verify", "game.sms"],
     "--verify needs -o FILE or -d DIR, as the run that wrote the DOLs was given."),
    (["--verify", "--dry-run", "-d", "dols", "game.sms"],
     "--verify and --dry-run can not be used together."),
    (["--dry-run", "-o", "x.dol", "--verify", "game.sms"],
     "--dry-run and --verify can not be used together."),
    (["--read-back", "--verify", "-d", "dols", "game.sms"],
     "--read-back and --verify can not be used together."),
    (["--dry-run", "--read-back", "-o", "x.dol", "game.sms"],
     "--dry-run and --read-back can not be used together."),
    (["--verify", "-o", "x.dol", "game.sms", "game.sms"],
     "-o takes one ROM; -d DIR takes several."),
], ids=["no-output", "dry-run-after", "dry-run-before", "read-back", "dry-run-and-read-back",
        "two-roms-for-o"])
def test_verify_usage_errors_write_nothing(game, args, line):
    game.write("x.dol", DOL)
    before = tree(game.path)
    out = game.run(*args, stdin=b"x.dol\n")
    assert (out.status, out.lines) == (1, [BANNER, line + HELP])
    assert tree(game.path) == before


@pytest.mark.parametrize("option", ["--verify", "--read-back"])
@pytest.mark.parametrize("name", [
    "-", pytest.param("/dev/stdout", marks=needs_posix),
    pytest.param("/dev/fd/1", marks=needs_posix)])
def test_standard_output_can_not_be_read_back(game, option, name):
    # Its lines go to standard error, where they would with the DOL.
    before = tree(game.path)
    proc = subprocess.run([*COMMAND, option, "-o", name, "game.sms"], cwd=game.path,
                          stdin=subprocess.DEVNULL, capture_output=True, env=environment(),
                          timeout=120)
    assert (proc.returncode, proc.stdout, decode_lines(proc.stderr)) == (1, b"", [
        BANNER, f"{option} can not read back standard output. Name a file with -o FILE." + HELP])
    assert tree(game.path) == before


# ---- --read-back where the disk keeps what it was given


def run_twice(tmp_path, prepare, args, stdin=b""):
    """Runs `args` in one folder and, with --read-back, in another, each
    made by `prepare`: both runs' outcomes, and what each left."""
    done = []
    for name, more in (("plain", []), ("read-back", ["--read-back"])):
        folder = Scratch(tmp_path / name)
        folder.path.mkdir()
        prepare(folder)
        out = folder.run(*more, *args, stdin=stdin)
        done.append((out.status, out.lines, folder.files()))
    return done


def the_game(folder):
    folder.write("vostrel.bin", TEMPLATE)
    folder.write("game.sms", ROM)


def the_game_and_an_old_dol(folder):
    the_game(folder)
    folder.write("game.dol", OLD)


def the_set_and_an_old_dol(folder):
    a_set(folder)
    (folder.path / "dols").mkdir()
    folder.write(f"dols/{SET['big'][2]}", OLD)


@pytest.mark.parametrize("prepare, args, stdin, lines", [
    (the_game, ["game.sms"], b"game.dol\n", [PROMPT, "game.dol" + CREATED]),
    (the_game_and_an_old_dol, ["-o", "game.dol", "game.sms"], b"", ["game.dol" + CREATED]),
    (the_game_and_an_old_dol, ["-n", "-o", "game.dol", "game.sms"], b"",
     ["game.dol exists and was kept."]),
    (the_set_and_an_old_dol, ["-d", "dols", *sorted(r for r, _, _ in SET.values()),
                              "roms/readme.txt"], b"",
     the_set_run_lines("1 of them replacing a file that was there")),
], ids=["dialogue", "-o", "-n", "-d"])
def test_read_back_of_dols_the_disk_keeps_says_what_a_plain_run_says(tmp_path, prepare, args,
                                                                     stdin, lines):
    plain, read_back = run_twice(tmp_path, prepare, args, stdin)
    assert plain[:2] == (0, [BANNER, *lines])
    assert read_back == plain


@needs_fd_paths
def test_read_back_refuses_a_piped_rom_before_writing(game):
    before = tree(game.path)
    out = game.run("--read-back", "-o", "game.dol", "/dev/stdin", stdin=ROM)
    assert (out.status, out.lines) == (1, [BANNER, READ_AGAIN_NEEDS_FILE])
    assert tree(game.path) == before


# ---- Cards


@pytest.fixture(params=sorted(CARDS))
def card(request, tmp_path):
    """An empty card of each kind, mounted on a folder to run the tool in."""
    if WINDOWS:
        pytest.skip("a card as the Linux build meets it")
    kind = request.param
    with mounted(kind, blank_card(kind, tmp_path), tmp_path / "card") as folder:
        yield folder


def test_read_back_and_verify_on_a_card_that_ignores_case(card):
    """SONIC.dol is Sonic.dol there: the second ROM's DOL is the first's,
    and both passes compare it with the first ROM. The card keeps what it
    is given: the read-back says what a plain run says."""
    card.write("vostrel.bin", TEMPLATE)
    (card.path / "roms").mkdir()
    card.write("roms/Sonic.sms", ALEX)
    card.write("roms/SONIC.gg", COLUMNS)
    card.write("roms/Other.sms", ROM)
    arguments = ["roms/Sonic.sms", "roms/SONIC.gg", "roms/Other.sms"]
    refused = "roms/SONIC.gg: " + written_earlier("dols/Sonic.dol")
    out = card.run("--read-back", "-d", "dols", *arguments)
    assert (out.status, out.lines) == (1, [
        BANNER, "dols/Sonic.dol" + CREATED, refused, "dols/Other.dol" + CREATED, summary(2, 3)])
    assert dols_in(card) == {"Sonic.dol": dol_for(ALEX), "Other.dol": dol_for(ROM)}
    before = tree(card.path)
    # The card holds every DOL the run could write: the refused ROM is
    # the set's to mend, not the card's.
    out = card.run("--verify", "-d", "dols", *arguments)
    assert (out.status, out.lines) == (0, [
        BANNER, matches("dols/Sonic.dol", "roms/Sonic.sms"), refused,
        matches("dols/Other.dol", "roms/Other.sms"), matched(2, 3, apart=1)])
    assert tree(card.path) == before


@pytest.mark.parametrize("kind", sorted(CARDS))
def test_verify_reads_what_the_card_holds_not_what_the_cache_does(scratch, tmp_path, kind):
    """The card's bytes change under its driver, as a failing card's do:
    exfat-fuse reads the card through the kernel's cache of the loop
    device, fusefat through that of the image, and the DOL's own pages
    dropped leave those in place. The verify drops them too, and finds the
    change with the card still mounted."""
    if WINDOWS:
        pytest.skip("a card as the Linux build meets it")
    image = blank_card(kind, tmp_path)
    game = dol_for(ROM)
    with mounted(kind, image, tmp_path / "card") as card:
        card.write("vostrel.bin", TEMPLATE)
        card.write("game.sms", ROM)
        assert card.run("-o", "game.dol", "game.sms").status == 0
        assert card.run("--verify", "-o", "game.dol", "game.sms").status == 0
        with open(image, "r+b") as held:
            at = held.read().find(game[:65536])
            assert at >= 0
            held.seek(at + 1288)
            held.write(bytes([game[1288] ^ 0x55]))
        out = card.run("--verify", "-o", "game.dol", "game.sms")
    assert (out.status, out.lines) == (1, [BANNER, differs("game.dol", "game.sms", 1288)])


# ---- A counterfeit card


def numbered_set(folder, count):
    """The template and roms/gNN.sms, each a ROM of its own: the arguments."""
    folder.write("vostrel.bin", TEMPLATE)
    return numbered_roms(folder, count, numbered_rom)[0]


def read_from_the_card(path):
    """What the card holds of the file at `path`: read once its pages are
    dropped, so that the bytes come from the card, not from what the run
    wrote."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        blocks = []
        while block := os.read(fd, MIB):
            blocks.append(block)
    finally:
        os.close(fd)
    return b"".join(blocks)


def first_difference(found, meant):
    """Where `found` first differs from `meant`, within the shorter; None
    when they agree that far."""
    found, meant = memoryview(found), memoryview(meant)
    n = min(len(found), len(meant))
    if found[:n] == meant[:n]:
        return None
    same, other = 0, n  # found[:same] agrees, found[:other] does not
    while other - same > 1:
        middle = (same + other) // 2
        if found[:middle] == meant[:middle]:
            same = middle
        else:
            other = middle
    return same


def owed(dol, rom, found, meant):
    """The line a verify owes a DOL that holds `found` where `meant` was made."""
    at = first_difference(found, meant)
    if at is not None:
        return differs(dol, rom, at)
    if len(found) != len(meant):
        gap = abs(len(found) - len(meant))
        way = "shorter" if len(found) < len(meant) else "longer"
        return f"{dol} is {gap:,} {'byte' if gap == 1 else 'bytes'} {way} than what {rom} makes."
    return matches(dol, rom)


def truth(folder, count):
    """The verify line that each of the first `count` numbered DOLs on the
    card in `folder` is owed."""
    return [owed(f"card/g{i:02}.dol", f"roms/g{i:02}.sms",
                 read_from_the_card(folder.path / "card" / f"g{i:02}.dol"), dol_for(numbered_rom(i)))
            for i in range(count)]


# 20 DOLs of half a mebibyte each, one chunk, on a card that stores 8 MiB:
# the last ones wrap onto the data of the earlier ones.
ONE_CHUNK = 20
SMALL_CARD = {"claimed": 32 * MIB, "real": 8 * MIB, "keep": MIB}


def test_verify_on_a_counterfeit_card_finds_the_dols_it_overwrote(scratch):
    arguments = numbered_set(scratch, ONE_CHUNK)
    with wrapping_card(scratch.path, **SMALL_CARD) as card:
        out = scratch.run("-d", "card", *arguments)
        # The card took every byte, and said nothing.
        assert (out.status, out.lines) == (0, [
            BANNER, *(f"card/g{i:02}.dol" + CREATED for i in range(ONE_CHUNK)),
            summary(ONE_CHUNK, ONE_CHUNK)])
        owed_lines = truth(scratch, ONE_CHUNK)
        before = tree(card.path)
        out = scratch.run("--verify", "-d", "card", *arguments)
        assert tree(card.path) == before
    good = sum(" matches " in line for line in owed_lines)
    assert 0 < good < ONE_CHUNK, owed_lines
    assert (out.status, out.lines) == (1, [BANNER, *owed_lines, matched(good, ONE_CHUNK)])


def test_read_back_on_a_counterfeit_card_finds_what_its_chunk_overwrote(scratch):
    arguments = numbered_set(scratch, ONE_CHUNK)
    with wrapping_card(scratch.path, **SMALL_CARD):
        out = scratch.run("--read-back", "-d", "card", *arguments)
        owed_lines = truth(scratch, ONE_CHUNK)
    good = sum(" matches " in line for line in owed_lines)
    assert 0 < good < ONE_CHUNK, owed_lines
    # A DOL that reads back as written keeps its line.
    lines = [f"card/g{i:02}.dol" + CREATED if " matches " in line else line
             for i, line in enumerate(owed_lines)]
    assert (out.status, out.lines) == (1, [BANNER, *lines, summary(good, ONE_CHUNK)])


def test_read_back_misses_what_a_later_chunk_overwrote(scratch):
    """A chunk is read back once it is committed: the 32 DOLs of the first
    fit the card, and read back whole; the second's 4 wrap onto them, and
    are whole themselves. The run's first DOL, read again after the later
    chunk, lies in the part the wrap spares. Only a verify after the run
    finds it."""
    count = 36
    arguments = numbered_set(scratch, count)
    with wrapping_card(scratch.path, claimed=64 * MIB, real=17 * MIB, keep=MIB):
        out = scratch.run("--read-back", "-d", "card", *arguments)
        assert (out.status, out.lines) == (0, [
            BANNER, *(f"card/g{i:02}.dol" + CREATED for i in range(count)),
            summary(count, count)])
        owed_lines = truth(scratch, count)
        verified = scratch.run("--verify", "-d", "card", *arguments)
    lost = [i for i, line in enumerate(owed_lines) if " matches " not in line]
    assert lost and max(lost) < 32, owed_lines
    assert (verified.status, verified.lines) == (1, [
        BANNER, *owed_lines, matched(count - len(lost), count)])


def test_read_back_finds_the_first_dol_overwritten_by_a_later_chunk(scratch):
    """As above, on a card whose wrap spares only its tables: the second
    chunk's writes land on the first DOL, which is read back once more
    after that chunk, and its line comes then, before the chunk's own."""
    count = 36
    arguments = numbered_set(scratch, count)
    # Where a 64 MiB FAT16 made by mkfs.vfat keeps its first cluster.
    tables = 149_504
    with wrapping_card(scratch.path, claimed=64 * MIB, real=17 * MIB, keep=tables):
        out = scratch.run("--read-back", "-d", "card", *arguments)
        owed_lines = truth(scratch, count)
    assert " matches " not in owed_lines[0], owed_lines
    assert (out.status, out.lines) == (1, [
        BANNER, *(f"card/g{i:02}.dol" + CREATED for i in range(32)),
        owed_lines[0],
        "That DOL was written earlier in this run, and read back well then: something has "
        "overwritten it since, as a card that holds less than it reports does.",
        *(f"card/g{i:02}.dol" + CREATED for i in range(32, count)),
        summary(count - 1, count)])
