"""Inputs that are streams, and files that change while they are read:
standard input as the ROM or the template, a template that is no regular
file, FIFOs, sockets and devices among a set's ROMs, a piped ROM whose
writer comes late, and inputs that shrink or grow during the copy."""

import os
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import (
    BANNER, CHANGED, COMMAND, CREATED, DOL, NO_TEMPLATE, NOT_REGULAR, OLD, PREFIX, PROMPT, ROM,
    ROM_AREA_MAX, ROM_IS_STANDARD_INPUT, ROM_TRUNCATED, TEMPLATE, TEMPLATE_IS_STANDARD_INPUT,
    SUFFIX, decode_lines, dol_for, environment, header, needs_pause_reads, needs_posix, needs_signals,
    summary,
)


def run_with_input_from(folder, path, *args):
    """Runs the tool in `folder` with standard input redirected from the
    file `path` there, as `vostrel ... < path` does."""
    proc = subprocess.run(["sh", "-c", 'exec "$@" < "$0"', path, *COMMAND, *args],
                          cwd=folder.path, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=environment(), timeout=60)
    return proc.returncode, decode_lines(proc.stdout), proc.stderr


# ---- Standard input, where the dialogue reads the DOL's name

@needs_posix
@pytest.mark.parametrize("spelling", ["/dev/stdin", "/proc/self/fd/0", "/dev/fd/0"])
def test_the_dialogue_refuses_a_rom_piped_into_standard_input(game, spelling):
    # The name would be read from the ROM's own bytes, and the DOL would
    # lack them.
    before = game.files()
    out = game.run(spelling, stdin=b"game.dol\n" + ROM)
    assert (out.status, out.lines) == (1, [BANNER, ROM_IS_STANDARD_INPUT])
    assert game.files() == before


@needs_posix
@pytest.mark.parametrize("args, line", [
    (["game.sms"], ROM_IS_STANDARD_INPUT),
    (["/dev/stdin"], ROM_IS_STANDARD_INPUT),
    (["-t", "/dev/stdin", "game.sms"], TEMPLATE_IS_STANDARD_INPUT),
], ids=["rom", "rom-as-stdin", "template"])
def test_the_dialogue_refuses_an_input_that_is_redirected_into_it(game, args, line):
    before = game.files()
    source = "vostrel.bin" if "-t" in args else "game.sms"
    assert run_with_input_from(game, source, *args) == (1, [BANNER, line], b"")
    assert game.files() == before


@needs_posix
def test_o_takes_a_rom_from_standard_input(game):
    out = game.run("-o", "game.dol", "/dev/stdin", stdin=ROM)
    assert (out.status, out.lines) == (0, [BANNER, "game.dol" + CREATED])
    assert game.files()["game.dol"] == DOL


# ---- A template that is no regular file

def not_regular(name):
    return f"The template {name}{NOT_REGULAR}"


@needs_posix
@pytest.mark.parametrize("mode", [[], ["-o", "game.dol"], ["-d", "dols"]],
                         ids=["dialogue", "-o", "-d"])
@pytest.mark.parametrize("how", ["-t", "variable", "link", "fifo"])
def test_a_template_that_is_no_regular_file_is_refused_before_anything(game, mode, how):
    # /dev/zero never ends, and a FIFO can't be read again for the next DOL
    # (and this one has no writer: the tool must not wait for one).
    args, env, named = [], None, "/dev/zero"
    if how == "-t":
        args = ["-t", "/dev/zero"]
    elif how == "variable":
        env = {"VOSTREL_TEMPLATE": "/dev/zero"}
    elif how == "link":
        (game.path / "vostrel.bin").unlink()
        (game.path / "vostrel.bin").symlink_to("/dev/zero")
        named = "vostrel.bin"
    else:
        os.mkfifo(game.path / "t.bin")
        args, named = ["-t", "t.bin"], "t.bin"
    before = game.files()
    out = game.run(*mode, *args, "game.sms", env=env, stdin=b"game.dol\n", timeout=30)
    # Found where templates are kept, the dialogue's user may have started
    # the program from elsewhere.
    hint = [NO_TEMPLATE] if how == "link" and not mode else []
    assert (out.status, out.lines) == (1, [BANNER, *hint, not_regular(named)])
    assert game.files() == before


# ---- A set's ROMs are files

@needs_posix
def test_a_set_refuses_fifos_sockets_and_devices_and_converts_the_rest(game):
    game.write("b.sms", ROM[::-1])
    os.mkfifo(game.path / "fifo.sms")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(game.path / "socket.sms"))
    try:
        # /dev/tty is not even opened: with no terminal it would not open.
        out = game.run("-d", "dols", "fifo.sms", "game.sms", "socket.sms", "/dev/null",
                       "/dev/tty", "b.sms", timeout=30)
    finally:
        listener.close()
    assert (out.status, out.lines) == (1, [
        BANNER,
        "fifo.sms" + NOT_REGULAR,
        "dols/game.dol" + CREATED,
        "socket.sms" + NOT_REGULAR,
        "/dev/null" + NOT_REGULAR,
        "/dev/tty" + NOT_REGULAR,
        "dols/b.dol" + CREATED,
        summary(2, 6),
    ])
    files = game.files()
    assert {name: data for name, data in files.items() if name.startswith("dols/")} == {
        "dols/game.dol": DOL, "dols/b.dol": dol_for(ROM[::-1])}


# ---- A piped ROM, whose writer may come late

@needs_posix
def test_o_waits_for_the_writer_of_a_fifo(game):
    os.mkfifo(game.path / "late.sms")

    def write_late():
        time.sleep(0.5)
        with open(game.path / "late.sms", "wb") as fifo:
            fifo.write(ROM)

    writer = threading.Thread(target=write_late, daemon=True)
    writer.start()
    out = game.run("-o", "game.dol", "late.sms", timeout=30)
    writer.join(5)
    assert (out.status, out.lines) == (0, [BANNER, "game.dol" + CREATED])
    assert game.files()["game.dol"] == DOL


@needs_signals
def test_an_interrupt_ends_the_wait_for_a_fifo_that_no_one_writes(game):
    os.mkfifo(game.path / "never.sms")
    before = game.files()
    proc = game.start("-o", "game.dol", "never.sms")
    time.sleep(0.3)
    assert proc.poll() is None
    proc.send_signal(signal.SIGINT)
    stdout, stderr = proc.communicate(timeout=30)
    assert (proc.returncode, decode_lines(stdout), stderr) == (-signal.SIGINT, [BANNER], b"")
    assert game.files() == before


# ---- Inputs that shrink or grow while they are read

BIG = bytes((i * 11 + 3) & 0xFF for i in range(ROM_AREA_MAX + 1000))
# Read whole when it is opened, before the prompt: only its size can tell
# a change.
SMALL = ROM[:3000]
# Longer than what is read of it when it is opened, so that the copy reads
# the file again.
LONG_PREFIX = PREFIX + bytes(8000)
LONG_TEMPLATE = header(len(LONG_PREFIX)) + LONG_PREFIX + SUFFIX


def grow(path, count=10):
    with open(path, "ab") as f:
        f.write(b"\xAA" * count)


def shrink(path, count=10):
    os.truncate(path, os.path.getsize(path) - count)


def changed(what, name):
    return f"The {what} {name}{CHANGED}"


def typed_after_change(folder, change, *args):
    """Runs the dialogue with `args`, calls `change` once the prompt shows
    (the inputs are open, their sizes known), then types game.dol."""
    proc = folder.start(*args)
    shown = b""
    while b"(Example: vostrel.dol)" not in shown:
        chunk = proc.stdout.read1(4096)
        assert chunk, f"no prompt: {shown!r}"
        shown += chunk
    change()
    stdout, stderr = proc.communicate(b"game.dol\n", timeout=60)
    return proc.returncode, decode_lines(shown + stdout), stderr


@pytest.mark.parametrize("rom, template, change, line", [
    (ROM, TEMPLATE, lambda p: grow(p / "game.sms"), changed("ROM", "game.sms")),
    (ROM, TEMPLATE, lambda p: shrink(p / "game.sms"), changed("ROM", "game.sms")),
    (SMALL, TEMPLATE, lambda p: shrink(p / "game.sms"), changed("ROM", "game.sms")),
    (BIG, TEMPLATE, lambda p: shrink(p / "game.sms", 2000), changed("ROM", "game.sms")),
    (ROM, TEMPLATE, lambda p: grow(p / "vostrel.bin"), changed("template", "vostrel.bin")),
    (ROM, TEMPLATE, lambda p: shrink(p / "vostrel.bin"), changed("template", "vostrel.bin")),
    (ROM, LONG_TEMPLATE, lambda p: shrink(p / "vostrel.bin"),
     changed("template", "vostrel.bin")),
    (ROM, LONG_TEMPLATE, lambda p: os.truncate(p / "vostrel.bin", 6000),
     changed("template", "vostrel.bin")),
], ids=["rom-grew", "rom-shrank", "small-rom-shrank", "big-rom-shrank-below-the-cut",
        "template-grew", "small-template-shrank", "template-shrank",
        "template-shrank-into-its-prefix"])
def test_an_input_that_changed_since_it_was_opened_makes_no_dol(game, rom, template, change,
                                                               line):
    game.write("game.sms", rom)
    game.write("vostrel.bin", template)
    game.write("game.dol", OLD)
    status, lines, stderr = typed_after_change(game, lambda: change(game.path), "game.sms")
    assert (status, lines, stderr) == (1, [BANNER, PROMPT, line], b"")
    files = game.files()
    # The old DOL stays, and no temporary file is left.
    assert sorted(files) == ["game.dol", "game.sms", "vostrel.bin"]
    assert files["game.dol"] == OLD


def test_a_rom_that_grew_past_the_cut_is_read_up_to_the_cut(game):
    # What lies past 4194304 bytes is never read: growing there changes
    # nothing that went into the DOL.
    game.write("game.sms", BIG)
    status, lines, _ = typed_after_change(game, lambda: grow(game.path / "game.sms"), "game.sms")
    assert (status, lines) == (0, [BANNER, PROMPT, ROM_TRUNCATED, "game.dol" + CREATED])
    assert game.files()["game.dol"] == dol_for(BIG)


@needs_pause_reads
def test_a_set_goes_on_after_a_rom_that_changed_and_stops_at_a_template_that_did(game):
    for name in ("a.sms", "b.sms", "c.sms"):
        game.write(name, ROM)
    # The second read of a.sms is its copy's: the first looked at its start.
    proc = game.start_paused("-d", "dols", "a.sms", "b.sms", "c.sms", at="a.sms:2")
    grow(game.path / "a.sms")
    proc.send_signal(signal.SIGCONT)
    stdout, stderr = proc.communicate(timeout=30)
    assert (proc.returncode, decode_lines(stdout), stderr) == (1, [
        BANNER, changed("ROM", "a.sms"), "dols/b.dol" + CREATED, "dols/c.dol" + CREATED,
        summary(2, 3)], b"")

    # A new template copied over the old one in mid-run: the DOL being made
    # fails, and so would every later one.
    (game.path / "dols").rename(game.path / "first")
    proc = game.start_paused("-d", "dols", "a.sms", "b.sms", "c.sms", at="vostrel.bin:3")
    (game.path / "vostrel.bin").write_bytes(TEMPLATE + b"more")
    proc.send_signal(signal.SIGCONT)
    stdout, stderr = proc.communicate(timeout=30)
    assert (proc.returncode, decode_lines(stdout), stderr) == (1, [
        BANNER, "dols/a.dol" + CREATED, changed("template", "vostrel.bin"), summary(1, 3)], b"")
    assert sorted(name for name in game.files() if name.startswith("dols")) == [
        "dols", "dols/a.dol"]

