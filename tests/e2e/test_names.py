"""File names: characters outside ASCII, Windows device names, and the
same file under another spelling."""

import os
import shlex
import subprocess

import pytest

from conftest import (
    OLD,
    BANNER, CREATED, DOL, NAME_TOO_LONG, OUTPUT_IS_INPUT, PROMPT, ROM, TEMPLATE, WINDOWS,
    WRITE_FAILED, windows_only,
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


@windows_only
@pytest.mark.parametrize("typed", [".\\game.sms", "GAME.SMS", ".\\VOSTREL.BIN", "Vostrel.Bin"])
def test_windows_spellings_of_an_input(game, typed):
    game.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=typed.encode() + b"\n")


@windows_only
@pytest.mark.parametrize(
    "typed", ["NUL", "nul.dol", "CON", "prn.txt", "Aux.tar.gz", "com1", "COM9.dol", "lpt1.dol",
              "LPT9", "conout$", "out\\nul.dol"])
def test_device_names_are_refused(game, typed):
    (game.path / "out").mkdir()
    game.assert_refused(WRITE_FAILED, "game.sms", stdin=typed.encode() + b"\n")


@windows_only
def test_read_only_output_is_left_alone(game):
    old = game.write("game.dol", OLD)
    old.chmod(0o444)
    game.assert_refused(WRITE_FAILED, "game.sms", stdin=b"game.dol\n")


@windows_only
def test_backslash_paths(game):
    (game.path / "out").mkdir()
    out = game.run(".\\game.sms", stdin=b"out\\game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "out\\game.dol" + CREATED])
    assert game.files()["out/game.dol"] == DOL


@windows_only
@pytest.mark.skipif("VOSTREL_HOLD_OPEN" not in os.environ, reason="needs the hold_open helper")
def test_output_held_open_elsewhere_is_left_alone(game):
    game.write("game.dol", OLD)
    before = game.files()
    holder = subprocess.Popen([*shlex.split(os.environ["VOSTREL_HOLD_OPEN"]), "game.dol"],
                              cwd=game.path, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline().strip() == b"ready"
        out = game.run("game.sms", stdin=b"game.dol\n")
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    assert (out.status, out.lines) == (1, [BANNER, PROMPT, WRITE_FAILED])
    assert game.files() == before
