"""What the tool turns down before it writes: names with control
characters, the name of the template or of the program itself, and a
template here that can not be used. Archives are in test_archives.py."""

from pathlib import Path

import pytest

from conftest import (
    BANNER, IS_A_FOLDER, NAME_INVALID, NO_TEMPLATE, NOBODY, OLD, OUTPUT_IS_INPUT, PERMISSION_DENIED,
    PROGRAM_REFUSED, ROM, TEMPLATE, Scratch, needs_posix, needs_symlinks, program_in,
    template_unreadable, windows_only,
)


# ---- Names with control characters

@pytest.mark.parametrize(
    "typed",
    [b"new\x00x.dol", b"\x00", b"a\x01b", b"esc\x1b[2J.dol", b"del\x7f.dol", b"x.dol\x1f"],
    ids=["nul-inside", "nul-alone", "soh", "escape-sequence", "delete", "unit-separator"],
)
@pytest.mark.parametrize("old_file", [False, True])
def test_names_with_control_characters_are_refused(game, typed, old_file):
    if old_file:
        game.write("new", OLD)
    game.assert_refused(NAME_INVALID, "game.sms", stdin=typed + b"\n")


# ---- Names that would overwrite what the tool runs on

def tool_with_template(scratch):
    """The program in a folder of its own with the template beside it, and
    a folder of ROMs without one to run in."""
    tool = scratch.path / "tool"
    command = program_in(tool)
    (tool / "vostrel.bin").write_bytes(TEMPLATE)
    roms = Scratch(scratch.path / "roms", command=command)
    roms.path.mkdir()
    roms.write("game.sms", ROM)
    return roms


@needs_posix
@pytest.mark.parametrize("typed", [b"vostrel.bin", b"./vostrel.bin"])
def test_the_template_name_is_refused_where_a_template_would_be_looked_for_first(scratch, typed):
    # Such a DOL would be the template of every later run in this folder.
    roms = tool_with_template(scratch)
    roms.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=typed + b"\n")


@pytest.mark.parametrize("spelling", [
    "plain", "dot-slash",
    pytest.param("link", marks=needs_symlinks),
    # The same file to Windows, which ignores case.
    pytest.param("capitals", marks=windows_only),
])
def test_the_program_itself_is_refused(scratch, spelling):
    command = program_in(scratch.path)
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("game.sms", ROM)
    name = Path(command[-1]).name  # vostrel.exe on Windows
    typed = {"plain": name, "dot-slash": "./" + name, "link": "link.dol",
             "capitals": name.upper()}[spelling]
    if spelling == "link":
        (scratch.path / "link.dol").symlink_to(name)
    scratch.assert_refused(PROGRAM_REFUSED, "game.sms", stdin=typed.encode() + b"\n",
                           command=command)


# ---- A template here that can not be used

@needs_posix
@pytest.mark.parametrize("kind, reasons", [
    ("folder", [IS_A_FOLDER]),
    ("empty", []),
    ("unreadable", [PERMISSION_DENIED]),
])
def test_a_template_here_that_can_not_be_used_stops_the_run(request, scratch, kind, reasons):
    """The template beside the program is good, but the one in the
    current folder comes first: taking the other one instead would hide
    the broken one."""
    user = None
    if kind == "unreadable":
        # Root reads any file: the run is another user's.
        folder = request.getfixturevalue("shared")
        beside = Path(folder.command[-1]).parent / "vostrel.bin"
        beside.write_bytes(TEMPLATE)
        beside.chmod(0o644)
        (folder.path / "vostrel.bin").chmod(0)
        user = NOBODY
    else:
        folder = tool_with_template(scratch)
        if kind == "folder":
            (folder.path / "vostrel.bin").mkdir()
        else:
            folder.write("vostrel.bin", b"")
    before = folder.files()
    out = folder.run("game.sms", stdin=b"game.dol\n", user=user)
    assert (out.status, out.lines) == (
        1, [BANNER, NO_TEMPLATE, template_unreadable("vostrel.bin"), *reasons])
    assert folder.files() == before

