"""Every path of a run, end to end: console lines, exit status, files left."""

import os
import shutil
import stat
import subprocess

import pytest

from conftest import (
    OLD, dol_for,
    BANNER, CREATED, DATA_ERROR, DOL, IS_A_FOLDER, NAME_TOO_LONG, NO_ARGUMENT, NO_NAME,
    NO_TEMPLATE, NOT_FOUND, OUTPUT_IS_INPUT, PATH_NOT_FOUND, PROMPT, ROM, ROM_AREA_MAX,
    ROM_AREA_MIN, ROM_EMPTY, ROM_TRUNCATED, ROM_UNREADABLE, TEMPLATE, USAGE, WINDOWS, WRITE_FAILED,
    COMMAND, Scratch, decode_lines, header, needs_symlinks, not_found, program_in,
    split_dol,
    template_unreadable,
)


def test_no_argument_prints_two_lines_and_touches_nothing(game):
    before = game.files()
    out = game.run()
    assert (out.status, out.lines) == (1, [BANNER, NO_ARGUMENT])
    assert game.files() == before


@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help(game, flag):
    before = game.files()
    out = game.run(flag)
    assert out.status == 0
    assert out.lines[0] == USAGE[0]
    assert any("vostrel.bin" in line for line in out.lines)
    assert any("Exit status" in line for line in out.lines)
    assert game.files() == before


def test_version(game):
    out = game.run("--version")
    assert out.status == 0
    assert out.lines[0].startswith("vostrel ") and len(out.lines) == 1


@pytest.mark.parametrize(
    "typed, name",
    [
        ("game.dol\n", "game.dol"),
        ("game.dol", "game.dol"),  # no trailing newline
        ("\n\n  \t game.dol  \n", "game.dol"),  # blank lines and blanks first
        ("game.dol\r\n", "game.dol"),
        ("my game.dol\n", "my"),  # the word ends at the blank
        ("out\nsecond\n", "out"),
        ("x" * 63 + "\n", "x" * 63),
        ("noext\n", "noext"),
    ],
)
def test_success_writes_the_exact_dol(game, typed, name):
    out = game.run("game.sms", stdin=typed.encode())
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, name + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, name: DOL}


def test_existing_output_is_replaced_and_keeps_its_permissions(game):
    old = game.write("game.dol", OLD)
    if not WINDOWS:
        old.chmod(0o640)
    out = game.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}
    if not WINDOWS:
        assert stat.S_IMODE(old.stat().st_mode) == 0o640


@pytest.mark.parametrize(
    "rom_size, truncated",
    [(0, False), (ROM_AREA_MIN, False), (ROM_AREA_MIN + 1, False), (ROM_AREA_MAX, False),
     (ROM_AREA_MAX + 1, True)],
)
def test_rom_area_is_filled_and_cut(game, rom_size, truncated):
    rom = bytes((i * 13 + (i >> 12)) & 0xFF for i in range(rom_size))
    game.write("big.sms", rom)
    out = game.run("big.sms", stdin=b"big.dol\n")
    warning = [ROM_TRUNCATED] if truncated else [ROM_EMPTY] if rom_size == 0 else []
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, *warning, "big.dol" + CREATED])
    expected = dol_for(rom)
    assert (game.path / "big.dol").read_bytes() == expected


def test_missing_rom_is_an_error_before_the_prompt(game):
    before = game.files()
    out = game.run("missing.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (1, [BANNER, ROM_UNREADABLE, NOT_FOUND])
    assert game.files() == before


def test_rom_that_is_a_directory_is_an_error(game):
    (game.path / "folder.sms").mkdir()
    out = game.run("folder.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (1, [BANNER, ROM_UNREADABLE, IS_A_FOLDER])
    assert "game.dol" not in game.files()


# No template at all, and an empty one, are no fault of the system's.
@pytest.mark.parametrize("kind, reasons", [
    ("missing", []),
    ("empty", []),
    ("directory", [IS_A_FOLDER]),
])
def test_unusable_template_stops_before_the_prompt(scratch, kind, reasons):
    scratch.write("game.sms", ROM)
    if kind == "empty":
        scratch.write("vostrel.bin", b"")
    elif kind == "directory":
        (scratch.path / "vostrel.bin").mkdir()
    before = scratch.files()
    out = scratch.run("game.sms", stdin=b"game.dol\n")
    if kind == "missing":
        lines = not_found(scratch.path)
    else:
        lines = [NO_TEMPLATE, template_unreadable("vostrel.bin"), *reasons]
    assert (out.status, out.lines) == (1, [BANNER, *lines])
    assert scratch.files() == before


def short_by(held, needed):
    return (f"The template vostrel.bin holds {held} after its 4-byte header; its prefix "
            f"needs {needed}.")


@pytest.mark.parametrize(
    "template, second",
    [
        (header(3) + b"abc", short_by("3 bytes", "3 and one byte after it")),
        (header(3) + b"ab", short_by("2 bytes", 3)),
        (header(0x7FFFFFFF) + b"short", short_by("5 bytes", "2,147,483,647")),
        (header(1), short_by("0 bytes", 1)),
        (header(2) + b"a", short_by("1 byte", 2)),
        (b"\x00", "The template vostrel.bin holds 1 byte, fewer than its 4-byte header."),
        (b"\x00\x00\x00", "The template vostrel.bin holds 3 bytes, fewer than its 4-byte header."),
    ],
    ids=["prefix-and-no-more", "inside-the-prefix", "far-too-short", "header-alone",
         "one-byte-after-the-header", "one-byte", "three-bytes"],
)
@pytest.mark.parametrize("old_file", [False, True])
def test_a_template_that_ends_too_early_is_told_before_the_prompt(scratch, template, second,
                                                                  old_file):
    scratch.write("vostrel.bin", template)
    scratch.write("game.sms", ROM)
    if old_file:
        scratch.write("game.dol", OLD)
    before = scratch.files()
    for args in (["game.sms"], ["-o", "game.dol", "game.sms"]):
        out = scratch.run(*args, stdin=b"game.dol\n")
        assert (out.status, out.lines) == (1, [BANNER, DATA_ERROR, second])
        assert scratch.files() == before


@pytest.mark.parametrize("typed", [b"", b"   \n\t\r\n  ", None])
def test_no_name_creates_nothing(game, typed):
    game.assert_refused(NO_NAME, "game.sms", stdin=typed)


@pytest.mark.skipif(WINDOWS or os.geteuid() != 0 or shutil.which("unshare") is None,
                    reason="needs root and unshare, to hide /dev/null")
def test_closed_standard_input_without_dev_null_is_no_name(game):
    # In a minimal container with no /dev/null, the ROM must not become
    # descriptor 0 and give its bytes as the name.
    script = 'mount -t tmpfs none /dev && exec "$@" <&-'
    proc = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", *COMMAND, "game.sms"],
                          cwd=game.path, capture_output=True, timeout=60)
    if proc.returncode != 1 and b"Vostrel" not in proc.stdout:
        pytest.skip(f"no mount namespace here: {proc.stderr!r}")
    assert (proc.returncode, proc.stderr) == (1, b"")
    assert decode_lines(proc.stdout) == [BANNER, PROMPT, NO_NAME]
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM}


def test_name_of_64_characters_is_refused(game):
    game.assert_refused(NAME_TOO_LONG, "game.sms", stdin=b"y" * 64 + b"\n")


@pytest.mark.parametrize("typed", ["game.sms", "./game.sms", "vostrel.bin", "./vostrel.bin"])
def test_output_may_not_be_an_input(game, typed):
    game.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=typed.encode() + b"\n")


def test_output_may_not_be_the_rom_under_another_path(game):
    (game.path / "sub").mkdir()
    rom = os.path.join("sub", "..", "game.sms")
    game.assert_refused(OUTPUT_IS_INPUT, rom, stdin=b"game.sms\n")


@needs_symlinks
def test_symlink_to_an_input_is_refused(game):
    (game.path / "link.dol").symlink_to("game.sms")
    game.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=b"link.dol\n")


@needs_symlinks
@pytest.mark.parametrize("existing", [True, False])
def test_symlink_output_replaces_the_file_it_points_to(game, existing):
    (game.path / "real").mkdir()
    if existing:
        game.write("real/target.dol", OLD)
    (game.path / "link.dol").symlink_to(os.path.join("real", "target.dol"))
    out = game.run("game.sms", stdin=b"link.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "link.dol" + CREATED])
    files = game.files()
    assert files["link.dol"] == ("link", os.path.join("real", "target.dol"))
    assert files["real/target.dol"] == DOL
    assert len(files) == 5


# A folder under the name is no file the system would write; nor is a
# name in a folder that is missing.
@pytest.mark.parametrize("typed, reason", [
    ("folder", IS_A_FOLDER),
    ("missing/game.dol", PATH_NOT_FOUND),
    ("folder/", IS_A_FOLDER),
])
def test_unwritable_names_fail_cleanly(game, typed, reason):
    (game.path / "folder").mkdir()
    game.assert_refused(WRITE_FAILED, "game.sms", stdin=typed.encode() + b"\n", reason=reason)


@needs_symlinks
def test_fifo_under_the_output_name_is_not_replaced(game):
    os.mkfifo(game.path / "pipe.dol")
    game.assert_refused(WRITE_FAILED, "game.sms", stdin=b"pipe.dol\n")


def test_output_in_a_subfolder(game):
    (game.path / "out").mkdir()
    out = game.run("game.sms", stdin=b"out/game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "out/game.dol" + CREATED])
    assert game.files()["out/game.dol"] == DOL
    assert len(game.files()) == 4


def roms_in(scratch):
    """A folder of its own beside the program's, holding game.sms."""
    roms = Scratch(scratch.path / "roms")
    roms.path.mkdir()
    roms.write("game.sms", ROM)
    return roms


def test_template_beside_the_program_serves_any_folder(scratch):
    """A ROM dragged onto the program runs it in the ROM's folder: the
    template kept beside the program is found there, and the DOL lands
    beside the ROM."""
    command = program_in(scratch.path / "tool")
    (scratch.path / "tool" / "vostrel.bin").write_bytes(TEMPLATE)
    roms = roms_in(scratch)
    out = roms.run("game.sms", stdin=b"game.dol\n", command=command)
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert roms.files() == {"game.sms": ROM, "game.dol": DOL}


def test_template_in_the_current_folder_comes_first(scratch):
    command = program_in(scratch.path / "tool")
    (scratch.path / "tool" / "vostrel.bin").write_bytes(split_dol(b"beside", b"beside"))
    roms = roms_in(scratch)
    roms.write("vostrel.bin", TEMPLATE)
    out = roms.run("game.sms", stdin=b"game.dol\n", command=command)
    assert out.status == 0
    assert roms.files()["game.dol"] == DOL


def test_output_may_not_be_the_template_beside_the_program(scratch):
    command = program_in(scratch.path)
    scratch.write("vostrel.bin", TEMPLATE)
    roms = roms_in(scratch)
    roms.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=b"../vostrel.bin\n", command=command)
