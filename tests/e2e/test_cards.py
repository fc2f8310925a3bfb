"""SD cards and sticks as Linux often mounts them: exFAT and FAT through
FUSE. Both ignore case, yet report another inode number for each spelling
of a file, and the FAT driver refuses every change of permission bits. A
full card and a read-only one refuse the DOL, and the line says why."""

import contextlib
import os
import signal

import pytest

from conftest import (
    BANNER, CARDS, CREATED, DOL, FOLDER_FAILED, NAME_INVALID, NAME_TOO_LONG_HERE, OLD,
    OUTPUT_IS_INPUT, PROMPT, ROM, TEMPLATE, WINDOWS, WRITE_FAILED, Scratch, blank_card,
    decode_lines, dol_for, dols_in, mounted, needs_pause_reads, numbered_roms, reason,
    run_readme_sh_loop, summary, written_earlier,
    replacing,
)

@pytest.fixture(params=sorted(CARDS))
def card_kind(request):
    return request.param


@pytest.fixture
def card(card_kind, tmp_path):
    """An empty card of each kind, mounted on a folder to run the tool in."""
    if WINDOWS:
        pytest.skip("the spellings of a card's files as the Linux build meets them")
    with mounted(card_kind, blank_card(card_kind, tmp_path), tmp_path / "card") as folder:
        yield folder


def test_a_collection_on_a_card(card):
    card.write("vostrel.bin", TEMPLATE)
    roms = {}
    for n, name in enumerate(["r1/Alex Kidd & Co.sms", "r1/Sonic.sms", "r2/SONIC.gg"]):
        (card.path / name).parent.mkdir(exist_ok=True)
        roms[name] = bytes((i * (n + 3)) & 0xFF for i in range(20000 + n))
        card.write(name, roms[name])
    out = card.run("-d", "dols", *roms)
    # SONIC.dol is Sonic.dol on the card: the first ROM's DOL stays.
    assert (out.status, out.lines) == (1, [
        BANNER,
        "dols/Alex Kidd & Co.dol" + CREATED,
        "dols/Sonic.dol" + CREATED,
        "r2/SONIC.gg: " + written_earlier("dols/Sonic.dol"),
        summary(2, 3),
    ])
    files = card.files()
    assert {name: data for name, data in files.items() if name.startswith("dols/")} == {
        "dols/Alex Kidd & Co.dol": dol_for(roms["r1/Alex Kidd & Co.sms"]),
        "dols/Sonic.dol": dol_for(roms["r1/Sonic.sms"]),
    }
    assert not [name for name in files if name.endswith(".tmp")]


@pytest.mark.parametrize("typed", [b"GAME.SMS", b"Game.sms", b"VOSTREL.BIN"])
def test_an_input_typed_in_another_case_is_refused_on_a_card(card, typed):
    card.write("vostrel.bin", TEMPLATE)
    card.write("game.sms", ROM)
    card.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=typed + b"\n")


def test_a_dol_replaced_on_a_card(card):
    card.write("vostrel.bin", TEMPLATE)
    card.write("game.sms", ROM)
    card.write("GAME.DOL", b"an old DOL\n")
    out = card.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    # One file, now spelt as typed.
    assert card.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


def test_the_readmes_sh_loop_keeps_the_first_of_two_roms_that_differ_in_case(card):
    # Once the second run replaced the first one's DOL, and both said success.
    card.write("vostrel.bin", TEMPLATE)
    (card.path / "roms").mkdir()
    card.write("roms/Sonic.sms", b"\x00first")
    card.write("roms/SONIC.gg", b"\x00second")
    proc = run_readme_sh_loop(card.path, card.path.parent / "bin")
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert proc.stdout.decode().splitlines()[-1] == "dols/SONIC.dol exists and was kept."
    files = card.files()
    assert {name: data for name, data in files.items() if name.startswith("dols/")} == {
        "dols/Sonic.dol": dol_for(b"\x00first")}
    assert not [name for name in files if name.endswith(".tmp")]


# ---- Cards that refuse the DOL: the system's reason follows the line

# What each driver says when a write finds no room: fusefat answers EPERM,
# which wine takes for a denied access.
NO_ROOM = {
    "exfat": reason("Disk full" if WINDOWS else "No space left on device"),
    "fat": reason("Access denied" if WINDOWS else "Operation not permitted"),
}
READ_ONLY = reason("Access denied" if WINDOWS else "Read-only file system")


def fill(card):
    """Writes one file on the card until the system takes no more."""
    block = bytes(1 << 20)
    with contextlib.suppress(OSError), open(card.path / "filler", "wb", buffering=0) as filler:
        while True:
            filler.write(block)
    space = os.statvfs(card.path)
    assert space.f_bavail * space.f_frsize < len(DOL), "the card still has room for a DOL"


@pytest.mark.parametrize("mode", ["-o", "-d"])
@pytest.mark.parametrize("old_file", [False, True])
def test_a_full_card(card_kind, tmp_path, mode, old_file):
    with mounted(card_kind, blank_card(card_kind, tmp_path), tmp_path / "card") as card:
        card.write("vostrel.bin", TEMPLATE)
        card.write("game.sms", ROM)
        (card.path / "dols").mkdir()
        if old_file:
            card.write("dols/game.dol", OLD)
        fill(card)
        before = card.files()
        if mode == "-o":
            out = card.run("-o", "dols/game.dol", "game.sms")
            lines = [WRITE_FAILED, NO_ROOM[card_kind]]
        else:
            out = card.run("-d", "dols", "game.sms")
            lines = ["game.sms: " + WRITE_FAILED, "game.sms: " + NO_ROOM[card_kind]]
        assert (out.status, out.lines) == (1, [BANNER, *lines])
        assert card.files() == before


@pytest.mark.parametrize("args, lines", [
    (["-o", "new.dol", "game.sms"], [WRITE_FAILED, READ_ONLY]),
    # Refused by the probe that opens the file to be replaced for writing.
    (["-o", "old.dol", "game.sms"], [WRITE_FAILED, READ_ONLY]),
    (["-d", "dols", "game.sms"], ["game.sms: " + WRITE_FAILED, "game.sms: " + READ_ONLY]),
    (["-d", "new", "game.sms"], [FOLDER_FAILED, READ_ONLY]),
], ids=["new-file", "replacement", "into-a-folder", "new-folder"])
def test_a_read_only_card(card_kind, tmp_path, args, lines):
    image = blank_card(card_kind, tmp_path)
    with mounted(card_kind, image, tmp_path / "card") as card:
        card.write("vostrel.bin", TEMPLATE)
        card.write("game.sms", ROM)
        card.write("old.dol", OLD)
        (card.path / "dols").mkdir()
    with mounted(card_kind, image, tmp_path / "card", read_only=True) as card:
        before = card.files()
        assert sorted(before) == ["dols", "game.sms", "old.dol", "vostrel.bin"]
        out = card.run(*args)
        assert (out.status, out.lines) == (1, [BANNER, *lines])
        assert card.files() == before


# ---- Names a card can not hold: refused with the name's line, not taken
# for a full or locked card

# Each a stem the card can not hold as a DOL's name, and as the tool shows
# it. The ROMs that carry them live off the card, which could not hold
# them either.
UNFIT_STEMS = [
    pytest.param("Sonic: Blast", "Sonic: Blast", id="colon"),
    # One letter and a colon are no drive in a file's name.
    pytest.param("a:b", "a:b", id="colon-after-one-letter"),
    pytest.param("What?", "What?", id="question-mark"),
    pytest.param('a"b', 'a"b', id="quote"),
    pytest.param("pipe|x", "pipe|x", id="bar"),
    pytest.param("star*", "star*", id="asterisk"),
    pytest.param("a\\b", "a\\b", id="backslash"),
    pytest.param("con", "con", id="device"),
    pytest.param("Lpt1", "Lpt1", id="device-with-digit"),
    pytest.param(os.fsdecode(b"Pok\x82mon"), "Pok\\x82mon", id="not-utf-8"),
]


@pytest.fixture
def beside_card(card):
    """A folder off the card with the template, the ROMs in `roms/`, and the
    card mounted on its `card`."""
    here = Scratch(card.path.parent)
    here.write("vostrel.bin", TEMPLATE)
    (here.path / "roms").mkdir()
    return here


@pytest.mark.parametrize("stem, shown", UNFIT_STEMS)
def test_a_rom_whose_dol_the_card_can_not_name(card, beside_card, stem, shown):
    roms = {"roms/first.sms": b"\x00first", f"roms/{stem}.sms": b"\x00unfit", "roms/last.gg": b"\x00last"}
    for name, data in roms.items():
        beside_card.write(name, data)
    out = beside_card.run("-d", "card/dols", *roms)
    assert (out.status, out.lines) == (1, [
        BANNER,
        "card/dols/first.dol" + CREATED,
        f"roms/{shown}.sms: " + NAME_INVALID,
        "card/dols/last.dol" + CREATED,
        summary(2, 3),
    ])
    # No temporary file either.
    assert card.files() == {
        "dols": "dir", "dols/first.dol": dol_for(b"\x00first"), "dols/last.dol": dol_for(b"\x00last")}


@pytest.mark.parametrize("mode", ["-o", "dialogue"])
@pytest.mark.parametrize("name", [
    *(pytest.param(case.values[0] + ".dol", id=case.id) for case in UNFIT_STEMS),
    pytest.param("game.dol.", id="trailing-dot"),
    pytest.param("game.dol ", id="trailing-blank"),
])
def test_a_name_the_card_can_not_hold(card, beside_card, mode, name):
    beside_card.write("game.sms", ROM)
    card.write("old.dol", OLD)
    target = os.fsencode("card/" + name)
    if mode == "-o":
        out = beside_card.run("-o", target, "game.sms")
        lines = [BANNER, NAME_INVALID]
    else:
        if b" " in target:
            pytest.skip("a blank ends the typed name")
        out = beside_card.run("game.sms", stdin=target + b"\n")
        lines = [BANNER, PROMPT, NAME_INVALID]
    assert (out.status, out.lines) == (1, lines)
    assert card.files() == {"old.dol": OLD}


# The longest name either card holds, 255 UTF-16 units, in characters
# that take three bytes of UTF-8 each where the driver takes them.
LONGEST_STEM = {"exfat": "\u5b57" * 251, "fat": "a" * 251}


def test_names_at_and_past_the_longest_a_card_holds(card_kind, card):
    longest = LONGEST_STEM[card_kind]
    over = longest + longest[0]
    card.write("vostrel.bin", TEMPLATE)
    card.write("game.sms", ROM)
    out = card.run("-o", over + ".dol", "game.sms")
    assert (out.status, out.lines) == (1, [BANNER, NAME_TOO_LONG_HERE])
    out = card.run("-o", longest + ".dol", "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, longest + ".dol" + CREATED])
    # A ROM's name is one unit shorter than its DOL's, so both fit on the
    # card; the one over the limit does not stop the next.
    (card.path / "roms").mkdir()
    card.write(f"roms/{over}.gg", b"\x00over")
    card.write(f"roms/{longest}.sg", b"\x00longest")
    out = card.run("-d", "dols", f"roms/{over}.gg", f"roms/{longest}.sg")
    assert (out.status, out.lines) == (1, [
        BANNER,
        f"roms/{over}.gg: " + NAME_TOO_LONG_HERE,
        f"dols/{longest}.dol" + CREATED,
        summary(1, 2),
    ])
    files = card.files()
    assert files[f"{longest}.dol"] == DOL
    assert files[f"dols/{longest}.dol"] == dol_for(b"\x00longest")
    assert sorted(files) == sorted([
        "vostrel.bin", "game.sms", f"{longest}.dol", "roms", f"roms/{over}.gg",
        f"roms/{longest}.sg", "dols", f"dols/{longest}.dol"])


# ---- Names that differ in case beyond ASCII, which exFAT takes for one
#
# fusefat can hold no name beyond ASCII at all (it refuses to make one), so
# these run on exFAT only.

# Pairs that exFAT's case table takes for one name: full-width Latin, Latin
# Extended-B, Vietnamese, Cyrillic Extended, Armenian, Roman numerals.
SPELLINGS = {
    "full-width": ("\uFF33\uFF4F\uFF4E\uFF49\uFF43", "\uFF53\uFF4F\uFF4E\uFF49\uFF43"),
    "latin-extended-b": ("\u01C4 Game", "\u01C6 Game"),
    "vietnamese": ("\u1EA0", "\u1EA1"),
    "cyrillic-extended": ("\u0462", "\u0463"),
    "armenian": ("\u0531", "\u0561"),
    "roman-numeral": ("\u2161", "\u2171"),
    # Two that exFAT's own table keeps apart: the run still keeps to one
    # rule, in its first run and in every later one.
    "title-case": ("\u01C5 Game", "\u01C6 Game"),
    "deseret": ("\U00010400", "\U00010428"),
}


@pytest.fixture
def exfat_card(tmp_path):
    if WINDOWS:
        pytest.skip("the spellings of a card's files as the Linux build meets them")
    with mounted("exfat", blank_card("exfat", tmp_path), tmp_path / "card") as folder:
        yield folder


@pytest.mark.parametrize("first, second", SPELLINGS.values(), ids=SPELLINGS)
def test_a_collection_on_exfat_keeps_the_first_of_two_spellings(exfat_card, first, second):
    # Both were "created successfully" once, the second over the first.
    card = exfat_card
    card.write("vostrel.bin", TEMPLATE)
    (card.path / "roms").mkdir()
    card.write(f"roms/{first}.sms", b"\x00first")
    card.write(f"roms/{second}.gg", b"\x00second")
    for run in range(2):
        out = card.run("-d", "dols", f"roms/{first}.sms", f"roms/{second}.gg")
        assert (out.status, out.lines) == (1, [
            BANNER,
            f"dols/{first}.dol" + CREATED,
            f"roms/{second}.gg: " + written_earlier(f"dols/{first}.dol"),
            summary(1, 2, *([replacing(1)] if run else [])),
        ])
        assert os.listdir(card.path / "dols") == [f"{first}.dol"]
        assert card.files()[f"dols/{first}.dol"] == dol_for(b"\x00first")


@pytest.mark.parametrize("first, second", [SPELLINGS["full-width"], SPELLINGS["roman-numeral"]],
                         ids=["full-width", "roman-numeral"])
def test_a_rom_named_as_its_own_output_in_another_case_on_exfat(exfat_card, first, second):
    # The DOL once went through the ROM's entry and the ROM was lost.
    card = exfat_card
    card.write("vostrel.bin", TEMPLATE)
    (card.path / "roms").mkdir()
    card.write(f"roms/{second}.gg", ROM)
    before = card.files()
    out = card.run("-o", f"roms/{first.upper()}.gg", f"roms/{second}.gg")
    assert (out.status, out.lines) == (1, [BANNER, OUTPUT_IS_INPUT])
    assert card.files() == before
    assert os.listdir(card.path / "roms") == [f"{second}.gg"]


# ---- A card that fills in the middle of a chunk of DOLs


def leave_room(card, room):
    """Fills the card with one file until about `room` bytes are free."""
    space = os.statvfs(card.path)
    left = space.f_bavail * space.f_frsize - room
    assert left > 0, "the card has less room than that already"
    block = bytes(1 << 20)
    with open(card.path / "filler", "wb") as filler:
        while left > 0:
            left -= filler.write(block[:min(left, len(block))])


def card_dols(card):
    assert not [name for name in card.files() if name.endswith(".tmp")]
    return dols_in(card)


def new_rom(i):
    return bytes([i]) * 9 + ROM


def test_a_collection_larger_than_the_room_on_a_card(card_kind, card, beside_card):
    # One chunk, of which about a half fits.
    arguments, names = numbered_roms(beside_card, 20, new_rom)
    leave_room(card, 5 * len(dol_for(ROM)) + (len(dol_for(ROM)) >> 1))
    out = beside_card.run("-d", "card/dols", *arguments)
    made = sum(line.endswith(CREATED) for line in out.lines)
    assert 0 < made < 20
    assert (out.status, out.lines) == (1, [
        BANNER,
        *(f"card/dols/{name}" + CREATED for name in names[:made]),
        *(line for argument in arguments[made:]
          for line in (f"{argument}: {WRITE_FAILED}", f"{argument}: {NO_ROOM[card_kind]}")),
        summary(made, 20),
    ])
    assert card_dols(card) == {name: dol_for(new_rom(i)) for i, name in enumerate(names[:made])}


def test_a_collection_replaced_on_a_card_without_room_for_a_chunk(card, beside_card):
    # Room for a few temporary files beside the old DOLs, not for 20: the
    # chunk is committed early, which frees the old DOLs' room, and the
    # ROM that found none is tried again.
    arguments, names = numbered_roms(beside_card, 20, new_rom)
    (card.path / "dols").mkdir()
    for i, name in enumerate(names):
        card.write(f"dols/{name}", dol_for(bytes([i]) * 5))
    leave_room(card, 3 * len(dol_for(ROM)) + (len(dol_for(ROM)) >> 1))
    out = beside_card.run("-d", "card/dols", *arguments)
    assert (out.status, out.lines) == (0, [
        BANNER, *(f"card/dols/{name}" + CREATED for name in names),
        summary(20, 20, replacing(20))])
    assert card_dols(card) == {name: dol_for(new_rom(i)) for i, name in enumerate(names)}


def driver_of(card):
    """The process of the FUSE driver that serves `card`."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        with contextlib.suppress(OSError):
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")
            if os.fsencode(str(card.path)) in arguments and int(pid) != os.getpid():
                return int(pid)
    raise AssertionError(f"no driver serves {card.path}")


@needs_pause_reads
def test_a_card_whose_driver_dies_stops_the_run_at_its_first_failure(card, beside_card):
    # As a card pulled mid-run: nothing in its folder can be made any more,
    # so the ROMs after the first failure would all fail alike, and get no
    # lines of their own. The kernel says the driver is gone in one of two
    # ways, as the request it was on when it died went.
    arguments, _ = numbered_roms(beside_card, 3, new_rom)
    beside_card.write("first.sms", ROM)
    proc = beside_card.start_paused("-d", "card/dols", "first.sms", *arguments, at="first.sms:2")
    os.kill(driver_of(card), signal.SIGKILL)
    proc.send_signal(signal.SIGCONT)
    stdout, stderr = proc.communicate(timeout=60)
    lines = decode_lines(stdout)
    assert lines[2] in ("first.sms: " + reason("Transport endpoint is not connected"),
                        "first.sms: " + reason("Software caused connection abort"))
    assert (proc.returncode, lines, stderr) == (1, [
        BANNER, f"first.sms: {WRITE_FAILED}", lines[2], summary(0, 4)], b"")
