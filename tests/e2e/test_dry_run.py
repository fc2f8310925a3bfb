"""--dry-run: in every mode that writes, the lines of the run it stands for,
in the conditional, and whether its DOLs would fit, with nothing written.
Each dry run here is checked against the real run with the same
arguments, and against the folders it leaves as they were."""

import io
import os
import re
import stat
import subprocess
import zipfile
from pathlib import Path

import pytest

from conftest import (
    APPLE_DOUBLE, ARCHIVE_NO_ROM, BANNER, CARDS, COMMAND, CREATED, DATA_ERROR, DOL, FOLDER_FAILED,
    FROM_A_BROKEN_TEMPLATE, IS_A_FOLDER, NOBODY, NOT_FOUND, NOT_WRITABLE, OLD, OUTPUT_IS_INPUT,
    PATH_NOT_FOUND, PERMISSION_DENIED, PREFIX, PROMPT, ROM, ROM_AREA_MAX, ROM_AREA_MIN, ROM_EMPTY,
    ROM_TRUNCATED, ROM_UNREADABLE, SEP, SUFFIX, TEMPLATE, UNDER_A_FILE, WINDOWS, WRITE_FAILED,
    WRITTEN_TO_STANDARD_OUTPUT, CODE, CODE_BYTES, blank_card, decode_lines, dol_for,
    dol_header, header, mounted, needs_posix, not_a_rom, numbered_rom, reason, split_dol, tree,
    windows_only, written_earlier,
)

WOULD_WRITE_TO_STANDARD_OUTPUT = "The DOL would be written to standard output."
KEPT = " exists and was kept."
TO_TERMINAL = ("The DOL would be written to the terminal. Redirect standard output, or name a "
               "file with -o FILE.")
THEY_WOULD_NOT_FIT = "They would not fit."
IT_WOULD_NOT_FIT = "It would not fit."
IT_WOULD_NOT_FIT_BESIDE = "It would not fit: it is written whole before the file it replaces goes."

# The start of the "._Game.sms" file that macOS writes beside "Game.sms".
APPLE_DOUBLE_BYTES = b"\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        \x00\x02" + bytes(60)
PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489")
README = b"Sega Master System collection\r\nSee the scans for the manuals.\r\n"
BIG = (bytes(range(251)) * (ROM_AREA_MAX // 251 + 1))[:ROM_AREA_MAX + 10]


def zip_of(*entries):
    """A ZIP of `entries`, (name, bytes) each."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


# ---- What a dry run's lines say the run would print


def as_the_run_says(line, folder):
    """The real run's line for a dry run's `line` about a DOL in `folder`
    (as the tool shows it, with its separator), and what the dry run said
    of it: ("new" | "replacing" | "kept", ROM, DOL). Other lines stand as
    they are, with None."""
    written = re.fullmatch(rf"(.+) would be written to ({re.escape(folder)}.+?)"
                           r"(, replacing the file that is there)?\.", line)
    if written:
        rom, dol, replacing = written.groups()
        return dol + CREATED, ("replacing" if replacing else "new", rom, dol)
    kept = re.fullmatch(rf"(.+?): ({re.escape(folder)}.+) exists and would be kept\.", line)
    if kept:
        return kept[2] + KEPT, ("kept", kept[1], kept[2])
    return line, None


# Each clause of a dry run's summary, and the real run's for it.
SUMMARY_CLAUSES = {
    "of them replacing files": "of them replacing files that were there",
    "of them replacing a file": "of them replacing a file that was there",
    "exist and would be kept": "existed and were kept",
    "exists and would be kept": "existed and were kept",
    "files are not ROMs": "files were not ROMs",
    "file is not a ROM": "file was not a ROM",
    "folders are not ROMs": "folders were not ROMs",
    "folder is not a ROM": "folder was not a ROM",
    "archives hold no ROM this program can read": "archives held no ROM this program can read",
    "archive holds no ROM this program can read": "archive held no ROM this program can read",
}


def as_the_runs_summary(line):
    """The real run's summary for a dry run's, having checked that the ROMs
    it says would not make a DOL are those neither created nor kept."""
    said = re.fullmatch(r"(\d+) of (\d+) DOLs would be created((?:, [^;]+?)*)"
                        r"(?:; (\d+) would not)?\.", line)
    assert said, f"not a dry run's summary: {line!r}"
    made, given, clauses, rest = said.groups()
    real, kept = [], 0
    for clause in filter(None, clauses.split(", ")):
        if clause == FROM_A_BROKEN_TEMPLATE:
            real.append(clause)
            continue
        count, phrase = clause.split(" ", 1)
        real.append(f"{count} {SUMMARY_CLAUSES[phrase]}")
        kept += int(count) if "kept" in phrase else 0
    missing = int(given) - int(made) - kept
    assert int(rest or 0) == missing, line
    return f"{made} of {given} DOLs were created" + "".join(", " + c for c in real) + "."


def matches_the_run(dry, real, folder, several):
    """Checks a dry run's lines against the real run's, line for line, and
    their statuses; returns what the dry run said of each DOL and its
    space line (None when it has none)."""
    lines = list(dry.lines)
    space = lines.pop() if lines[-1].startswith(("They need ", "It needs ")) else None
    said = [as_the_run_says(line, folder) for line in lines]
    expected = [line for line, _ in said]
    if several:
        expected[-1] = as_the_runs_summary(lines[-1])
    assert expected == real.lines
    assert dry.status == real.status
    return [dol for _, dol in said if dol], space


# ---- The room a dry run says its DOLs need

UNITS = ["KiB", "MiB", "GiB", "TiB", "PiB", "EiB"]


def size_figure(size):
    """A size as a person reads it: bytes below a KiB, else in tenths,
    rounded half up, of the first unit that keeps it under 1024.0."""
    if size < 1024:
        return f"{size:,} byte" + ("" if size == 1 else "s")
    for power, unit in enumerate(UNITS, 1):
        scale = 1024 ** power
        tenths = (size * 20 + scale) // (2 * scale)
        if tenths < 10240 or unit == UNITS[-1]:
            return f"{tenths // 10}.{tenths % 10} {unit}"
    raise AssertionError("not reached")


def figure_range(figure):
    """The sizes, in bytes, that `figure` (as size_figure writes it) stands for."""
    number, unit = figure.split(" ")
    if unit.startswith("byte"):
        return int(number.replace(",", "")), int(number.replace(",", ""))
    scale = 1024 ** (UNITS.index(unit) + 1)
    tenths = int(number.replace(".", ""))
    return (tenths * 2 - 1) * scale // 20, (tenths * 2 + 1) * scale // 20


def room(size, cluster):
    return -(-size // cluster) * cluster


def free_room(path):
    """What the file system of `path` (a folder that is there) still lets
    the user fill, and its unit of room."""
    space = os.statvfs(path)
    return space.f_bavail * space.f_frsize, space.f_frsize


def nearest_folder(path):
    while not path.is_dir():
        path = path.parent
    return path


def space_line(count, need, freed, free):
    """The space line of `count` DOLs that need `need` bytes and replace
    files of `freed`, on a file system with `free` (a figure)."""
    line = ("It needs " if count == 1 else "They need ") + size_figure(need)
    if freed:
        line += (", and the file it replaces frees " if count == 1
                 else ", and the files they replace free ") + size_figure(freed)
    return line + f"; the folder's file system has {free} free."


def check_space_line(line, count, need, freed, free_around):
    """Checks the space line of a run on a file system whose free room was
    `free_around` (before, after) the run: the figures of what they need
    exactly, the free one near what was there. Other programs write to
    the machine's disk meanwhile; a card's room, which stays put, is
    checked exactly elsewhere."""
    said = re.fullmatch(r"(.*); the folder's file system has (.+) free\.", line)
    assert said, line
    assert said[1] == space_line(count, need, freed, "").split(";")[0]
    low, high = figure_range(said[2])
    slack = max(free_around) // 20
    assert low <= max(free_around) + slack and min(free_around) - slack <= high, (
        said[2], free_around)


# ---- What is on the disk


def dry_run(folder, *args, where=None, **run_options):
    """Runs the tool with --dry-run and `args` in `folder`, and checks that
    nothing under it changed; `where` is the folder the DOLs would go to.
    Returns the outcome, and the file system's free room before and after."""
    before = tree(folder.path)
    where = nearest_folder(folder.path / (where or "."))
    free_before, _ = free_room(where)
    out = folder.run("--dry-run", *args, **run_options)
    free_after, _ = free_room(where)
    assert tree(folder.path) == before
    return out, (free_before, free_after)


# ---- A set as it comes, onto a folder and onto a card

# Names as sets spell them, with what shells and cmd take for syntax, and
# what comes with them: macOS metadata, a folder, a ZIP of one ROM and one
# of two, two ROMs of one DOL's name, one over 4 MiB, an empty one, a
# readme, cover art and the template itself, as `vostrel -d card *` gives
# them. Each: its name, and its bytes (None: a folder).
SET = [
    ("-Zillion- (Europe).sms", numbered_rom(1)),
    ("._Sonic The Hedgehog (USA, Europe).sms", APPLE_DOUBLE_BYTES),
    ("ALEX KIDD & CO (USA).gg", numbered_rom(2)),
    ("Alex Kidd & Co (USA).sms", numbered_rom(3)),
    ("Astérix (Europe) (En,Fr,De,Es,It,Nl).sms", numbered_rom(4)),
    ("Blank.sms", b""),
    ("Columns (USA, Europe)!.gg", numbered_rom(5)),
    ("Dr. Robotnik's Mean Bean Machine (USA, Europe).gg", numbered_rom(6)),
    ("Extras", None),
    ("Ninja Gaiden (Europe).zip", zip_of(("Ninja Gaiden (Europe).sms", numbered_rom(7)))),
    ("Puyo Puyo 100% ^Taikenban^ (ぷよぷよ) (Japan).gg", numbered_rom(8)),
    ("Sonic.sms", numbered_rom(9)),
    ("Sonic.gg", numbered_rom(10)),
    ("Sega Classics (2 in 1).zip", zip_of(("Columns.gg", numbered_rom(11)),
                                          ("Shinobi.sms", numbered_rom(12)))),
    ("Ys - The Vanished Omens (Big) [!].sms", BIG),
    ("cover.png", PNG),
    ("readme.txt", README),
    ("vostrel.bin", TEMPLATE),
]
# The ROM in the ZIP.
HELD = {"Ninja Gaiden (Europe).zip": numbered_rom(7)}


def the_set(here, ascii_only=False):
    """The set in `here`, beside its template; the names, in order. A FAT
    card through fusefat holds no name beyond ASCII."""
    names = []
    for name, data in SET:
        if ascii_only and not name.isascii():
            continue
        if data is None:
            (here.path / name).mkdir()
        else:
            here.write(name, data)
        names.append(name)
    return names


def shown_in(folder):
    """How the tool joins `folder` to a DOL's name."""
    return folder + ("/" if "/" in folder else SEP)


def fill_by_an_earlier_run(here, folder, names):
    """`folder` as an earlier run left it, with half of the set's DOLs, an
    old file under one more DOL's name and a file of the user's."""
    here.run("-d", folder, "--", *names[::2])
    here.write(f"{folder}/Columns (USA, Europe)!.dol", OLD)
    here.write(f"{folder}/notes.txt", OLD)


def check_a_set(here, folder, names, *options, ignores_case=WINDOWS):
    """A dry run of the set into `folder`, then the real run: the same
    lines and status, every DOL the dry run names made of its ROM, and the
    room it said they need. `ignores_case`: whether the folder does."""
    shown = shown_in(folder)
    args = [*options, "-d", folder, "--", *names]
    before = tree(here.path)
    dry, free_around = dry_run(here, *args, where=folder)
    # What each kind of file the set holds gets.
    body = set(dry.lines)
    assert {
        "._Sonic The Hedgehog (USA, Europe).sms: " + APPLE_DOUBLE,
        "Extras: " + ROM_UNREADABLE, "Extras: " + IS_A_FOLDER,
        "Sega Classics (2 in 1).zip: " + ARCHIVE_NO_ROM,
        "Sonic.gg: " + written_earlier(shown + "Sonic.dol"),
        not_a_rom("cover.png", "is a PNG image"), not_a_rom("readme.txt"),
        not_a_rom("vostrel.bin", "is the template"),
    } <= body
    real = here.run(*args)
    dols, space = matches_the_run(dry, real, shown, several=True)

    def spelling(name):
        return name.casefold() if ignores_case else name

    # What the dry run said of each DOL is what was there.
    existed = {spelling(name) for name, entry in before.items() if stat.S_ISREG(entry[0])}
    for what, rom, dol in dols:
        there = spelling(dol.replace(SEP, "/")) in existed
        assert (what != "new") == there, (what, dol)
    for rom, warning in [("Ys - The Vanished Omens (Big) [!].sms", ROM_TRUNCATED),
                         ("Blank.sms", ROM_EMPTY)]:
        written = [i for i, line in enumerate(dry.lines)
                   if line.startswith(rom + " would be written to ")]
        if written:
            assert dry.lines[written[0] - 1] == f"{rom}: {warning}"
    # Each DOL named is the one its ROM makes, and nothing else is new.
    made = [(rom, dol.replace(SEP, "/")) for what, rom, dol in dols if what != "kept"]
    after = tree(here.path)
    data = dict(SET)
    for rom, dol in made:
        assert after[dol][3] == dol_for(HELD.get(rom, data[rom])), dol
    assert {name for name in after if name not in before} <= {
        *(dol for _, dol in made), folder, *(str(up) for up in Path(folder).parents)}
    assert not [name for name in after if name.endswith(".tmp")]
    # The room they take, each a whole number of the file system's units.
    _, cluster = free_room(nearest_folder(here.path / folder))
    if not made:
        assert space is None
        return dry
    need = sum(room(after[dol][1], cluster) for _, dol in made)
    # The folders the run made take their room too.
    need += sum(room(os.stat(here.path / name).st_size, cluster)
                for name, entry in after.items() if stat.S_ISDIR(entry[0]) and name not in before)
    freed = sum(room(before[dol][1], cluster) for _, dol in made if dol in before)
    check_space_line(space, len(made), need, freed, free_around)
    return dry


# Where the set goes: the -d folder, how an earlier run left it, and -n.
DESTINATIONS = [
    pytest.param("cards", None, [], id="new-folder"),
    pytest.param("SD/cards/2027", None, [], id="new-folders"),
    pytest.param("cards", "empty", [], id="empty-folder"),
    pytest.param("cards", "earlier", [], id="earlier-run"),
    pytest.param("cards", "earlier", ["-n"], id="earlier-run-kept"),
]


@pytest.mark.parametrize("folder, state, options", DESTINATIONS)
def test_a_set_says_what_its_run_does(scratch, folder, state, options):
    names = the_set(scratch)
    if state == "empty":
        (scratch.path / folder).mkdir()
    elif state == "earlier":
        fill_by_an_earlier_run(scratch, folder, names)
    dry = check_a_set(scratch, folder, names, *options)
    # Two names that are one ignoring case are two DOLs only where names
    # keep their case.
    collided = "Alex Kidd & Co (USA).sms: " + written_earlier(
        shown_in(folder) + "ALEX KIDD & CO (USA).dol")
    assert (collided in dry.lines) == WINDOWS


@pytest.fixture(params=sorted(CARDS))
def card_kind(request):
    return request.param


@pytest.fixture
def card(scratch, card_kind, tmp_path_factory):
    """An empty card of each kind, mounted on the scratch folder's card/,
    its image elsewhere: the ROMs and the template stay beside it."""
    if WINDOWS:
        pytest.skip("a FUSE file system, mounted by the Linux suite")
    image = blank_card(card_kind, tmp_path_factory.mktemp("image"))
    with mounted(card_kind, image, scratch.path / "card") as folder:
        yield folder


@pytest.mark.parametrize("state", [None, "earlier"], ids=["new-folder", "earlier-run"])
def test_a_set_onto_a_card_says_what_its_run_does(scratch, card, card_kind, state):
    """On a card, which ignores case, two ROMs whose names differ in case
    only have one DOL."""
    names = the_set(scratch, ascii_only=card_kind == "fat")
    if state == "earlier":
        fill_by_an_earlier_run(scratch, "card/dols", names)
    dry = check_a_set(scratch, "card/dols", names, ignores_case=True)
    assert "Alex Kidd & Co (USA).sms: " + written_earlier(
        "card/dols/ALEX KIDD & CO (USA).dol") in dry.lines


@pytest.mark.parametrize("card_kind", ["fat"])
@pytest.mark.xfail(strict=True, reason="fusefat refuses to make a name beyond ASCII, with EPERM; "
                   "the dry run says the DOL would be written")
def test_a_name_beyond_ascii_on_a_fusefat_card(scratch, card):
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("Astérix.sms", ROM)
    scratch.write("Columns.gg", ROM)
    args = ["-d", "card/dols", "Astérix.sms", "Columns.gg"]
    dry, _ = dry_run(scratch, *args, where="card/dols")
    matches_the_run(dry, scratch.run(*args), "card/dols/", several=True)


# ---- The room, and a set that would not fit


def leave_room(card, room_left):
    """Fills the card with one file, leaving `room_left` bytes free, or
    about that: a FAT driver may take a unit more."""
    free, _ = free_room(card.path)
    with open(card.path / "filler", "wb") as filler:
        filler.write(bytes(free - room_left))


@pytest.mark.parametrize("mode, over", [
    ("-o", False), ("-o", True), ("-d", False), ("-d", True),
], ids=["-o-just-fits", "-o-one-byte-over", "-d-just-fits", "-d-one-byte-over"])
def test_the_room_on_a_card_decides_whether_it_would_fit(scratch, card, mode, over):
    """The DOLs take whole units of the card's room, less those of the file
    they replace, which goes only once the DOL is written whole beside it:
    with -o the DOL needs its whole room, with -d the first DOL's commit
    frees the old file's for the next. A ROM sized so that they take all
    the room there is fits, one byte more does not, and the real run
    agrees."""
    scratch.write("vostrel.bin", TEMPLATE)
    (card.path / "dols").mkdir()
    leave_room(card, 3 << 20)
    # One DOL of the smallest ROM area, over a small old file...
    card.write("dols/a.dol", OLD)
    free, cluster = free_room(card.path)
    freed = room(len(OLD), cluster)
    first = room(len(DOL), cluster) if mode == "-d" else 0
    # ... and one that takes the rest, and a byte more.
    left = free + freed - first if mode == "-d" else free
    scratch.write("a.sms", ROM)
    scratch.write("b.sms", bytes(left - len(PREFIX) - len(SUFFIX) + over))
    assert ROM_AREA_MIN < left - len(PREFIX) - len(SUFFIX) < ROM_AREA_MAX
    args = (["-o", "card/dols/a.dol", "b.sms"] if mode == "-o"
            else ["-d", "card/dols", "a.sms", "b.sms"])
    need = first + room(left + over, cluster)
    count = 1 if mode == "-o" else 2
    dry, _ = dry_run(scratch, *args)
    lines = (["b.sms would be written to card/dols/a.dol, replacing the file that is there."]
             if mode == "-o" else [
                 "a.sms would be written to card/dols/a.dol, replacing the file that is there.",
                 "b.sms would be written to card/dols/b.dol.",
                 "2 of 2 DOLs would be created, 1 of them replacing a file."])
    # With -o the room there is would hold the DOL, were the old file gone.
    verdict = [IT_WOULD_NOT_FIT_BESIDE if mode == "-o" else THEY_WOULD_NOT_FIT] if over else []
    assert (dry.status, dry.lines) == (int(over), [
        BANNER, *lines, space_line(count, need, freed, size_figure(free)), *verdict])
    real = scratch.run(*args)
    assert real.status == int(over)
    if not over and mode == "-d":
        assert free_room(card.path)[0] == 0
    elif not over:
        # The old file's room comes back once the DOL has its name: a
        # cluster of it (fusefat counts in KiB, and frees its 2 KiB).
        assert 0 < free_room(card.path)[0] <= max(freed, 4096)


@pytest.mark.parametrize("over", [False, True], ids=["just-fits", "one-byte-over"])
def test_a_folder_to_be_made_takes_its_room_on_the_card(scratch, tmp_path_factory, over):
    """-d into a folder still to be made on an exFAT card: the folder takes
    a cluster of its own, which the card must have beside the DOLs' (fusefat
    reports a cluster smaller than the one it takes, so it can't say)."""
    if WINDOWS:
        pytest.skip("a FUSE file system, mounted by the Linux suite")
    image = blank_card("exfat", tmp_path_factory.mktemp("image"))
    with mounted("exfat", image, scratch.path / "card") as card:
        scratch.write("vostrel.bin", TEMPLATE)
        leave_room(card, 3 << 20)
        free, cluster = free_room(card.path)
        first = room(len(DOL), cluster)
        left = free - first - cluster
        scratch.write("a.sms", ROM)
        scratch.write("b.sms", bytes(left - len(PREFIX) - len(SUFFIX) + over))
        args = ["-d", "card/new", "a.sms", "b.sms"]
        dry, _ = dry_run(scratch, *args)
        assert (dry.status, dry.lines) == (int(over), [
            BANNER, "a.sms would be written to card/new/a.dol.",
            "b.sms would be written to card/new/b.dol.", "2 of 2 DOLs would be created.",
            space_line(2, first + cluster + room(left + over, cluster), 0, size_figure(free)),
            *([THEY_WOULD_NOT_FIT] if over else [])])
        real = scratch.run(*args)
        assert real.status == int(over)
        if not over:
            assert free_room(card.path)[0] == 0


def test_a_set_that_would_not_fit_on_a_full_card(scratch, card):
    """Into a folder still to be made on the card: the room is the card's."""
    scratch.write("vostrel.bin", TEMPLATE)
    names = []
    for i in range(6):
        names.append(f"g{i}.sms")
        scratch.write(names[-1], numbered_rom(i))
    leave_room(card, 2 * len(DOL))
    free, cluster = free_room(card.path)
    dry, _ = dry_run(scratch, "-d", "card/new/dols", *names, where="card/new/dols")
    assert (dry.status, dry.lines) == (1, [
        BANNER, *(f"{name} would be written to card/new/dols/{name[:2]}.dol." for name in names),
        "6 of 6 DOLs would be created.",
        space_line(6, 6 * room(len(DOL), cluster), 0, size_figure(free)),
        THEY_WOULD_NOT_FIT])
    # As the run finds.
    real = scratch.run("-d", "card/new/dols", *names)
    assert real.status == 1
    assert 0 < sum(line.endswith(CREATED) for line in real.lines) < 6


# ---- One DOL: the dialogue, -o FILE and -o -


def one_dol_cases():
    """Each: the arguments, what is typed, whether an old file is there."""
    return {
        "dialogue": (["game.sms"], b"game.dol\n", False),
        "dialogue-replacing": (["game.sms"], b"game.dol\n", True),
        "dialogue-kept": (["-n", "game.sms"], b"game.dol\n", True),
        "dialogue-nothing-typed": (["game.sms"], b"\n", False),
        "dialogue-the-rom-typed": (["game.sms"], b"GAME.SMS\n" if WINDOWS else b"game.sms\n",
                                   False),
        "output": (["-o", "Sonic & Tails 100%!.dol", "game.sms"], b"", False),
        "output-replacing": (["-o", "Sonic & Tails 100%!.dol", "game.sms"], b"", True),
        "output-kept": (["-no", "Sonic & Tails 100%!.dol", "game.sms"], b"", True),
        "output-big-rom": (["-o", "big.dol", "big.sms"], b"", False),
        "output-the-template": (["-o", "./vostrel.bin", "game.sms"], b"", False),
    }


@pytest.mark.parametrize("args, typed, old_file", one_dol_cases().values(), ids=one_dol_cases())
def test_one_dol_says_what_its_run_does(game, args, typed, old_file):
    game.write("big.sms", BIG)
    name = "game.dol" if typed else args[-2]
    if old_file:
        game.write(name, OLD)
    before = tree(game.path)
    dry, free_around = dry_run(game, *args, stdin=typed)
    real = game.run(*args, stdin=typed)
    dols, space = matches_the_run(dry, real, "", several=False)
    if typed:
        assert dry.lines[1] == PROMPT
    if dols and dols[0][0] != "kept":
        what, rom, dol = dols[0]
        assert (what, rom, dol) == ("replacing" if old_file else "new", args[-1], name)
        made = game.files()[name]
        assert made == dol_for(BIG if rom == "big.sms" else ROM)
        _, cluster = free_room(game.path)
        freed = room(before[name][1], cluster) if old_file else 0
        check_space_line(space, 1, room(len(made), cluster), freed, free_around)
    else:
        assert space is None
        assert tree(game.path) == before


def run_to_pipe(folder, *args, stdout=subprocess.PIPE):
    return subprocess.run([*COMMAND, *args], cwd=folder.path, stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=120, check=False)


@pytest.mark.parametrize("rom, warnings", [("game.sms", []), ("big.sms", [ROM_TRUNCATED])])
def test_standard_output_stays_empty(game, rom, warnings):
    # The lines go to standard error, as they do when the DOL goes to
    # standard output; no room is told, there being no folder.
    game.write("big.sms", BIG)
    before = tree(game.path)
    dry = run_to_pipe(game, "--dry-run", "-o", "-", rom)
    assert (dry.returncode, dry.stdout, decode_lines(dry.stderr)) == (
        0, b"", [BANNER, *warnings, WOULD_WRITE_TO_STANDARD_OUTPUT])
    assert tree(game.path) == before
    real = run_to_pipe(game, "-o", "-", rom)
    assert (real.returncode, real.stdout, decode_lines(real.stderr)) == (
        0, dol_for(BIG if rom == "big.sms" else ROM),
        [BANNER, *warnings, WRITTEN_TO_STANDARD_OUTPUT])


def read_all(descriptor):
    shown = b""
    while True:
        try:
            chunk = os.read(descriptor, 4096)
        except OSError:
            return shown
        if not chunk:
            return shown
        shown += chunk


@needs_posix
@pytest.mark.parametrize("how, lines", [
    pytest.param("terminal", [TO_TERMINAL], id="terminal"),
    pytest.param("the-rom", [OUTPUT_IS_INPUT], id="the-rom"),
    pytest.param("closed", [WRITE_FAILED, reason("Bad file descriptor")], id="closed"),
])
def test_standard_output_that_the_run_refuses(game, how, lines):
    def run(*args):
        if how == "terminal":
            master, slave = os.openpty()
            try:
                proc = run_to_pipe(game, *args, stdout=slave)
            finally:
                os.close(slave)
                shown = read_all(master)
                os.close(master)
            assert shown == b""
            return proc
        if how == "the-rom":
            with open(game.path / "game.sms", "ab") as rom:
                return run_to_pipe(game, *args, stdout=rom)
        return subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", *COMMAND, *args],
                              cwd=game.path, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120, check=False)

    before = tree(game.path)
    dry = run("--dry-run", "-o", "-", "game.sms")
    assert tree(game.path) == before
    real = run("-o", "-", "game.sms")
    assert (dry.returncode, decode_lines(dry.stderr)) == (real.returncode,
                                                          decode_lines(real.stderr))
    assert (real.returncode, decode_lines(real.stderr)) == (1, [BANNER, *lines])
    assert (game.path / "game.sms").read_bytes() == ROM


# ---- Runs refused: the template, the folder, the user's rights

SHORT_PREFIX = header(3) + b"abc"
TEXT0 = ("text", 0, 0x100, CODE, len(CODE_BYTES))
AREA_END = 0x100 + len(CODE_BYTES)
# The ROM area, as a data section, and a section after it: a ROM longer
# than the smallest area runs into it.
AFTER_AREA = split_dol(CODE_BYTES, b"suffix" * 5, [
    TEXT0, ("data", 0, AREA_END, 0x80100000, ROM_AREA_MIN),
    ("data", 1, AREA_END + ROM_AREA_MIN, 0x80200000, 30)])
NOT_SPLIT = dol_header([TEXT0]) + CODE_BYTES + b"suffix" * 5

TEMPLATES = {
    "too-short-for-its-prefix": (SHORT_PREFIX, [
        DATA_ERROR, "The template vostrel.bin holds 3 bytes after its 4-byte header; its prefix "
                    "needs 3 and one byte after it."]),
    "shorter-than-its-header": (b"\x00\x01", [
        DATA_ERROR, "The template vostrel.bin holds 2 bytes, fewer than its 4-byte header."]),
    # Warned of, and the DOLs still made.
    "not-split": (NOT_SPLIT, None),
    "a-section-after-the-area": (AFTER_AREA, None),
}
MODES = {
    "dialogue": ["mib.sms"],
    "output": ["-o", "mib.dol", "mib.sms"],
    "folder": ["-d", "dols", "mib.sms", "game.sms"],
}


@pytest.mark.parametrize("mode", MODES.values(), ids=MODES)
@pytest.mark.parametrize("template, refusal", TEMPLATES.values(), ids=TEMPLATES)
def test_the_templates_lines_are_the_runs(game, template, refusal, mode):
    game.write("vostrel.bin", template)
    game.write("mib.sms", bytes(1 << 20))
    (game.path / "dols").mkdir()
    dry, _ = dry_run(game, *mode, stdin=b"mib.dol\n", where="dols")
    if refusal:
        assert (dry.status, dry.lines) == (1, [BANNER, *refusal])
    else:
        warned = [line for line in dry.lines if line.startswith("Warning: the template ")]
        assert len(warned) == 1
    before = tree(game.path)
    real = game.run(*mode, stdin=b"mib.dol\n")
    matches_the_run(dry, real, shown_in("dols") if "-d" in mode else "",
                    several="-d" in mode and not refusal)
    if refusal:
        assert tree(game.path) == before
    elif "-d" in mode and template == NOT_SPLIT:
        assert real.lines[-1].endswith(", " + FROM_A_BROKEN_TEMPLATE + ".")


def run_both(folder, *args, user=None, stdin=b"game.dol\n"):
    """The dry run and the real run of `args` in `folder`: the same lines,
    and the same status, with nothing made by either when refused."""
    dry, _ = dry_run(folder, *args, user=user, stdin=stdin)
    before = tree(folder.path)
    real = folder.run(*args, user=user, stdin=stdin)
    assert (dry.status, dry.lines) == (real.status, real.lines)
    assert tree(folder.path) == before
    return dry


@pytest.mark.parametrize("args, typed, lines", [
    (["-d", "game.sms", "game.sms"], b"", [FOLDER_FAILED]),
    pytest.param(["-d", "game.sms/sub", "game.sms"], b"", [FOLDER_FAILED, UNDER_A_FILE]),
    pytest.param(["-d", "game.sms/sub/deeper", "game.sms", "b.sms"], b"",
                 [FOLDER_FAILED, UNDER_A_FILE]),
    (["-o", "folder", "game.sms"], b"", [WRITE_FAILED, IS_A_FOLDER]),
    (["-o", "game.sms/x.dol", "game.sms"], b"", [WRITE_FAILED, UNDER_A_FILE]),
    (["-o", "x.dol", "missing.sms"], b"", [ROM_UNREADABLE, NOT_FOUND]),
    (["-o", "game.sms", "game.sms"], b"", [OUTPUT_IS_INPUT]),
    (["game.sms"], b"vostrel.bin\n", [PROMPT, OUTPUT_IS_INPUT]),
    pytest.param(["-o", "missing/x.dol", "game.sms"], b"", [WRITE_FAILED, PATH_NOT_FOUND]),
    pytest.param(["game.sms"], b"missing/x.dol\n", [PROMPT, WRITE_FAILED, PATH_NOT_FOUND]),
    pytest.param(["-d", "dols.", "game.sms"], b"", [FOLDER_FAILED], marks=windows_only),
], ids=["folder-is-a-file", "folder-under-a-file", "folders-under-a-file", "output-is-a-folder",
        "output-under-a-file", "missing-rom", "output-is-the-rom", "typed-the-template",
        "output-in-a-missing-folder", "typed-into-a-missing-folder", "folder-with-a-dot"])
def test_a_refused_run_says_what_the_run_says(game, args, typed, lines):
    game.write("b.sms", numbered_rom(2))
    (game.path / "folder").mkdir()
    dry = run_both(game, *args, stdin=typed)
    assert (dry.status, dry.lines) == (1, [BANNER, *lines])


# Each: the mode of the folder `locked`, whether an old DOL the user may
# not write is in it, the arguments, and the lines after the banner.
REFUSED_TO_THE_USER = {
    "folder-to-make": (0o555, False, ["-d", "locked/new", "game.sms"],
                       [FOLDER_FAILED, PERMISSION_DENIED]),
    "folder-to-write": (0o555, False, ["-d", "locked", "game.sms"],
                        ["game.sms: " + WRITE_FAILED, "game.sms: " + PERMISSION_DENIED]),
    "output-in-a-folder-to-write": (0o555, False, ["-o", "locked/game.dol", "game.sms"],
                                    [WRITE_FAILED, PERMISSION_DENIED]),
    "read-only-dol": (0o777, True, ["-d", "locked", "game.sms"],
                      ["game.sms: " + WRITE_FAILED, "game.sms: " + NOT_WRITABLE]),
    "output-read-only-dol": (0o777, True, ["-o", "locked/game.dol", "game.sms"],
                             [WRITE_FAILED, NOT_WRITABLE]),
}


@pytest.mark.parametrize("mode, old_dol, args, lines", REFUSED_TO_THE_USER.values(),
                         ids=REFUSED_TO_THE_USER)
def test_what_the_user_may_not_do_is_refused_as_the_run_refuses_it(request, mode, old_dol, args,
                                                                    lines):
    # Root may write anything on Linux: the runs there are another user's.
    folder = request.getfixturevalue("game" if WINDOWS and old_dol else "shared")
    locked = folder.path / "locked"
    locked.mkdir()
    if old_dol:
        folder.write("locked/game.dol", OLD).chmod(0o444)
    locked.chmod(mode)
    dry = run_both(folder, *args, user=None if WINDOWS else NOBODY)
    assert (dry.status, dry.lines) == (1, [BANNER, *lines])


# ---- The Windows build: its free room and its case rules


@windows_only
def test_a_set_replaced_under_windows_says_what_its_run_does(scratch):
    """Windows takes Sonic.sms and SONIC.gg for one DOL, and an old
    TAILS.DOL for Tails.dol's file; the room is GetDiskFreeSpaceEx's."""
    scratch.write("vostrel.bin", TEMPLATE)
    names = ["Sonic.sms", "SONIC.gg", "Tails & Knuckles!.sms", "missing.sms", "big.sms"]
    for i, name in enumerate(names):
        if name != "missing.sms":
            scratch.write(name, BIG if name == "big.sms" else numbered_rom(i))
    (scratch.path / "dols").mkdir()
    scratch.write("dols/TAILS & KNUCKLES!.DOL", OLD)
    dry, free_around = dry_run(scratch, "-d", "dols", *names, where="dols")
    assert dry.lines[:-1] == [
        BANNER,
        "Sonic.sms would be written to dols\\Sonic.dol.",
        "SONIC.gg: " + written_earlier("dols\\Sonic.dol"),
        "Tails & Knuckles!.sms would be written to dols\\Tails & Knuckles!.dol, replacing the "
        "file that is there.",
        "missing.sms: " + ROM_UNREADABLE, "missing.sms: " + NOT_FOUND,
        "big.sms: " + ROM_TRUNCATED,
        "big.sms would be written to dols\\big.dol.",
        "3 of 5 DOLs would be created, 1 of them replacing a file; 2 would not.",
    ]
    real = scratch.run("-d", "dols", *names)
    matches_the_run(dry, real, shown_in("dols"), several=True)
    _, cluster = free_room(scratch.path / "dols")
    need = 2 * room(len(DOL), cluster) + room(len(dol_for(BIG)), cluster)
    check_space_line(dry.lines[-1], 3, need, room(len(OLD), cluster), free_around)
    assert sorted(os.listdir(scratch.path / "dols")) == [
        "Sonic.dol", "TAILS & KNUCKLES!.DOL", "big.dol"]
