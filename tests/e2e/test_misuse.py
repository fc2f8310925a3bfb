"""What a careless or a hostile caller may do: names with control bytes, a
byte-order mark, files the user may not write, set-id bits, a disk that
stops taking bytes, a reader that goes away, archives passed as ROMs."""

import os
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import (
    BANNER, COMMAND, CREATED, DOL, NAME_INVALID, OLD, PROMPT, ROM, ROM_IS_ARCHIVE, TEMPLATE,
    WINDOWS, WRITE_FAILED, Scratch, dol_for, program_in,
)

needs_posix = pytest.mark.skipif(WINDOWS, reason="POSIX permissions, preloading and signals")
needs_root = pytest.mark.skipif(WINDOWS or os.geteuid() != 0,
                                reason="needs root, to own files as another user")
NOBODY = 65534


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


@pytest.mark.parametrize("typed", [b"\xef\xbb\xbfgame.dol\n", b"\xef\xbb\xbf  \n game.dol\n"])
def test_a_utf8_byte_order_mark_is_not_part_of_the_name(game, typed):
    out = game.run("game.sms", stdin=typed)
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


@needs_posix
def test_only_a_whole_byte_order_mark_is_skipped(game):
    out = game.run("game.sms", stdin=b"\xef\xbbx\n")
    name = os.fsdecode(b"\xef\xbbx")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, name + CREATED])
    assert game.files()[name] == DOL


@needs_posix
@pytest.mark.parametrize("bits", [0o4755, 0o2755, 0o6755, 0o1777])
def test_replacement_keeps_permission_bits_only(game, bits):
    old = game.write("game.dol", OLD)
    if os.geteuid() == 0:
        # Another user's file, as a planted set-uid file would be.
        os.chown(old, NOBODY, NOBODY)
    old.chmod(bits)
    out = game.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    replaced = (game.path / "game.dol").stat()
    assert stat.S_IMODE(replaced.st_mode) == bits & 0o777
    assert replaced.st_uid == os.geteuid()
    assert game.files()["game.dol"] == DOL


@pytest.fixture
def shared():
    """A folder that every user may write in, outside pytest's private
    temporary folder, with the standard inputs readable by all, and a copy
    of the program that every user may run: the build itself may be in a
    folder only root can enter, such as root's home."""
    if WINDOWS or os.geteuid() != 0:
        pytest.skip("needs root, to run the tool as another user")
    path = Path(tempfile.mkdtemp(prefix="vostrel-shared-"))
    tool = Path(tempfile.mkdtemp(prefix="vostrel-tool-"))
    try:
        path.chmod(0o777)
        tool.chmod(0o755)
        command = program_in(tool)
        Path(command[-1]).chmod(0o755)
        folder = Scratch(path, command=command)
        folder.write("vostrel.bin", TEMPLATE).chmod(0o644)
        folder.write("game.sms", ROM).chmod(0o644)
        yield folder
    finally:
        shutil.rmtree(path)
        shutil.rmtree(tool)


@pytest.mark.parametrize(
    "owner, mode",
    [(NOBODY, 0o444),  # the user's own read-only file
     (0, 0o644)],  # another user's file in a folder anyone may write in
    ids=["own-read-only", "other-users"],
)
def test_a_file_the_user_may_not_write_is_left_alone(shared, owner, mode):
    old = shared.write("game.dol", OLD)
    os.chown(old, owner, owner)
    old.chmod(mode)
    before = shared.files()
    out = shared.run("game.sms", stdin=b"game.dol\n", user=NOBODY)
    assert (out.status, out.lines) == (1, [BANNER, PROMPT, WRITE_FAILED])
    assert shared.files() == before
    assert old.stat().st_uid == owner and stat.S_IMODE(old.stat().st_mode) == mode


@needs_root
def test_root_may_replace_a_read_only_file_as_open_would(game):
    game.write("game.dol", OLD).chmod(0o444)
    out = game.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert game.files()["game.dol"] == DOL


@pytest.mark.skipif("VOSTREL_WRITE_RETURNS_ZERO" not in os.environ,
                    reason="needs the write_returns_zero helper and a dynamic build "
                           "(POSIX; the asan preset has both)")
@pytest.mark.parametrize("old_file", [False, True])
def test_a_write_that_makes_no_progress_is_a_failed_write(game, old_file):
    if old_file:
        game.write("game.dol", OLD)
    env = {"LD_PRELOAD": os.environ["VOSTREL_WRITE_RETURNS_ZERO"],
           # The sanitizer build wants its runtime first; the helper only wraps write().
           "ASAN_OPTIONS": "verify_asan_link_order=0"}
    game.assert_refused(WRITE_FAILED, "game.sms", stdin=b"game.dol\n", env=env, timeout=60)


@needs_posix
def test_a_reader_that_went_away_costs_the_lines_not_the_dol(game):
    read_end, write_end = os.pipe()
    os.close(read_end)  # as `vostrel game.sms | head -0` leaves it
    try:
        proc = subprocess.run([*COMMAND, "game.sms"], cwd=game.path, input=b"game.dol\n",
                              stdout=write_end, stderr=subprocess.PIPE, timeout=60)
    finally:
        os.close(write_end)
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


@pytest.mark.parametrize(
    "start",
    [b"PK\x03\x04", b"PK\x05\x06", b"\x1f\x8b\x08", b"7z\xbc\xaf\x27\x1c", b"Rar!\x1a\x07\x00",
     b"Rar!\x1a\x07\x01\x00"],
    ids=["zip", "empty-zip", "gzip", "7z", "rar4", "rar5"],
)
def test_an_archive_passed_as_the_rom_gets_a_warning(game, start):
    rom = start + ROM
    game.write("games.zip", rom)
    out = game.run("games.zip", stdin=b"game.dol\n")
    # The warning comes before the prompt, so the user can still stop.
    assert (out.status, out.lines) == (0, [BANNER, ROM_IS_ARCHIVE, PROMPT, "game.dol" + CREATED])
    assert game.files()["game.dol"] == dol_for(rom)


@pytest.mark.parametrize("start", [b"PK\x07\x08", b"PK\x03", b"\x1f", b"7z\xbc\xaf\x27", b"Rar!"],
                         ids=["zip-spanned-marker", "zip-cut", "gzip-cut", "7z-cut", "rar-cut"])
def test_near_misses_are_roms(game, start):
    game.write("near.sms", start)
    out = game.run("near.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
