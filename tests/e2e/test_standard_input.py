"""Standard input: a byte-order mark before the typed name, and an input
shared by several runs, of which each takes its own line only."""

import os

import pytest

from conftest import (
    BANNER, CREATED, COMMAND, DOL, PROMPT, ROM, TEMPLATE, dol_for, needs_posix,
)


# ---- Byte-order marks

@pytest.mark.parametrize("typed", [b"\xef\xbb\xbfgame.dol\n", b"\xef\xbb\xbf  \n game.dol\n"])
def test_a_utf8_byte_order_mark_is_not_part_of_the_name(game, typed):
    out = game.run("game.sms", stdin=typed)
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


@needs_posix
def test_only_a_whole_byte_order_mark_is_skipped(game):
    out = game.run("game.sms", stdin=b"\xef\xbbx\n")
    name = os.fsdecode(b"\xef\xbbx")
    # The two bytes are not text: the line spells them out.
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "\\xEF\\xBBx" + CREATED])
    assert game.files()[name] == DOL


# ---- Standard input shared with what comes after

@needs_posix
@pytest.mark.parametrize("feed", ['printf "a.dol\\nb.dol\\n" | { %s; }', "{ %s; } < names.txt"],
                         ids=["pipe", "file"])
def test_each_run_takes_only_its_own_line_of_a_shared_input(scratch, feed):
    other = bytes((i * 13 + 5) & 0xFF for i in range(30000))
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("x.sms", ROM)
    scratch.write("y.sms", other)
    scratch.write("names.txt", b"a.dol\nb.dol\n")
    script = feed % '"$@" x.sms; first=$?; "$@" y.sms; exit $((first + $?))'
    out = scratch.run(command=["sh", "-c", script, "sh", *COMMAND])
    assert (out.status, out.lines) == (
        0, [BANNER, PROMPT, "a.dol" + CREATED, BANNER, PROMPT, "b.dol" + CREATED])
    assert scratch.files() == {"vostrel.bin": TEMPLATE, "x.sms": ROM, "y.sms": other,
                               "names.txt": b"a.dol\nb.dol\n", "a.dol": dol_for(ROM),
                               "b.dol": dol_for(other)}
