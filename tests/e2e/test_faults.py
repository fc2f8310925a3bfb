"""Failed writes, simulated with a file-size limit: nothing half-written is
left and an old file under the output name survives."""

import pytest

from conftest import BANNER, DOL, PREFIX, PROMPT, WRITE_FAILED, posix_only

OLD = b"an old file that must survive\n"


@posix_only
@pytest.mark.parametrize(
    "limit",
    [
        0,
        len(PREFIX) // 2,  # inside the prefix
        len(PREFIX) + 1000,  # inside the ROM area
        len(DOL) - 1,  # only the last flush can fail
    ],
)
@pytest.mark.parametrize("old_file", [False, True])
def test_write_failure_leaves_no_trace(game, limit, old_file):
    if old_file:
        game.write("game.dol", OLD)
    before = game.files()
    out = game.run("game.sms", stdin=b"game.dol\n", fsize_limit=limit)
    assert (out.status, out.lines) == (1, [BANNER, PROMPT, WRITE_FAILED])
    assert game.files() == before


@posix_only
def test_limit_of_exactly_the_output_size_is_enough(game):
    out = game.run("game.sms", stdin=b"game.dol\n", fsize_limit=len(DOL))
    assert out.status == 0
    assert game.files()["game.dol"] == DOL
