"""File names: characters outside ASCII, Windows device names, the same
file under another spelling, and names that would act on the terminal
that shows them."""

import os
import shlex
import subprocess
import time

import pytest

from conftest import (
    EOL, OLD, SEP,
    BANNER, CREATED, DOL, FOLDER_FAILED, NAME_INVALID, NAME_TOO_LONG,
    NOT_WRITABLE, OUTPUT_IS_INPUT, PROMPT, ROM, TEMPLATE, WINDOWS, WRITE_FAILED, Scratch,
    check_the_longest_names, decode_lines, needs_hold_open, needs_posix, needs_posix_names,
    reason, summary, unknown_option, wait_for_temporary, windows_only, written_earlier,
)


def test_names_outside_ascii(scratch):
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("hra-žluťoučká.sms", ROM)
    name = "čaj-ゲーム-ё.dol"
    out = scratch.run("hra-žluťoučká.sms", stdin=name.encode("utf-8") + b"\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, name + CREATED])
    assert scratch.files() == {"vostrel.bin": TEMPLATE, "hra-žluťoučká.sms": ROM, name: DOL}


# The limit counts characters on Windows and bytes on POSIX, where a name
# is a string of bytes.
@pytest.mark.parametrize(
    "name, accepted",
    [("é" * 63, WINDOWS), ("é" * 64, False), ("é" * 31 + "x", True), ("é" * 32, WINDOWS)],
)
def test_length_limit_outside_ascii(game, name, accepted):
    out = game.run("game.sms", stdin=name.encode("utf-8") + b"\n")
    if accepted:
        assert (out.status, out.lines) == (0, [BANNER, PROMPT, name + CREATED])
        assert game.files()[name] == DOL
    else:
        assert (out.status, out.lines) == (1, [BANNER, PROMPT, NAME_TOO_LONG])
        assert name not in game.files()


def test_hard_link_to_the_rom_is_the_rom(game):
    os.link(game.path / "game.sms", game.path / "alias.dol")
    game.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=b"alias.dol\n")


@pytest.mark.skipif(WINDOWS, reason="Windows finds one file for both spellings")
@pytest.mark.parametrize(
    "existing, typed",
    [("GAME.SMS", "GAME.SMS"), ("GÁME.sms", "GÁME.sms")],
)
def test_a_name_that_differs_from_an_input_only_in_case_is_its_own_file_here(
        game, existing, typed):
    # A folder that lists both spellings holds two files: the other one is
    # replaced, in this run as in the next. On FAT and exFAT through FUSE,
    # where the folder lists one, it is the input (see test_cards.py).
    game.write("gáme.sms", ROM)
    game.write(existing, OLD)
    rom = "gáme.sms" if "Á" in typed else "game.sms"
    for _ in range(2):
        out = game.run(rom, stdin=typed.encode() + b"\n")
        assert (out.status, out.lines) == (0, [BANNER, PROMPT, typed + CREATED])
        files = game.files()
        assert (files[typed], files[rom], files["vostrel.bin"]) == (DOL, ROM, TEMPLATE)


@pytest.mark.skipif(WINDOWS, reason="Windows finds one file for both spellings")
def test_vostrel_bin_in_the_current_folder_is_refused_in_any_case(game):
    # Every later run here could take the DOL for its template.
    game.write("Vostrel.BIN", OLD)
    game.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=b"Vostrel.BIN\n")


@windows_only
@pytest.mark.parametrize("typed", [".\\game.sms", "GAME.SMS", ".\\VOSTREL.BIN", "Vostrel.Bin"])
def test_windows_spellings_of_an_input(game, typed):
    game.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=typed.encode() + b"\n")


@windows_only
@pytest.mark.parametrize(
    "typed",
    [
        # Device names, with or without an extension, in any folder
        "NUL", "nul.dol", "CON", "prn.txt", "Aux.tar.gz", "com1", "COM9.dol", "lpt1.dol", "LPT9",
        "com0", "LPT0.dol", "conout$", "CONIN$", "out\\nul.dol", "con .dol", "COM\u00b9.dol",
        "lpt\u00b3",
        # An NTFS stream: the data would hide inside x.dol
        "x.dol:hidden", "out\\x.dol::$DATA",
        # Windows would strip the dot or the blank and create another name
        "trail.dol.", "dots...", "out.\\x.dol",
        # Characters Windows never allows in a name
        "a<b.dol", "a>b.dol", 'a"b.dol', "a|b.dol", "a?b.dol", "a*.dol",
    ],
)
def test_names_windows_cannot_hold_are_refused(game, typed):
    (game.path / "out").mkdir()
    game.assert_refused(NAME_INVALID, "game.sms", stdin=typed.encode() + b"\n")


@windows_only
def test_read_only_output_is_left_alone(game):
    old = game.write("game.dol", OLD)
    old.chmod(0o444)
    game.assert_refused(WRITE_FAILED, "game.sms", stdin=b"game.dol\n", reason=NOT_WRITABLE)


@windows_only
def test_backslash_paths(game):
    (game.path / "out").mkdir()
    out = game.run(".\\game.sms", stdin=b"out\\game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "out\\game.dol" + CREATED])
    assert game.files()["out/game.dol"] == DOL


def hold_open(game, name):
    """Starts the helper that holds `name` open without sharing it, as a
    virus scanner or an editor might; it lets go when its input closes."""
    holder = subprocess.Popen([*shlex.split(os.environ["VOSTREL_HOLD_OPEN"]), name],
                              cwd=game.path, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert holder.stdout.readline().strip() == b"ready"
    return holder


@windows_only
@needs_hold_open
def test_output_held_open_elsewhere_is_left_alone(game):
    game.write("game.dol", OLD)
    before = game.files()
    holder = hold_open(game, "game.dol")
    try:
        out = game.run("game.sms", stdin=b"game.dol\n")
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    # What the last try of the move was told.
    assert (out.status, out.lines) == (1, [BANNER, PROMPT, WRITE_FAILED, reason("Access denied")])
    assert game.files() == before


@windows_only
@needs_hold_open
def test_output_held_open_for_a_moment_is_replaced(game):
    # The final move is retried for about two seconds: a scanner that lets
    # go within them costs nothing.
    game.write("game.dol", OLD)
    holder = hold_open(game, "game.dol")
    try:
        tool = game.start("game.sms")
        tool.stdin.write(b"game.dol\n")
        tool.stdin.close()
        tool.stdin = None
        # Once the temporary file is there the copy of a small DOL is soon
        # done, and the tool is trying to move it.
        wait_for_temporary(game.path, "game.dol")
        time.sleep(0.5)
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    stdout, stderr = tool.communicate(timeout=60)
    assert (tool.returncode, decode_lines(stdout), stderr) == (
        0, [BANNER, PROMPT, "game.dol" + CREATED], b"")
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


@windows_only
@pytest.mark.parametrize(
    "stdin",
    [
        "Pokémon.dol\n".encode("utf-8"),
        "\ufeffPokémon.dol\n".encode("utf-8"),
        "\ufeffPokémon.dol\r\n".encode("utf-16-le"),  # Windows PowerShell's > and |
        "\ufeffPokémon.dol\r\n".encode("utf-16-be"),
        "Pokémon.dol\r\n".encode("cp850"),  # cmd's echo: the OEM code page
    ],
    ids=["utf-8", "utf-8-bom", "utf-16le-bom", "utf-16be-bom", "code-page"],
)
def test_names_in_every_encoding_they_arrive_in(game, stdin):
    out = game.run("game.sms", stdin=stdin)
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "Pokémon.dol" + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "Pokémon.dol": DOL}


@windows_only
@pytest.mark.parametrize(
    "stdin, line",
    [
        ("\ufeffa".encode("utf-16-le") + b"\x00\xd8b\x00\n\x00", NAME_INVALID),  # lone surrogate
        ("\ufeffab\n".encode("utf-16-le")[:-1], NAME_INVALID),  # half a unit at the end
        (b"\x80" * 70 + b"\n", NAME_TOO_LONG),  # 70 characters in the code page
        ("\ufeff".encode("utf-16-le") + ("\U0001F3AE" * 64).encode("utf-16-le"), NAME_TOO_LONG),
    ],
    ids=["lone-surrogate", "odd-byte", "seventy-continuation-bytes", "64-astral-characters"],
)
def test_names_that_do_not_decode_or_are_too_long(game, stdin, line):
    game.assert_refused(line, "game.sms", stdin=stdin)


@windows_only
def test_a_surrogate_pair_is_one_character(game):
    # 63 characters in 73 UTF-16 units.
    name = "\U0001F3AE" * 10 + "é" * 49 + ".dol"
    out = game.run("game.sms", stdin="\ufeff".encode("utf-16-le") + name.encode("utf-16-le"))
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, name + CREATED])
    assert game.files()[name] == DOL


@needs_posix
def test_names_at_and_past_the_longest_the_folder_holds(game):
    # 255 bytes on ext4 and most Linux file systems; the temporary file
    # beside the longest name must fit as well.
    assert os.statvfs(game.path).f_namemax == 255
    # A ROM's name is a byte shorter than its DOL's.
    check_the_longest_names(game, "b" * 253 + ".dol", ".gg")


@windows_only
def test_paths_longer_than_max_path(game):
    # Windows keeps a current folder under MAX_PATH, but a name typed there
    # can take the output, and its temporary file, past it; the ROM is named
    # by a full path past it too.
    here = game.path
    while len(str(here)) < 225:
        here = here / ("f" * min(40, 225 - len(str(here))))
    deep = here
    for i in range(2):
        deep = deep / (f"rom-folder-{i}-" + "x" * 30)
    deep.mkdir(parents=True)
    (deep / "game.sms").write_bytes(ROM)
    folder = Scratch(here)
    folder.write("vostrel.bin", TEMPLATE)
    name = "a-name-that-takes-the-output-past-max-path.dol"
    rom = "Z:" + str(deep / "game.sms").replace("/", "\\")
    assert len(rom) > 260 and len(str(here / name)) > 260
    out = folder.run(rom, stdin=name.encode() + b"\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, name + CREATED])
    assert (here / name).read_bytes() == DOL
    assert sorted(os.listdir(here)) == sorted([name, "vostrel.bin", deep.relative_to(here).parts[0]])


# ---- Names on console lines

# Names that a terminal would act on rather than show: each as the file
# system holds it (bytes that are not UTF-8 as Python's surrogate escapes),
# as the tool prints it, and whether it is refused as an output name.
HOSTILE = [
    pytest.param("Fake Game (USA).dol has been created successfully.\nreal",
                 "Fake Game (USA).dol has been created successfully.\\nreal", True,
                 marks=needs_posix_names, id="newline"),
    pytest.param("Game\r(USA)", "Game\\r(USA)", True, marks=needs_posix_names,
                 id="carriage-return"),
    pytest.param("Game\t(USA)", "Game\\t(USA)", True, marks=needs_posix_names, id="tab"),
    pytest.param("\x1b[2K\x1b[1AGame", "\\e[2K\\e[1AGame", True, marks=needs_posix_names,
                 id="escape"),
    pytest.param("Game\x7f", "Game\\x7F", True, marks=needs_posix_names, id="delete"),
    pytest.param("Game\x85(USA)", "Game\\u{0085}(USA)", True, id="c1-next-line"),
    pytest.param("\x9b2JGame", "\\u{009B}2JGame", True, id="c1-control-sequence"),
    pytest.param("Game\u202eSMS", "Game\\u{202E}SMS", False, id="right-to-left-override"),
    pytest.param("Game\u2028(USA)", "Game\\u{2028}(USA)", False, id="line-separator"),
    pytest.param("\u2066Game\u2069", "\\u{2066}Game\\u{2069}", False, id="isolate"),
    pytest.param("Pok" + os.fsdecode(b"\x82") + "mon", "Pok\\x82mon", False,
                 marks=needs_posix_names, id="code-page-850"),
    pytest.param(os.fsdecode(b"\xc0\xaf\xed\xa0\x80\xe2\x80"),
                 "\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x80", False, marks=needs_posix_names,
                 id="overlong-surrogate-cut-short"),
    pytest.param("Sonic\\nTails", "Sonic\\nTails", False, marks=needs_posix_names,
                 id="backslash"),
    pytest.param("Pokémon-ゲーム", "Pokémon-ゲーム", False, id="text-outside-ascii"),
]
# White space ends a typed word.
TYPED = [case for case in HOSTILE if not any(c in " \t\n\r" for c in case.values[0])]


def check_output(out, status, lines):
    """The run's status and lines, and its very bytes: nothing the lines do
    not show."""
    assert (out.status, out.lines) == (status, lines)
    assert out.stdout == (EOL.join(lines) + EOL).encode("utf-8")


@pytest.mark.parametrize("name, shown, refused", HOSTILE)
def test_rom_names_under_output_dir_are_shown_escaped(scratch, name, shown, refused):
    # The ROM's name makes the DOL's: one that may not be an output name is
    # refused, its ROM named on the line.
    scratch.write("vostrel.bin", TEMPLATE)
    (scratch.path / "roms").mkdir()
    scratch.write(f"roms/{name}.sms", ROM)
    out = scratch.run("-d", "dols", f"roms/{name}.sms")
    files = {"vostrel.bin": TEMPLATE, "roms": "dir", f"roms/{name}.sms": ROM, "dols": "dir"}
    if refused:
        check_output(out, 1, [BANNER, f"roms/{shown}.sms: {NAME_INVALID}"])
    else:
        check_output(out, 0, [BANNER, f"dols{SEP}{shown}.dol{CREATED}"])
        files[f"dols/{name}.dol"] = DOL
    assert scratch.files() == files


@pytest.mark.parametrize("name, shown, refused", HOSTILE)
def test_output_names_are_shown_escaped(game, name, shown, refused):
    before = game.files()
    out = game.run("-o", f"{name}.dol", "game.sms")
    if refused:
        check_output(out, 1, [BANNER, NAME_INVALID])
        assert game.files() == before
    else:
        check_output(out, 0, [BANNER, f"{shown}.dol{CREATED}"])
        assert game.files() == {**before, f"{name}.dol": DOL}


@pytest.mark.parametrize("name, shown, refused", TYPED)
def test_typed_names_are_shown_escaped(game, name, shown, refused):
    before = game.files()
    out = game.run("game.sms", stdin=os.fsencode(name) + b".dol\n")
    if refused:
        check_output(out, 1, [BANNER, PROMPT, NAME_INVALID])
        assert game.files() == before
    else:
        check_output(out, 0, [BANNER, PROMPT, f"{shown}.dol{CREATED}"])
        assert game.files() == {**before, f"{name}.dol": DOL}


@pytest.mark.parametrize("name, shown, refused", HOSTILE)
def test_output_folder_names_are_shown_escaped(game, name, shown, refused):
    # A folder that may not be in an output name is never made.
    before = game.files()
    out = game.run("-d", name, "game.sms")
    if refused:
        check_output(out, 1, [BANNER, FOLDER_FAILED])
        assert game.files() == before
    else:
        check_output(out, 0, [BANNER, f"{shown}{SEP}game.dol{CREATED}"])
        assert game.files() == {**before, name: "dir", f"{name}/game.dol": DOL}


@pytest.mark.parametrize("name, shown, refused", HOSTILE)
def test_unknown_options_are_shown_escaped(game, name, shown, refused):
    before = game.files()
    out = game.run(f"--{name}", "game.sms")
    check_output(out, 1, [BANNER, unknown_option(f"--{shown}")])
    assert game.files() == before


@pytest.mark.parametrize("name, shown, refused",
                         [case for case in HOSTILE if not case.values[2]])
def test_the_dol_an_earlier_rom_wrote_is_shown_escaped(scratch, name, shown, refused):
    scratch.write("vostrel.bin", TEMPLATE)
    (scratch.path / "roms").mkdir()
    scratch.write(f"roms/{name}.sms", ROM)
    scratch.write(f"roms/{name}.gg", ROM[::-1])
    out = scratch.run("-d", "dols", f"roms/{name}.sms", f"roms/{name}.gg")
    dol = f"dols{SEP}{shown}.dol"
    check_output(out, 1, [BANNER, dol + CREATED,
                          f"roms/{shown}.gg: " + written_earlier(dol), summary(1, 2)])
    assert scratch.files() == {"vostrel.bin": TEMPLATE, "roms": "dir", f"roms/{name}.sms": ROM,
                               f"roms/{name}.gg": ROM[::-1], "dols": "dir", f"dols/{name}.dol": DOL}
