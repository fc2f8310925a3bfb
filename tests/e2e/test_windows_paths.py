"""Windows: files named as devices, which cards filled elsewhere hold, are
read as the files they are, and a device or a pipe is never read; paths in
the \\\\?\\ and \\\\.\\ forms, a drive alone as its current folder, and names
as Windows reads them, without the dots and blanks at their ends."""

import os
import subprocess

import pytest

from conftest import (
    BANNER, CREATED, DOL, FOLDER_FAILED, NAME_INVALID, NOT_REGULAR, PROMPT, ROM, TEMPLATE,
    Outcome, Scratch, check_the_longest_names, decode_lines, dol_for, shown, summary, windows_only,
)

pytestmark = windows_only


def rom_bytes(seed):
    """300 bytes of a ROM of its own: a DOL that carries them is told from
    one that carries nothing, or the bytes of another."""
    return bytes((i * 11 + seed) & 0xFF for i in range(300))


def run_with_open_input(folder, *args, typed=b""):
    """Runs the tool with `typed` on a standard input that stays open: a
    run that read a ROM or template from it, or from a device, would wait
    rather than end, which the generous timeout turns into a failure."""
    proc = folder.start(*args)
    proc.stdin.write(typed)
    proc.stdin.flush()
    try:
        status = proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError("the run waited for input it was never to read")
    out, err = proc.communicate()
    assert err == b""
    return Outcome(status, decode_lines(out), out)


# ---- Files named as devices

DEVICE_NAMED = ["nul.sms", "CON.sms", "aux.gg", "COM1.sms", "nul", "con .sms", "Lpt1.x.gg",
                "CONIN$", "com\u00b9.gg"]


@pytest.mark.parametrize("name", DEVICE_NAMED)
@pytest.mark.parametrize("mode", ["-o", "dialogue"])
def test_a_rom_named_as_a_device_is_read_as_the_file(scratch, name, mode):
    scratch.write("vostrel.bin", TEMPLATE)
    rom = rom_bytes(len(name))
    scratch.write(name, rom)
    if mode == "-o":
        out = run_with_open_input(scratch, "-o", "a.dol", name)
        assert (out.status, out.lines) == (0, [BANNER, "a.dol" + CREATED])
    else:
        out = run_with_open_input(scratch, name, typed=b"a.dol\r\n")
        assert (out.status, out.lines) == (0, [BANNER, PROMPT, "a.dol" + CREATED])
    assert scratch.files() == {"vostrel.bin": TEMPLATE, name: rom, "a.dol": dol_for(rom)}


def test_roms_named_as_devices_in_a_collection(scratch):
    # Each is read, as nothing waits; its DOL would take a device's name.
    scratch.write("vostrel.bin", TEMPLATE)
    (scratch.path / "roms").mkdir()
    roms = {name: rom_bytes(i) for i, name in enumerate(
        ["CON.sms", "aux.gg", "COM1.sms", "nul.sms", "nullity.sms"])}
    for name, data in roms.items():
        scratch.write(f"roms/{name}", data)
    out = run_with_open_input(scratch, "-d", "dols", "roms\\*")
    assert (out.status, out.lines) == (1, [
        BANNER,
        "roms\\aux.gg: " + NAME_INVALID,
        "roms\\COM1.sms: " + NAME_INVALID,
        "roms\\CON.sms: " + NAME_INVALID,
        "roms\\nul.sms: " + NAME_INVALID,
        "dols\\nullity.dol" + CREATED,
        summary(1, 5),
    ])
    assert scratch.files() == {
        "vostrel.bin": TEMPLATE, "roms": "dir", "dols": "dir",
        **{f"roms/{name}": data for name, data in roms.items()},
        "dols/nullity.dol": dol_for(roms["nullity.sms"]),
    }


@pytest.mark.parametrize("name", ["nul", "CON.bin", "com1"])
def test_a_template_named_as_a_device_is_read_as_the_file(game, name):
    game.write(name, TEMPLATE)
    out = run_with_open_input(game, "-o", "a.dol", "-t", name, "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, "a.dol" + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, name: TEMPLATE,
                            "a.dol": DOL}


# The null device reads as empty, which would make a DOL with no game.
@pytest.mark.parametrize("args, lines", [
    (["-o", "a.dol", "\\\\.\\NUL"], ["\\\\.\\NUL" + NOT_REGULAR]),
    (["-o", "a.dol", "\\\\.\\nul"], ["\\\\.\\nul" + NOT_REGULAR]),
    (["-d", "dols", "\\\\.\\NUL"], ["\\\\.\\NUL" + NOT_REGULAR]),
    (["-o", "a.dol", "-t", "\\\\.\\NUL", "game.sms"], ["The template \\\\.\\NUL" + NOT_REGULAR]),
], ids=["rom", "rom-lower-case", "rom-in-a-collection", "template"])
def test_a_device_is_refused_at_once(game, args, lines):
    before = game.files()
    out = run_with_open_input(game, *args)
    assert (out.status, out.lines) == (1, [BANNER, *lines])
    assert game.files() == {**before, **({"dols": "dir"} if "-d" in args else {})}


def test_a_fifo_is_refused_without_waiting_for_a_writer(scratch):
    scratch.write("vostrel.bin", TEMPLATE)
    os.mkfifo(scratch.path / "game.sms")
    out = run_with_open_input(scratch, "-o", "a.dol", "game.sms")
    assert (out.status, out.lines) == (1, [BANNER, "game.sms" + NOT_REGULAR])
    assert scratch.files() == {"vostrel.bin": TEMPLATE, "game.sms": "special"}


# ---- Paths in the \\?\ and \\.\ forms

PREFIXES = pytest.mark.parametrize("prefix", ["\\\\?\\", "\\\\.\\"], ids=["literal", "device"])


@PREFIXES
def test_a_prefixed_output(game, prefix):
    name = prefix + shown(game.path) + "\\q.dol"
    out = game.run("-o", name, "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, name + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "q.dol": DOL}


@PREFIXES
@pytest.mark.parametrize("folder, made", [("exist", {}), ("new\\sub", {"new": "dir"})],
                         ids=["there", "to-be-made"])
def test_a_prefixed_output_folder(game, prefix, folder, made):
    (game.path / "exist").mkdir()
    path = prefix + shown(game.path) + "\\" + folder
    out = game.run("-d", path, "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, path + "\\game.dol" + CREATED])
    where = folder.replace("\\", "/")
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "exist": "dir", **made,
                            where: "dir", f"{where}/game.dol": DOL}


@PREFIXES
def test_a_prefixed_rom_and_template(scratch, prefix):
    (scratch.path / "data").mkdir()
    scratch.write("data/t.bin", TEMPLATE)
    scratch.write("data/nul.sms", ROM)
    here = prefix + shown(scratch.path)
    out = scratch.run("-o", "a.dol", "-t", here + "\\data\\t.bin", here + "\\data\\nul.sms")
    assert (out.status, out.lines) == (0, [BANNER, "a.dol" + CREATED])
    assert scratch.files()["a.dol"] == DOL


@PREFIXES
def test_a_prefixed_wildcard(scratch, prefix):
    scratch.write("vostrel.bin", TEMPLATE)
    (scratch.path / "roms").mkdir()
    first, second = rom_bytes(1), rom_bytes(2)
    scratch.write("roms/a.sms", first)
    scratch.write("roms/b.sms", second)
    scratch.write("roms/c.gg", ROM)
    out = scratch.run("-d", "dols", prefix + shown(scratch.path) + "\\roms\\*.sms")
    assert (out.status, out.lines) == (
        0, [BANNER, "dols\\a.dol" + CREATED, "dols\\b.dol" + CREATED, summary(2, 2)])
    assert scratch.files()["dols/a.dol"] == dol_for(first)
    assert scratch.files()["dols/b.dol"] == dol_for(second)
    assert "dols/c.dol" not in scratch.files()


# What follows \\.\ or \\?\ may name a device, a pipe or the volume rather
# than a file on a drive, or climb there from one.
@pytest.mark.parametrize("tail", [
    "COM1", "NUL", "pipe\\vostrel", "CONOUT$", "{here}\\..\\..\\..\\..\\..\\..\\..\\..\\COM1",
    "{here}\\nul.dol", "{here}\\q.dol.", "Z:",
])
@PREFIXES
@pytest.mark.parametrize("option", ["-o", "-d"])
def test_a_prefixed_path_that_is_no_file_is_refused(game, option, prefix, tail):
    path = prefix + tail.format(here=shown(game.path))
    before = game.files()
    out = game.run(option, path, "game.sms")
    line = NAME_INVALID if option == "-o" else FOLDER_FAILED
    assert (out.status, out.lines) == (1, [BANNER, line])
    assert game.files() == before


# ---- A drive alone, and names as Windows reads them

@pytest.mark.parametrize("folder, dol", [
    ("Z:", "game.dol"), ("z:", "game.dol"), ("Z:dols", "dols/game.dol"),
])
def test_a_drive_alone_is_its_current_folder(game, folder, dol):
    here = game.path / "here"
    here.mkdir()
    out = Scratch(here).run("-d", folder, "-t", "..\\vostrel.bin", "..\\game.sms")
    line = folder + ("" if folder.endswith(":") else "\\") + "game.dol"
    assert (out.status, out.lines) == (0, [BANNER, line + CREATED])
    made = {"here/dols": "dir"} if "/" in dol else {}
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "here": "dir", **made,
                            f"here/{dol}": DOL}


@pytest.mark.parametrize("written, line, made", [
    ("{here}/out/fs", "{here}/out/fs/game.dol", "out/fs"),
    ("{here}/out\\fs/", "{here}/out\\fs/game.dol", "out/fs"),
    ("out\\new/fs", "out\\new/fs/game.dol", "out/new/fs"),
    ("out/new\\fs", "out/new\\fs\\game.dol", "out/new/fs"),
], ids=["drive-and-slashes", "ends-in-a-slash", "slash-last", "backslash-last"])
def test_a_dol_takes_the_separator_its_folder_was_written_with(game, written, line, made):
    here = shown(game.path).replace("\\", "/")
    out = game.run("-d", written.format(here=here), "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, line.format(here=here) + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM,
                            **{made[:i]: "dir" for i, c in enumerate(made + "/") if c == "/"},
                            made + "/game.dol": DOL}


@pytest.mark.parametrize("argument", ["Sonic.sms.", "Sonic.sms  ", "Sonic.sms. .", "SONIC.SMS."])
def test_a_rom_named_with_dots_and_blanks_at_its_end(scratch, argument):
    sonic = rom_bytes(7)
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("Sonic.sms", sonic)
    out = scratch.run("-d", "dols", argument)
    dol = argument.split(".")[0] + ".dol"
    assert (out.status, out.lines) == (0, [BANNER, f"dols\\{dol}" + CREATED])
    assert scratch.files() == {"vostrel.bin": TEMPLATE, "Sonic.sms": sonic, "dols": "dir",
                               f"dols/{dol}": dol_for(sonic)}


# ---- The longest name

def test_names_at_and_past_the_longest_windows_holds(game):
    # 255 UTF-16 units; past them Windows reports a name it can not hold
    # as not found, which is not what is wrong.
    # A ROM's name of 255 units gives a DOL's of 256.
    check_the_longest_names(game, "b" * 252 + ".dol", ".sg")
