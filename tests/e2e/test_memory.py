"""Too little memory: wherever an allocation fails, the run ends with one
line and leaves the folder as it was."""

import shutil
import subprocess

import pytest

from conftest import (
    BANNER, COMMAND, CREATED, NO_MEMORY, OLD, PROMPT, ROM_AREA_MAX, ROM_UNREADABLE, TEMPLATE,
    decode_lines, needs_posix, summary,
    sparse_template,
)


def sanitized(program):
    if shutil.which("ldd") is None:
        return False
    ldd = subprocess.run(["ldd", program], capture_output=True, text=True)
    return "libasan" in ldd.stdout


def run_with_memory(folder, limit_kib, args=("game.sms",)):
    """The tool run in `folder` with `limit_kib` of address space and
    `args`: its status and stdout, or None when it could not even start."""
    def limit():
        import resource

        resource.setrlimit(resource.RLIMIT_AS, (limit_kib << 10, limit_kib << 10))

    proc = subprocess.run([*COMMAND, *args], cwd=folder.path, input=b"game.dol\n",
                          capture_output=True, preexec_fn=limit, timeout=60)
    if not proc.stdout.startswith(BANNER.encode()):
        return None  # the loader or the C runtime ran out first
    assert proc.stderr == b""
    return proc.returncode, decode_lines(proc.stdout)


def least_memory_to_start(folder, args=("game.sms",)):
    """The least address space, in KiB to 16, that the tool starts in."""
    low, high = 256, 256 << 10
    while high - low > 16:
        middle = (low + high) // 2
        if run_with_memory(folder, middle, args) is None:
            low = middle
        else:
            high = middle
    return high


@needs_posix
@pytest.mark.skipif(sanitized(COMMAND[-1]), reason="the sanitizers' runtime can not start "
                                                  "under RLIMIT_AS")
@pytest.mark.parametrize("big_template", [False, True], ids=["4-mib-rom", "40-mib-template"])
@pytest.mark.parametrize("old_file", [False, True])
def test_memory_that_runs_out_anywhere_is_a_line_not_a_crash(game, big_template, old_file):
    """From the least address space the tool starts in up to what the DOL
    needs, whatever allocation fails first ends the run with one line and
    leaves the folder as it was."""
    if big_template:
        # Over 32 MiB of DOL: the largest output buffer.
        sparse_template(game.path / "vostrel.bin", 40 << 20)
    else:
        game.write("game.sms", bytes((i * 11) & 0xFF for i in range(ROM_AREA_MAX)))
    if old_file:
        game.write("game.dol", OLD)
    before = game.files()
    # The least it starts in, found by halving; then upwards 16 KiB at a
    # time until the DOL is made.
    low, high = 256, 256 << 10
    while high - low > 16:
        middle = (low + high) // 2
        if run_with_memory(game, middle) is None:
            low = middle
        else:
            high = middle
            # Far above the least, the DOL is made: put the folder back.
            dol = game.path / "game.dol"
            dol.unlink(missing_ok=True)
            if old_file:
                dol.write_bytes(OLD)
    refused = 0
    for limit_kib in range(high, high + (16 << 10), 16):
        outcome = run_with_memory(game, limit_kib)
        if outcome is None:
            continue
        if outcome[0] == 0:
            assert outcome[1] == [BANNER, PROMPT, "game.dol" + CREATED]
            break
        assert outcome == (1, [BANNER, PROMPT, NO_MEMORY]), f"at {limit_kib} KiB"
        assert game.files() == before, f"at {limit_kib} KiB"
        refused += 1
    else:
        pytest.fail("the DOL was never made")
    # The buffers of a large DOL do not fit just above the least.
    assert refused > 0


@needs_posix
@pytest.mark.skipif(sanitized(COMMAND[-1]), reason="the sanitizers' runtime can not start "
                                                  "under RLIMIT_AS")
def test_memory_that_runs_out_in_a_batch_names_the_rom(scratch):
    """In -d the line names the ROM at hand, as every line of the run
    does: a small ROM's DOL fits where a large one's buffers do not. The
    small one's DOL still waits to be committed with the large one's, so it
    is given up too, and leaves nothing behind."""
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("small.sms", b"\x00small")
    scratch.write("big.sms", bytes((i * 11) & 0xFF for i in range(ROM_AREA_MAX)))
    args = ("-d", "dols", "small.sms", "big.sms")
    small_created = "dols/small.dol" + CREATED
    allowed = [
        # Before any ROM is at hand, or when the line naming it found no
        # memory itself.
        [BANNER, NO_MEMORY],
        [BANNER, "small.sms: " + NO_MEMORY],
        [BANNER, "big.sms: " + NO_MEMORY],
    ]
    dols = scratch.path / "dols"
    named_big = 0
    start = least_memory_to_start(scratch, args)
    shutil.rmtree(dols, ignore_errors=True)
    for limit_kib in range(start, start + (64 << 10), 16):
        outcome = run_with_memory(scratch, limit_kib, args)
        if outcome is None:
            continue
        left = sorted(p.name for p in dols.iterdir()) if dols.exists() else []
        shutil.rmtree(dols, ignore_errors=True)
        if outcome[0] == 0:
            assert outcome[1] == [BANNER, small_created, "dols/big.dol" + CREATED,
                                  summary(2, 2)]
            break
        assert outcome[0] == 1 and outcome[1] in allowed, f"at {limit_kib} KiB: {outcome}"
        assert left == [], f"at {limit_kib} KiB"
        if outcome[1] == allowed[-1]:
            named_big += 1
    else:
        pytest.fail("the DOLs were never made")
    assert named_big > 0


@needs_posix
@pytest.mark.skipif(sanitized(COMMAND[-1]), reason="the sanitizers' runtime can not start "
                                                  "under RLIMIT_AS")
def test_memory_that_runs_out_on_a_collections_arguments_is_a_line(scratch):
    """Copying the arguments of a large collection can be what runs out:
    that ends the run with the line too, once the C runtime has started,
    never with an abort."""
    scratch.write("vostrel.bin", TEMPLATE)
    many = [f"roms/Game {i:05} (USA, Europe) [!].sms" for i in range(20000)]

    def limit(kib):
        import resource

        return lambda: resource.setrlimit(resource.RLIMIT_AS, (kib << 10, kib << 10))

    bare = 0
    for kib in range(2048, 8192, 128):
        proc = subprocess.run([*COMMAND, "-d", "dols", *many], cwd=scratch.path,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                              preexec_fn=limit(kib))
        if not proc.stdout and proc.returncode != 1:
            continue  # the loader or the C runtime ran out first
        lines = decode_lines(proc.stdout)
        assert (proc.returncode, proc.stderr) == (1, b""), f"at {kib} KiB: {proc.stderr[:200]}"
        if lines[-1] != NO_MEMORY:
            # Memory enough: each ROM, none of which is there, has its lines.
            assert lines[:2] == [BANNER, f"{many[0]}: {ROM_UNREADABLE}"], f"at {kib} KiB"
            break
        assert lines in ([NO_MEMORY], [BANNER, NO_MEMORY]), f"at {kib} KiB: {lines[:3]}"
        bare += lines == [NO_MEMORY]
    else:
        pytest.fail("the run never had the memory it needs")
    assert bare > 0
