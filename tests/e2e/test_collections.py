"""Whole collections: -o takes a name whole, -d converts every ROM given in
one run, and a run never replaces a DOL that it wrote itself."""

import os
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

from conftest import (
    ARCHIVE_DAMAGED, BANNER, BOTH_OUTPUTS, CREATED, DATA_ERROR, DOL, FOLDER_FAILED, HELP,
    INTERRUPTED, IS_A_FOLDER, NAME_INVALID, NO_ARGUMENT, NOT_FOUND, OLD,
    ONE_ROM_FOR_OUTPUT, OUTPUT_IS_INPUT, PATH_NOT_FOUND, ROM, ROM_AREA_MAX, ROM_TRUNCATED,
    ROM_UNREADABLE, SEP, TEMPLATE, UNDER_A_FILE, USAGE, WINDOWS, WRITE_FAILED,
    decode_lines, dol_for, folders, header, needs_pause_reads, needs_posix_names, needs_signals,
    needs_symlinks, not_found, numbered_rom, program_in, readme_block, reason, replacing,
    run_readme_sh_loop, summary, unknown_option,
    value_missing, windows_only, written_earlier,
)

# A ZIP's start, and no directory after it.
BROKEN_ZIP = b"PK\x03\x04" + ROM
BIG = bytes((i * 3) & 0xFF for i in range(ROM_AREA_MAX + 10))

# Names as ROM sets spell them, with what shells and cmd take as syntax.
COLLECTION = [
    "Sonic The Hedgehog (USA, Europe).sms",
    "Sonic The Hedgehog 2 (Europe) (Rev 1).sms",
    "Sonic Chaos (USA, Europe).sms",
    "Sonic & Tails (Japan).gg",
    "Alex Kidd in Miracle World (USA, Europe) (Rev 1).sms",
    "Alex Kidd - The Lost Stars (World).sms",
    "Dr. Robotnik's Mean Bean Machine (USA, Europe).gg",
    "Phantasy Star (USA, Europe) (Rev 2).sms",
    "Wonder Boy III - The Dragon's Trap (USA, Europe).sms",
    "Columns (USA, Europe)!.gg",
    "Astérix (Europe) (En,Fr,De,Es,It,Nl).sms",
    "Puyo Puyo 100% ^Taikenban^ (ぷよぷよ) (Japan).gg",
]


def stem(name):
    return name.rsplit(".", 1)[0]


def collection(scratch, names=COLLECTION):
    """roms/ holding each name with a ROM of its own; returns the paths as
    arguments and the DOL that each must become, by its name in dols/."""
    (scratch.path / "roms").mkdir()
    arguments, dols = [], {}
    for i, name in enumerate(names):
        scratch.write(f"roms/{name}", numbered_rom(i))
        arguments.append(f"roms/{name}")
        dols[f"dols/{stem(name)}.dol"] = dol_for(numbered_rom(i))
    return arguments, dols


# ---- -o FILE


@pytest.mark.parametrize(
    "args, name",
    [
        (["-o", "my game.dol", "game.sms"], "my game.dol"),
        (["--output=Sonic & Tails (Japan).dol", "game.sms"], "Sonic & Tails (Japan).dol"),
        (["--output", "Astérix ^100%^ it's!.dol", "--", "game.sms"], "Astérix ^100%^ it's!.dol"),
        # No 63-character limit, up to what a file system holds (255), which
        # leaves the temporary file's name no room for all of it.
        (["-o", "x" * 251 + ".dol", "game.sms"], "x" * 251 + ".dol"),
        (["-o", "é" * 60 + ".dol", "game.sms"], "é" * 60 + ".dol"),
        (["-o", "noext", "game.sms"], "noext"),
    ],
    ids=["blank", "ampersand", "punctuation", "longest", "long-accented", "no-extension"],
)
@pytest.mark.parametrize("old_file", [False, True])
def test_output_option_takes_the_name_whole(game, args, name, old_file):
    if old_file:
        game.write(name, OLD)
    # Standard input is not read: a name waiting there is not used.
    out = game.run(*args, stdin=b"other.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, name + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, name: DOL}


def test_output_option_with_a_closed_standard_input(game):
    out = game.run("-o", "game.dol", "game.sms", stdin=None)
    assert (out.status, out.lines) == (0, [BANNER, "game.dol" + CREATED])
    assert game.files()["game.dol"] == DOL


def test_output_option_warns_of_a_rom_over_4_mib(game):
    game.write("big.sms", BIG)
    out = game.run("-o", "big.dol", "big.sms")
    assert (out.status, out.lines) == (0, [BANNER, ROM_TRUNCATED, "big.dol" + CREATED])
    assert game.files()["big.dol"] == dol_for(BIG)


@pytest.mark.parametrize(
    "args, lines",
    [
        (["-o", "game.sms", "game.sms"], [OUTPUT_IS_INPUT]),
        (["-o", "./vostrel.bin", "game.sms"], [OUTPUT_IS_INPUT]),
        (["-o", "folder", "game.sms"], [WRITE_FAILED, IS_A_FOLDER]),
        (["-o", "missing/x.dol", "game.sms"], [WRITE_FAILED, PATH_NOT_FOUND]),
        (["-o", "x.dol", "missing.sms"], [ROM_UNREADABLE, NOT_FOUND]),
        pytest.param(["-o", "a\x01b.dol", "game.sms"], [NAME_INVALID],
                     marks=pytest.mark.skipif(WINDOWS, reason="control characters in arguments")),
        pytest.param(["-o", "a?b.dol", "game.sms"], [NAME_INVALID], marks=windows_only),
        pytest.param(["-o", "CON.dol", "game.sms"], [NAME_INVALID], marks=windows_only),
        pytest.param(["-o", "trail.", "game.sms"], [NAME_INVALID], marks=windows_only),
    ],
    ids=["rom", "template", "folder", "missing-folder", "missing-rom", "control",
         "question-mark", "device", "trailing-dot"],
)
def test_output_option_refusals_leave_the_folder_as_it_was(game, args, lines):
    (game.path / "folder").mkdir()
    before = game.files()
    out = game.run(*args)
    assert (out.status, out.lines) == (1, [BANNER, *lines])
    assert game.files() == before


def test_output_option_needs_a_template(scratch):
    scratch.write("game.sms", ROM)
    out = scratch.run("-o", "game.dol", "game.sms")
    assert (out.status, out.lines) == (1, [BANNER, *not_found(scratch.path, dialogue=False)])
    assert scratch.files() == {"game.sms": ROM}


def test_options_after_the_rom_count(game):
    out = game.run("game.sms", "-o", "x.dol", stdin=b"typed.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, "x.dol" + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "x.dol": DOL}


# ---- usage errors


@pytest.mark.parametrize(
    "args, line",
    [
        (["--bogus", "game.sms"], unknown_option("--bogus")),
        (["-x"], unknown_option("-x")),
        (["-o"], value_missing("-o")),
        (["--output-dir"], value_missing("--output-dir")),
        (["--output=", "game.sms"], value_missing("--output")),
        (["-o", "x.dol", "game.sms", "game.sms"], ONE_ROM_FOR_OUTPUT),
        (["-o", "x.dol", "-d", "dols", "game.sms"], BOTH_OUTPUTS),
        (["-d", "dols"], NO_ARGUMENT),
        (["--"], NO_ARGUMENT),
    ],
)
def test_usage_errors_write_nothing(game, args, line):
    before = game.files()
    out = game.run(*args, stdin=b"x.dol\n")
    assert (out.status, out.lines) == (1, [BANNER, line])
    assert game.files() == before


@pytest.mark.parametrize("flag", ["-h", "--help", pytest.param("/?", marks=windows_only)])
def test_help_shows_every_form(game, flag):
    out = game.run(flag)
    assert out.status == 0
    assert out.lines[:len(USAGE)] == USAGE


# ---- -d DIR


def test_a_collection_in_one_run(scratch):
    scratch.write("vostrel.bin", TEMPLATE)
    arguments, dols = collection(scratch)
    out = scratch.run("-d", "dols", *arguments, stdin=b"x.dol\n")
    lines = [f"dols{SEP}{stem(Path(rom).name)}.dol{CREATED}" for rom in arguments]
    assert (out.status, out.lines) == (0, [BANNER, *lines, summary(12, 12)])
    files = scratch.files()
    assert {name: data for name, data in files.items() if name.startswith("dols/")} == dols
    assert len(files) == 1 + 1 + 12 + 1 + 12  # template, roms/, ROMs, dols/, DOLs


@pytest.mark.parametrize("folder, shown", [
    # A folder written with slashes is joined to its DOL with one on Windows too.
    ("out/new/dols", "out/new/dols/game.dol"),
    ("dols/", "dols/game.dol"),
    ("dols", f"dols{SEP}game.dol"),
])
def test_the_output_folder_is_made_with_its_parents(game, folder, shown):
    if folder == "dols":
        (game.path / "dols").mkdir()
        game.write("dols/game.dol", OLD)  # an older file is replaced
    out = game.run("-d", folder, "game.sms")
    # One ROM: no summary.
    assert (out.status, out.lines) == (0, [BANNER, shown + CREATED])
    assert game.files()[folder.rstrip("/") + "/game.dol"] == DOL


@pytest.mark.parametrize("folder, lines", [
    ("game.sms", [FOLDER_FAILED]),
    ("game.sms/sub", [FOLDER_FAILED, UNDER_A_FILE]),
    ("game.sms/sub/deeper", [FOLDER_FAILED, UNDER_A_FILE]),
    pytest.param("dols.", [FOLDER_FAILED], marks=windows_only),
])
def test_an_output_folder_that_can_not_be_made_stops_the_run(game, folder, lines):
    before = game.files()
    out = game.run("-d", folder, "game.sms")
    assert (out.status, out.lines) == (1, [BANNER, *lines])
    assert game.files() == before


def test_no_template_stops_the_run_before_the_folder_is_made(scratch):
    scratch.write("game.sms", ROM)
    out = scratch.run("-d", "dols", "game.sms", "game.sms")
    assert (out.status, out.lines) == (1, [BANNER, *not_found(scratch.path, dialogue=False)])
    assert scratch.files() == {"game.sms": ROM}


def test_each_rom_has_its_line_and_the_run_goes_on(game):
    game.write("games.zip", BROKEN_ZIP)
    game.write("big.sms", BIG)
    (game.path / "folder.sms").mkdir()
    out = game.run("-d", "dols", "missing.sms", "game.sms", "games.zip", "folder.sms", "big.sms")
    assert (out.status, out.lines) == (1, [
        BANNER,
        "missing.sms: " + ROM_UNREADABLE,
        "missing.sms: " + NOT_FOUND,
        f"dols{SEP}game.dol" + CREATED,
        "games.zip: " + ARCHIVE_DAMAGED,
        "folder.sms: " + ROM_UNREADABLE,
        "folder.sms: " + IS_A_FOLDER,
        "big.sms: " + ROM_TRUNCATED,
        f"dols{SEP}big.dol" + CREATED,
        # A folder is no ROM whose DOL failed.
        summary(2, 4, folders(1)),
    ])
    files = game.files()
    assert sorted(name for name in files if name.startswith("dols/")) == ["dols/big.dol",
                                                                           "dols/game.dol"]
    assert (files["dols/game.dol"], files["dols/big.dol"]) == (DOL, dol_for(BIG))


def test_long_rom_names_make_long_dol_names(scratch):
    scratch.write("vostrel.bin", TEMPLATE)
    arguments, dols = collection(scratch, ["L" * 247 + ".sms", "Ł" * 100 + " (Rev 1).gg"])
    out = scratch.run("-d", "dols", *arguments)
    assert (out.status, out.lines[-1]) == (0, summary(2, 2))
    assert {n: d for n, d in scratch.files().items() if n.startswith("dols/")} == dols


@pytest.mark.parametrize("old_file", [False, True])
def test_a_dol_of_the_run_is_never_replaced(scratch, old_file):
    scratch.write("vostrel.bin", TEMPLATE)
    arguments, _ = collection(scratch, ["Sonic.sms", "Sonic.gg", "Tails.sms"])
    if old_file:
        (scratch.path / "dols").mkdir()
        scratch.write("dols/Sonic.dol", OLD)
    out = scratch.run("-d", "dols", *arguments)
    assert (out.status, out.lines) == (1, [
        BANNER,
        f"dols{SEP}Sonic.dol" + CREATED,
        "roms/Sonic.gg: " + written_earlier(f"dols{SEP}Sonic.dol"),
        f"dols{SEP}Tails.dol" + CREATED,
        summary(2, 3, *([replacing(1)] if old_file else [])),
    ])
    files = scratch.files()
    # The first DOL under each name stays.
    assert files["dols/Sonic.dol"] == dol_for(numbered_rom(0))
    assert files["dols/Tails.dol"] == dol_for(numbered_rom(2))
    assert sorted(name for name in files if name.startswith("dols/")) == [
        "dols/Sonic.dol", "dols/Tails.dol"]


@pytest.mark.parametrize("again", [
    "a.sms",
    "./a.sms",
    "hard link",
    pytest.param("symbolic link", marks=needs_symlinks),
])
def test_a_file_given_twice_is_one_rom(scratch, again):
    """However it is named the second time, it is converted and counted once,
    under its first name; a name that names no file keeps its lines."""
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("a.sms", numbered_rom(1))
    scratch.write("b.sms", numbered_rom(2))
    if again == "hard link":
        os.link(scratch.path / "a.sms", scratch.path / "c.sms")
        again = "c.sms"
    elif again == "symbolic link":
        (scratch.path / "c.sms").symlink_to("a.sms")
        again = "c.sms"
    before = scratch.files()
    out = scratch.run("-d", "dols", "a.sms", "b.sms", again, "missing.sms", "b.sms",
                      "missing.sms")
    assert (out.status, out.lines) == (1, [
        BANNER,
        f"dols{SEP}a.dol" + CREATED,
        f"dols{SEP}b.dol" + CREATED,
        "missing.sms: " + ROM_UNREADABLE,
        "missing.sms: " + NOT_FOUND,
        "missing.sms: " + ROM_UNREADABLE,
        "missing.sms: " + NOT_FOUND,
        summary(2, 4),
    ])
    assert scratch.files() == {**before, "dols": "dir", "dols/a.dol": dol_for(numbered_rom(1)),
                               "dols/b.dol": dol_for(numbered_rom(2))}


def test_every_rom_given_twice(game):
    """Every DOL is made: the run succeeds, and with one ROM there is no
    summary."""
    game.write("b.sms", numbered_rom(2))
    out = game.run("-d", "dols", "game.sms", "b.sms", "game.sms", "b.sms")
    assert (out.status, out.lines) == (0, [
        BANNER, f"dols{SEP}game.dol" + CREATED, f"dols{SEP}b.dol" + CREATED, summary(2, 2)])
    out = game.run("-d", "one", "game.sms", "./game.sms")
    assert (out.status, out.lines) == (0, [BANNER, f"one{SEP}game.dol" + CREATED])
    assert game.files()["one/game.dol"] == DOL
    assert sorted(name for name in game.files() if name.startswith("one/")) == ["one/game.dol"]


@windows_only
def test_windows_wildcards_that_match_one_file_twice(scratch):
    """cmd matches names ignoring case: both patterns take both ROMs."""
    scratch.write("vostrel.bin", TEMPLATE)
    _, dols = collection(scratch, ["a.sms", "B.SMS"])
    out = scratch.run("-d", "dols", "roms\\*.sms", "roms\\*.SMS")
    assert (out.status, out.lines) == (0, [
        BANNER, "dols\\a.dol" + CREATED, "dols\\B.dol" + CREATED, summary(2, 2)])
    assert {n: d for n, d in scratch.files().items() if n.startswith("dols/")} == dols


def test_names_that_differ_in_case_only(scratch):
    """On Windows "Sonic.dol" and "sonic.dol" are one file: the second ROM
    must not replace the first one's DOL. On Linux they are two, in the
    first run and in the next, which replaces both."""
    scratch.write("vostrel.bin", TEMPLATE)
    arguments, dols = collection(scratch, ["Sonic.sms", "sonic.gg"])
    for run in range(2):
        out = scratch.run("-d", "dols", *arguments)
        if WINDOWS:
            assert (out.status, out.lines) == (1, [
                BANNER,
                "dols\\Sonic.dol" + CREATED,
                "roms/sonic.gg: " + written_earlier("dols\\Sonic.dol"),
                summary(1, 2, *([replacing(1)] if run else [])),
            ])
            assert scratch.files()["dols/Sonic.dol"] == dol_for(numbered_rom(0))
            assert "dols/sonic.dol" not in scratch.files()
        else:
            assert (out.status, out.lines) == (0, [
                BANNER, "dols/Sonic.dol" + CREATED, "dols/sonic.dol" + CREATED,
                summary(2, 2, *([replacing(2)] if run else []))])
            assert {n: d for n, d in scratch.files().items() if n.startswith("dols/")} == dols


@windows_only
@pytest.mark.parametrize("first, second", [("\u01C5 Game", "\u01C6 Game"),
                                           ("\U00010400", "\U00010428")],
                         ids=["title-case", "deseret"])
def test_windows_refuses_names_one_ignoring_case_in_every_run(scratch, first, second):
    # wine keeps these apart as files: the first run made both DOLs and
    # the next refused the second.
    scratch.write("vostrel.bin", TEMPLATE)
    arguments, _ = collection(scratch, [f"{first}.sms", f"{second}.gg"])
    for run in range(2):
        out = scratch.run("-d", "dols", *arguments)
        assert (out.status, out.lines) == (1, [
            BANNER,
            f"dols\\{first}.dol" + CREATED,
            f"roms/{second}.gg: " + written_earlier(f"dols\\{first}.dol"),
            summary(1, 2, *([replacing(1)] if run else [])),
        ])
        assert os.listdir(scratch.path / "dols") == [f"{first}.dol"]
        assert scratch.files()[f"dols/{first}.dol"] == dol_for(numbered_rom(0))


@windows_only
def test_windows_takes_full_width_names_in_either_case_for_one(scratch):
    # wine's lookups fold full-width Latin, as Windows's do: a second DOL
    # and a DOL named as its ROM would go through one entry.
    scratch.write("vostrel.bin", TEMPLATE)
    upper, lower = "\uFF33\uFF4F\uFF4E\uFF49\uFF43", "\uFF53\uFF4F\uFF4E\uFF49\uFF43"
    arguments, _ = collection(scratch, [f"{upper}.sms", f"{lower}.gg"])
    out = scratch.run("-d", "dols", *arguments)
    assert (out.status, out.lines) == (1, [
        BANNER,
        f"dols\\{upper}.dol" + CREATED,
        f"roms/{lower}.gg: " + written_earlier(f"dols\\{upper}.dol"),
        summary(1, 2),
    ])
    assert os.listdir(scratch.path / "dols") == [f"{upper}.dol"]
    assert scratch.files()[f"dols/{upper}.dol"] == dol_for(numbered_rom(0))
    before = scratch.files()
    out = scratch.run("-o", f"roms/{lower.upper()}.gg", f"roms/{lower}.gg")
    assert (out.status, out.lines) == (1, [BANNER, OUTPUT_IS_INPUT])
    assert scratch.files() == before


def test_a_dol_may_not_replace_a_rom_of_the_run(game):
    """a.sms would become ./a.dol, which is the next ROM, still to be read;
    that one's DOL would be itself."""
    game.write("a.sms", ROM)
    game.write("a.dol", numbered_rom(1))
    before = game.files()
    out = game.run("-d", ".", "a.sms", "a.dol")
    assert (out.status, out.lines) == (1, [
        BANNER, "a.sms: " + OUTPUT_IS_INPUT, "a.dol: " + OUTPUT_IS_INPUT,
        summary(0, 2)])
    assert game.files() == before


def test_a_template_data_error_stops_the_run_before_its_first_rom(scratch):
    # It is the template's fault, said once: no ROM is blamed, and no
    # folder made.
    scratch.write("vostrel.bin", header(3) + b"abc")
    scratch.write("a.sms", ROM)
    scratch.write("b.sms", ROM)
    before = scratch.files()
    out = scratch.run("-d", "dols", "a.sms", "b.sms", "c.sms")
    assert (out.status, out.lines) == (1, [
        BANNER, DATA_ERROR,
        "The template vostrel.bin holds 3 bytes after its 4-byte header; its prefix needs 3 "
        "and one byte after it."])
    assert scratch.files() == before


@needs_signals
@needs_pause_reads
def test_an_interrupt_gives_up_the_dols_that_wait_with_it(game):
    # The first DOL waits to be committed with the chunk the interrupt
    # falls in: no line says it was made, and it is gone with its
    # temporary file. The line names the first ROM whose DOL is not made.
    game.write("other.sms", ROM)
    proc = game.start_paused("-d", "dols", "game.sms", "other.sms", "game.sms", at="other.sms:2")
    proc.send_signal(signal.SIGINT)
    proc.send_signal(signal.SIGCONT)
    stdout, stderr = proc.communicate(timeout=30)
    assert stderr == b""
    assert (proc.returncode, decode_lines(stdout)) == (
        -signal.SIGINT, [BANNER, f"game.sms: {INTERRUPTED}"])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "other.sms": ROM,
                            "dols": "dir"}


@needs_pause_reads
def test_a_folder_that_goes_away_stops_the_run_at_its_first_failure(game):
    # As a card pulled mid-run: every later ROM would fail alike, so the
    # run stops at the first ROM whose DOL finds no folder, rather than
    # give two lines to each of the rest.
    for name in ("a.sms", "b.sms", "c.sms", "d.sms"):
        game.write(name, ROM)
    proc = game.start_paused("-d", "dols", "a.sms", "b.sms", "c.sms", "d.sms", at="a.sms:2")
    shutil.rmtree(game.path / "dols")
    proc.send_signal(signal.SIGCONT)
    stdout, stderr = proc.communicate(timeout=30)
    gone = reason("No such file or directory")
    assert (proc.returncode, decode_lines(stdout), stderr) == (1, [
        BANNER,
        f"a.sms: {WRITE_FAILED}", f"a.sms: {gone}",
        f"b.sms: {WRITE_FAILED}", f"b.sms: {gone}",
        summary(0, 4),
    ], b"")
    assert "dols" not in game.files()


@windows_only
def test_windows_wildcards_are_expanded_in_name_order(scratch):
    scratch.write("vostrel.bin", TEMPLATE)
    _, dols = collection(scratch, ["b.sms", "A.sms", "c.gg", "notes.txt", "d.smsx"])
    out = scratch.run("-d", "dols", "roms\\*.sms", "roms\\*.xyz", "roms/?.gg")
    assert (out.status, out.lines) == (1, [
        BANNER,
        "dols\\A.dol" + CREATED,
        "dols\\b.dol" + CREATED,
        # A pattern that matched nothing names no file: no reason follows.
        "roms\\*.xyz: " + ROM_UNREADABLE,
        "dols\\c.dol" + CREATED,
        summary(3, 4),
    ])
    made = {name: data for name, data in scratch.files().items() if name.startswith("dols/")}
    assert made == {name: dols[name] for name in ("dols/A.dol", "dols/b.dol", "dols/c.dol")}


@windows_only
def test_windows_wildcards_with_a_dot_at_their_end(scratch):
    # As dir reads them: "*." takes the names without an extension, and a *
    # before a dot never takes a name's last one.
    scratch.write("vostrel.bin", TEMPLATE)
    _, dols = collection(scratch, ["README", "game", "a.sms", "b.c.gg", "gamer.sms"])
    out = scratch.run("-d", "dols", "roms\\*.", "roms\\*.gg.")
    assert (out.status, out.lines) == (0, [
        BANNER,
        "dols\\game.dol" + CREATED,
        "dols\\README.dol" + CREATED,
        "dols\\b.c.dol" + CREATED,
        summary(3, 3),
    ])
    made = {name: data for name, data in scratch.files().items() if name.startswith("dols/")}
    assert made == {name: dols[name] for name in ("dols/game.dol", "dols/README.dol",
                                                  "dols/b.c.dol")}


@windows_only
def test_windows_wildcards_ignore_case_as_names_do(scratch):
    # Full-width Latin (which is not ASCII), a Roman numeral, and a Deseret
    # letter from plane 1, a surrogate pair in UTF-16.
    scratch.write("vostrel.bin", TEMPLATE)
    sonic, two, deseret = "\uFF33\uFF2F\uFF2E\uFF29\uFF23", "\u2161", "\U00010400"
    _, dols = collection(scratch, [f"{sonic}.sms", "sonic.sms", f"{two}.gg", f"{deseret}.sms"])
    out = scratch.run("-d", "dols", "roms\\" + "\uFF53\uFF4F\uFF4E*", "roms\\" + "\u2171.*",
                      "roms\\" + "\U00010428?sms")
    assert (out.status, out.lines) == (0, [
        BANNER,
        f"dols\\{sonic}.dol" + CREATED,
        f"dols\\{two}.dol" + CREATED,
        f"dols\\{deseret}.dol" + CREATED,
        summary(3, 3),
    ])
    made = {name: data for name, data in scratch.files().items() if name.startswith("dols/")}
    del dols["dols/sonic.dol"]
    assert made == dols


# ---- the README's loops


@pytest.mark.skipif(WINDOWS, reason="the sh loop runs the Linux build")
def test_the_readmes_sh_loop(scratch):
    scratch.write("vostrel.bin", TEMPLATE)
    _, dols = collection(scratch)
    proc = run_readme_sh_loop(scratch.path, scratch.path / "bin")
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert "failed" not in proc.stdout.decode()
    assert {n: d for n, d in scratch.files().items() if n.startswith("dols/")} == dols


def run_readme_cmd_loop(scratch):
    """Runs the README's cmd loop as a .bat file in `scratch`, under wine."""
    wine = program_in(scratch.path)[:-1]
    (scratch.path / "convert.bat").write_bytes(
        readme_block("cmd (in a `.bat` file):").replace("\n", "\r\n").encode())
    proc = subprocess.run([*wine, "cmd", "/c", "convert.bat"], cwd=scratch.path,
                          capture_output=True, timeout=600)
    assert proc.returncode == 0, proc.stdout
    return proc


@windows_only
def test_the_readmes_cmd_loop(scratch):
    scratch.write("vostrel.bin", TEMPLATE)
    _, dols = collection(scratch)
    proc = run_readme_cmd_loop(scratch)
    assert b"failed" not in proc.stdout
    assert {n: d for n, d in scratch.files().items() if n.startswith("dols/")} == dols


def holds_a_quote(folder, meant):
    """The line for a -d folder whose name holds a quote, and how it was meant."""
    return (f"The folder name {folder} holds a quote: a backslash before a closing quote keeps "
            "the quote, and what follows it, in the name. Write it without a backslash before "
            f"its closing quote: -d {meant}." + HELP)


@windows_only
def test_a_folder_written_with_a_backslash_before_its_closing_quote(scratch):
    """cmd hands -d "BS DOLs\\" roms\\*.sms to the program as one argument,
    BS DOLs" roms\\*.sms, which leaves no ROM."""
    scratch.write("vostrel.bin", TEMPLATE)
    collection(scratch, ["a.sms"])
    (scratch.path / "BS DOLs").mkdir()
    wine = program_in(scratch.path / "bin")[:-1]
    (scratch.path / "convert.bat").write_bytes(
        b'@bin\\vostrel.exe -d "BS DOLs\\" roms\\*.sms\r\n'
        b'@bin\\vostrel.exe -d "Z:\\" roms\\*.sms" roms\\a.sms\r\n')
    before = scratch.files()
    proc = subprocess.run([*wine, "cmd", "/c", "convert.bat"], cwd=scratch.path,
                          capture_output=True, timeout=600)
    assert (proc.returncode, decode_lines(proc.stdout)) == (1, [
        BANNER, holds_a_quote('BS DOLs" roms\\*.sms', '"BS DOLs"'),
        # A quote further on ends the argument, leaving a ROM after it; a
        # drive's root is meant, which Z: alone is not.
        BANNER, holds_a_quote('Z:" roms\\*.sms', "Z:\\"),
    ])
    assert scratch.files() == before


@needs_posix_names
def test_a_quote_is_part_of_a_folders_name_on_linux(game):
    out = game.run("-d", 'BS DOLs" game.sms')
    assert (out.status, out.lines) == (1, [BANNER, NO_ARGUMENT])
    out = game.run("-d", 'BS DOLs"', "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, 'BS DOLs"/game.dol' + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, 'BS DOLs"': "dir",
                            'BS DOLs"/game.dol': DOL}


@windows_only
def test_the_readmes_cmd_loop_keeps_the_first_of_two_roms_that_differ_in_case(scratch):
    # Once the second replaced the first one's DOL, and both said success.
    scratch.write("vostrel.bin", TEMPLATE)
    (scratch.path / "roms").mkdir()
    scratch.write("roms/Sonic.sms", b"\x00first")
    scratch.write("roms/SONIC.gg", b"\x00second")
    proc = run_readme_cmd_loop(scratch)
    assert b"dols\\SONIC.dol exists and was kept.\r\n" in proc.stdout
    assert {n: d for n, d in scratch.files().items() if n.startswith("dols/")} == {
        "dols/Sonic.dol": dol_for(b"\x00first")}
