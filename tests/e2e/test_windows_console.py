"""The Windows build in a real console: wine gives the program one when its
standard handles are a terminal, so these drive it through a
pseudo-terminal, as a user at the keyboard would. Wine run from a terminal
reports one process on its console, as Windows does for a program started
from Explorer, so the pause before the window closes shows here too."""

import os
import re
import select
import signal
import struct
import time

import pytest

from conftest import (
    BANNER, COMMAND, CREATED, DOL, INTERRUPTED, IS_A_FOLDER, NO_ARGUMENT, NOT_REGULAR, PRESS_ENTER, PROMPT, ROM,
    ROM_IS_STANDARD_INPUT, TEMPLATE,
    WINDOWS, WRITE_FAILED, dol_for, summary, wait_for_temporary,
    sparse_template,
)

try:
    import fcntl
    import pty  # noqa: F401  (only to tell whether there are pseudo-terminals)
    import termios
    import tty

    HAVE_PTY = True
except ImportError:
    HAVE_PTY = False

pytestmark = [
    pytest.mark.skipif(not WINDOWS, reason="a console window of its own is Windows'"),
    pytest.mark.skipif(not HAVE_PTY, reason="no pseudo-terminals here"),
]

# What wine's console adds around the text: cursor hiding and the like.
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
# The status of a run ended by Ctrl-C (STATUS_CONTROL_C_EXIT, 0xC000013A);
# wine hands its low byte to the POSIX parent.
CONTROL_C_EXIT = 0xC000013A & 0xFF


class Console:
    """The tool running in a console on a pseudo-terminal."""

    def __init__(self, folder, *args):
        import subprocess

        master, slave = os.openpty()
        tty.setraw(slave)  # the console does the line editing, not the terminal
        # Wide enough that no line of the tool's is wrapped.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.master = master
        self.proc = subprocess.Popen([*COMMAND, *args], cwd=folder, stdin=slave, stdout=slave,
                                     stderr=slave, start_new_session=True)
        os.close(slave)
        self.seen = b""

    def lines(self):
        text = ESCAPES.sub(b"", self.seen).decode("utf-8")
        return [line for line in text.split("\r\n") if line]

    def wait_for(self, line, timeout=60):
        deadline = time.monotonic() + timeout
        while line not in self.lines():
            if time.monotonic() > deadline:
                raise AssertionError(f"{line!r} never came; the console shows {self.lines()!r}")
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    self.seen += os.read(self.master, 4096)
                except OSError:
                    pass

    def type(self, text):
        os.write(self.master, text.encode("utf-8"))

    def finish(self, timeout=30):
        status = self.proc.wait(timeout=timeout)
        try:
            while select.select([self.master], [], [], 0.2)[0]:
                chunk = os.read(self.master, 4096)
                if not chunk:
                    break
                self.seen += chunk
        except OSError:
            pass
        os.close(self.master)
        return status


@pytest.mark.parametrize(
    "typed, name",
    [("game.dol\r", "game.dol"),
     ("Pokémon-ゲーム.dol\r", "Pokémon-ゲーム.dol"),
     ("gamx\x7fe.dol\r", "game.dol"),  # Backspace
     ("  my game.dol\r", "my")],
)
def test_typed_names_and_the_pause_before_the_window_closes(game, typed, name):
    console = Console(game.path, "game.sms")
    console.wait_for(PROMPT)
    console.type(typed)
    console.wait_for(name + CREATED)
    console.wait_for(PRESS_ENTER)
    # The window stays until Enter.
    time.sleep(0.5)
    assert console.proc.poll() is None
    console.type("\r")
    assert console.finish() == 0
    lines = console.lines()
    assert lines[:2] == [BANNER, PROMPT]
    assert lines[-2:] == [name + CREATED, PRESS_ENTER]
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, name: DOL}


def test_failures_pause_too(scratch):
    console = Console(scratch.path)
    console.wait_for(PRESS_ENTER)
    console.type("\r")
    assert console.finish() == 1
    assert console.lines() == [BANNER, NO_ARGUMENT, PRESS_ENTER]


@pytest.mark.parametrize("args, line", [
    (["\\\\.\\CONIN$"], ROM_IS_STANDARD_INPUT),
    (["-t", "\\\\.\\CONIN$", "game.sms"], "The template \\\\.\\CONIN$" + NOT_REGULAR),
], ids=["rom", "template"])
def test_the_console_is_no_input_of_the_dialogue(game, args, line):
    # The name would be typed where the ROM's bytes are read from; the
    # template is read again for every DOL, which a console can not be. (A
    # plain CONIN$ is a file of that name in the current folder.)
    console = Console(game.path, *args)
    console.wait_for(PRESS_ENTER)
    console.type("\r")
    assert console.finish() == 1
    assert console.lines() == [BANNER, line, PRESS_ENTER]
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM}


def test_a_refused_name_pauses_with_its_line(game):
    (game.path / "folder").mkdir()
    console = Console(game.path, "game.sms")
    console.wait_for(PROMPT)
    console.type("folder\r")
    console.wait_for(PRESS_ENTER)
    console.type("\r")
    assert console.finish() == 1
    assert console.lines()[-3:] == [WRITE_FAILED, IS_A_FOLDER, PRESS_ENTER]


def test_roms_dropped_on_a_shortcut_with_d_each_get_their_line_before_the_pause(scratch):
    """A shortcut whose target carries -d DIR, with ROMs dropped on it:
    Explorer passes each as a full path, in a console of the tool's own."""
    scratch.write("vostrel.bin", TEMPLATE)
    names = ["Sonic & Tails (Japan).gg", "Astérix 100% (Europe)!.sms", "ぷよぷよ (Japan).gg"]
    dropped = []
    for i, name in enumerate(names):
        scratch.write(name, bytes([i]) + ROM)
        dropped.append("Z:" + str(scratch.path / name).replace("/", "\\"))
    console = Console(scratch.path, "-d", "dols", *dropped)
    console.wait_for(PRESS_ENTER)
    console.type("\r")
    assert console.finish() == 0
    stems = [name.rsplit(".", 1)[0] for name in names]
    assert console.lines() == [BANNER, *[f"dols\\{stem}.dol{CREATED}" for stem in stems],
                               summary(3, 3), PRESS_ENTER]
    for i, stem in enumerate(stems):
        assert (scratch.path / "dols" / f"{stem}.dol").read_bytes() == dol_for(bytes([i]) + ROM)


# Wine's console ends the read on Ctrl-C typed at the terminal but raises
# no event for it; its Ctrl-C events reach a program as SIGINT, so that is
# how these press Ctrl-C.
def press_ctrl_c(console):
    os.kill(console.proc.pid, signal.SIGINT)


def test_ctrl_c_at_the_prompt_ends_the_run_with_nothing_created(game):
    before = game.files()
    console = Console(game.path, "game.sms")
    console.wait_for(PROMPT)
    press_ctrl_c(console)
    assert console.finish() == CONTROL_C_EXIT
    assert console.lines() == [BANNER, PROMPT]
    assert game.files() == before


def test_ctrl_c_during_a_long_copy_removes_the_temporary_file(scratch):
    # A sparse template of 3 GiB: the copy takes long enough to interrupt.
    sparse_template(scratch.path / "vostrel.bin", 3 << 30, prefix=1 << 30)
    scratch.write("game.sms", ROM)
    scratch.write("big.dol", b"old")
    console = Console(scratch.path, "game.sms")
    console.wait_for(PROMPT)
    console.type("big.dol\r")
    wait_for_temporary(scratch.path, "big.dol")
    press_ctrl_c(console)
    console.wait_for(INTERRUPTED)
    assert console.finish() == CONTROL_C_EXIT
    assert console.lines()[-1] == INTERRUPTED
    assert sorted(os.listdir(scratch.path)) == ["big.dol", "game.sms", "vostrel.bin"]
    assert (scratch.path / "big.dol").read_bytes() == b"old"
