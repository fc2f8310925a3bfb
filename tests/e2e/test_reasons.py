"""The reason line: after a failure that the system caused, the system's
own message for it, in -o and, after the ROM's name, in -d; none after a
refusal of the tool's own. (Full and read-only cards are in test_cards.py.)"""

import pytest

from conftest import (
    BANNER, CREATED, DATA_ERROR, DOL, FOLDER_FAILED, IS_A_FOLDER, NOBODY, NOT_FOUND,
    NOT_WRITABLE, OLD, OUTPUT_IS_INPUT, PERMISSION_DENIED, ROM, ROM_UNREADABLE, TEMPLATE, WINDOWS,
    WRITE_FAILED, RomPipe, decode_lines, header, needs_fd_paths, needs_symlinks,
    template_unreadable,
)

MODES = ["-o", "-d"]


def arguments(mode, rom, folder):
    """The command line that converts `rom` into `folder`/game.dol."""
    if mode == "-o":
        return ["-o", f"{folder}/game.dol", rom]
    return ["-d", folder, rom]


def failure(mode, rom, *lines):
    """A failure's `lines` as the run prints them: in -d after the ROM's name."""
    return list(lines) if mode == "-o" else [f"{rom}: {line}" for line in lines]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("kind, because", [
    ("missing", NOT_FOUND),
    ("folder", IS_A_FOLDER),
    # Root reads any file: the run is another user's.
    ("unreadable", PERMISSION_DENIED),
])
def test_a_rom_the_system_can_not_read(request, mode, kind, because):
    folder = request.getfixturevalue("shared" if kind == "unreadable" else "game")
    (folder.path / "dols").mkdir()
    if kind == "folder":
        (folder.path / "rom.sms").mkdir()
    elif kind == "unreadable":
        folder.write("rom.sms", ROM).chmod(0)
    before = folder.files()
    out = folder.run(*arguments(mode, "rom.sms", "dols"),
                     user=NOBODY if kind == "unreadable" else None)
    # A folder swept up with a set's ROMs is no ROM whose DOL failed.
    failed = 0 if kind == "folder" and mode == "-d" else 1
    assert (out.status, out.lines) == (failed, [
        BANNER, *failure(mode, "rom.sms", ROM_UNREADABLE, because)])
    assert folder.files() == before


@pytest.mark.parametrize("mode", MODES)
def test_a_template_the_system_can_not_read(game, mode):
    # Not passed over for another: the line is the template's, before any ROM's.
    (game.path / "vostrel.bin").unlink()
    (game.path / "vostrel.bin").mkdir()
    before = game.files()
    out = game.run(*arguments(mode, "game.sms", "dols"))
    assert (out.status, out.lines) == (1, [BANNER, template_unreadable("vostrel.bin"),
                                           IS_A_FOLDER])
    assert game.files() == before


@needs_fd_paths
@needs_symlinks
def test_a_piped_template_is_refused_with_no_reason(game):
    """A pipe can not be read again from its start for the second ROM: it
    is refused before anything is made, the tool's own refusal."""
    pipe = RomPipe()
    (game.path / "vostrel.bin").unlink()
    (game.path / "vostrel.bin").symlink_to(pipe.path)
    game.write("b.sms", ROM)
    proc = game.start("-d", "dols", "game.sms", "b.sms", pass_fds=(pipe.read_end,))
    pipe.started()
    pipe.feed(TEMPLATE).join(5)
    pipe.close()
    stdout, stderr = proc.communicate(timeout=60)
    assert (proc.returncode, decode_lines(stdout), stderr) == (1, [
        BANNER, "The template vostrel.bin is not a regular file. The DOL can not be created."],
        b"")
    assert "dols" not in game.files()


@pytest.mark.parametrize("folder", ["locked/dols", "locked/dols/deeper"])
def test_an_output_folder_the_user_may_not_make(shared, folder):
    (shared.path / "locked").mkdir(mode=0o555)
    before = shared.files()
    out = shared.run("-d", folder, "game.sms", user=NOBODY)
    assert (out.status, out.lines) == (1, [BANNER, FOLDER_FAILED, PERMISSION_DENIED])
    assert shared.files() == before


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("old_file", [False, True])
def test_an_output_in_a_folder_the_user_may_not_write(shared, mode, old_file):
    """The DOL is made beside its name: a file the user may write is no
    help in a folder where nothing may be created."""
    locked = shared.path / "locked"
    locked.mkdir()
    if old_file:
        shared.write("locked/game.dol", OLD).chmod(0o666)
    locked.chmod(0o555)
    before = shared.files()
    out = shared.run(*arguments(mode, "game.sms", "locked"), user=NOBODY)
    assert (out.status, out.lines) == (1, [BANNER, *failure(mode, "game.sms", WRITE_FAILED,
                                                            PERMISSION_DENIED)])
    assert shared.files() == before


@pytest.mark.parametrize("mode", MODES)
def test_an_output_in_a_folder_the_user_may_write_but_not_list(shared, mode):
    """A drop box (write and search only): the DOL is made and moved
    through the folder, which can not be opened for reading, nor flushed."""
    box = shared.path / "box"
    box.mkdir()
    box.chmod(0o733)
    out = shared.run(*arguments(mode, "game.sms", "box"), user=NOBODY)
    assert (out.status, out.lines) == (0, [BANNER, "box/game.dol" + CREATED])
    box.chmod(0o755)
    assert sorted(p.name for p in box.iterdir()) == ["game.dol"]
    assert (box / "game.dol").read_bytes() == DOL


@pytest.mark.parametrize("mode", MODES)
def test_a_read_only_dol_is_refused_with_the_systems_reason(request, mode):
    # Root writes any file on Linux: there the run is another user's.
    folder = request.getfixturevalue("game" if WINDOWS else "shared")
    (folder.path / "dols").mkdir(mode=0o777)
    folder.write("dols/game.dol", OLD).chmod(0o444)
    before = folder.files()
    out = folder.run(*arguments(mode, "game.sms", "dols"), user=None if WINDOWS else NOBODY)
    assert (out.status, out.lines) == (1, [BANNER, *failure(mode, "game.sms", WRITE_FAILED,
                                                            NOT_WRITABLE)])
    assert folder.files() == before


@pytest.mark.parametrize("mode", MODES)
def test_a_folder_under_the_dols_name_is_refused_with_the_systems_reason(game, mode):
    (game.path / "dols" / "game.dol").mkdir(parents=True)
    before = game.files()
    out = game.run(*arguments(mode, "game.sms", "dols"))
    assert (out.status, out.lines) == (1, [BANNER, *failure(mode, "game.sms", WRITE_FAILED,
                                                            IS_A_FOLDER)])
    assert game.files() == before


def rom_under_the_name(folder):
    folder.write("dols/game.dol", ROM)


def empty_template(folder):
    folder.write("vostrel.bin", b"")


def short_template(folder):
    folder.write("vostrel.bin", header(3) + b"abc")


SHORT = ("The template vostrel.bin holds 3 bytes after its 4-byte header; its prefix needs 3 "
         "and one byte after it.")


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("rom, setup, lines", [
    ("dols/game.dol", rom_under_the_name, None),
    ("game.sms", empty_template, [template_unreadable("vostrel.bin")]),
    ("game.sms", short_template, [DATA_ERROR, SHORT]),
], ids=["an-input", "empty-template", "template-too-short"])
def test_the_tools_own_refusals_have_no_reason(game, mode, rom, setup, lines):
    (game.path / "dols").mkdir()
    setup(game)
    before = game.files()
    out = game.run(*arguments(mode, rom, "dols"))
    # The template's lines come before any ROM's, with no ROM's name.
    if lines is None:
        lines = failure(mode, rom, OUTPUT_IS_INPUT)
    assert (out.status, out.lines) == (1, [BANNER, *lines])
    assert game.files() == before
