"""Faults end to end: failed writes, a reader that went away, huge and
piped ROMs, and the disk space a DOL takes. Each case checks what is left
in the folder: nothing lost, nothing half-written, no temporary file."""

import ctypes
import os
import signal
import subprocess
import time

import pytest

from conftest import (
    BANNER, CHANGED, COMMAND, CREATED, DOL, FILE_TOO_LARGE, INTERRUPTED, OLD, PREFIX, PROMPT, ROM,
    ROM_AREA_MAX, ROM_TRUNCATED, SUFFIX, TEMPLATE, WRITE_FAILED, RomPipe,
    decode_lines, dol_for, expected_dol, needs_fd_paths, needs_fsize_limit, needs_helper,
    needs_posix, needs_signals, preloading, wait_for_temporary,
    sparse_template,
)


@needs_fsize_limit
@pytest.mark.parametrize(
    "limit",
    [
        0,
        len(PREFIX) // 2,  # inside the prefix
        len(PREFIX) + 1000,  # inside the ROM area
        len(DOL) - len(SUFFIX) // 2,  # inside the suffix
        len(DOL) - 1,  # only the final flush can fail
    ],
)
@pytest.mark.parametrize("old_file", [False, True])
def test_write_failure_leaves_no_trace(game, limit, old_file):
    if old_file:
        game.write("game.dol", OLD)
    game.assert_refused(WRITE_FAILED, "game.sms", stdin=b"game.dol\n", fsize_limit=limit,
                        reason=FILE_TOO_LARGE)


@needs_fsize_limit
def test_limit_of_exactly_the_output_size_is_enough(game):
    out = game.run("game.sms", stdin=b"game.dol\n", fsize_limit=len(DOL))
    assert out.status == 0
    assert game.files()["game.dol"] == DOL


@needs_helper("VOSTREL_WRITE_RETURNS_ZERO")
@pytest.mark.parametrize("old_file", [False, True])
def test_a_write_that_makes_no_progress_is_a_failed_write(game, old_file):
    # The system reported no error, so there is no reason line.
    if old_file:
        game.write("game.dol", OLD)
    game.assert_refused(WRITE_FAILED, "game.sms", stdin=b"game.dol\n",
                        env=preloading("VOSTREL_WRITE_RETURNS_ZERO"), timeout=60)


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


def test_a_huge_sparse_rom_is_cut_to_its_first_4_mib(game):
    with open(game.path / "huge.sms", "wb") as f:
        f.truncate(1 << 30)
    out = game.run("huge.sms", stdin=b"huge.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, ROM_TRUNCATED, "huge.dol" + CREATED])
    assert (game.path / "huge.dol").read_bytes() == PREFIX + bytes(ROM_AREA_MAX) + SUFFIX


@needs_fd_paths
def test_a_huge_rom_costs_what_a_4_mib_one_does(game):
    """A gigabyte offered through a pipe: the tool takes the ROM area and
    the one byte that tells it was cut, then stops reading, whatever
    follows."""
    pipe = RomPipe()
    capacity = pipe.capacity()
    proc = game.start(pipe.path, pass_fds=(pipe.read_end,))
    pipe.started()
    writer, taken = pipe.offer(1 << 30)
    stdout, stderr = proc.communicate(b"huge.dol\n", timeout=120)
    writer.join(60)  # its write fails once the tool has closed its end
    assert not writer.is_alive()
    assert stderr == b""
    assert (proc.returncode, decode_lines(stdout)) == (
        0, [BANNER, PROMPT, ROM_TRUNCATED, "huge.dol" + CREATED])
    assert (game.path / "huge.dol").read_bytes() == PREFIX + bytes(ROM_AREA_MAX) + SUFFIX
    # What was read, and what the pipe still held when the tool ended; a
    # mebibyte of room for reading ahead.
    assert ROM_AREA_MAX < taken[0] <= ROM_AREA_MAX + (1 << 20) + capacity


@needs_fd_paths
def test_rom_from_a_pipe_works_like_a_file(game):
    rom = bytes((i * 5 + (i >> 10)) & 0xFF for i in range(ROM_AREA_MAX + 123))
    pipe = RomPipe()
    proc = game.start(pipe.path, pass_fds=(pipe.read_end,))
    pipe.started()
    writer = pipe.feed(rom)
    stdout, stderr = proc.communicate(b"game.dol\n", timeout=60)
    pipe.close()
    writer.join(5)
    assert stderr == b""
    assert (proc.returncode, decode_lines(stdout)) == (
        0, [BANNER, PROMPT, ROM_TRUNCATED, "game.dol" + CREATED])
    assert (game.path / "game.dol").read_bytes() == dol_for(rom)


def allocated(path):
    """Bytes of disk that a file holds (POSIX st_blocks counts 512-byte units)."""
    return os.stat(path).st_blocks * 512


def reserves_space(folder):
    """Whether the file system under `folder` keeps space reserved past a
    file's end, as fallocate(FALLOC_FL_KEEP_SIZE) asks."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int64, ctypes.c_int64]
    probe = folder / "reserve.probe"
    fd = os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        keep_size = 1
        return libc.fallocate(fd, keep_size, 0, 1 << 20) == 0 and allocated(probe) >= 1 << 20
    finally:
        os.close(fd)
        probe.unlink()


@needs_signals
def test_a_dol_holds_no_more_disk_space_than_its_size(game):
    """The space for the whole DOL is reserved before the copy, and the
    finished DOL holds no more than its size. (Wine keeps no space for the
    Windows build's reservation, so only the Linux build can show it.)"""
    if not reserves_space(game.path):
        pytest.skip("the file system reserves no space past a file's end (fallocate unsupported)")
    # A sparse template: no prefix and a gigabyte of suffix, read in no time,
    # so that the copy takes long enough to be caught in the middle.
    big = 1 << 30
    sparse_template(game.path / "vostrel.bin", big)
    size = len(expected_dol(b"", ROM, b"")) + big - 4
    proc = game.start("game.sms")
    proc.stdin.write(b"game.dol\n")
    proc.stdin.close()
    proc.stdin = None
    temporary = wait_for_temporary(game.path, "game.dol")
    # Stopped once part of the DOL is written, so after the reservation;
    # a file that holds only what was written holds less than the DOL.
    caught = None
    try:
        while caught is None:
            proc.send_signal(signal.SIGSTOP)
            written = os.stat(temporary).st_size
            if 0 < written < size:
                caught = (written, allocated(temporary))
            else:
                proc.send_signal(signal.SIGCONT)
                time.sleep(0.001)
    except FileNotFoundError:
        pass  # renamed: the copy ended between two looks
    finally:
        # Stopped here: the gigabyte need not be written.
        proc.send_signal(signal.SIGTERM)
        proc.send_signal(signal.SIGCONT)
    stdout, stderr = proc.communicate(timeout=60)
    assert caught is not None, "the copy was never caught in the middle"
    written, held = caught
    assert held >= size, f"{held} bytes of disk for {written} of {size} written"
    assert (proc.returncode, decode_lines(stdout), stderr) == (
        -signal.SIGTERM, [BANNER, PROMPT, INTERRUPTED], b"")
    assert sorted(game.files()) == ["game.sms", "vostrel.bin"]

    # A whole DOL, reserved the same way, gives back nothing it holds.
    (game.path / "vostrel.bin").write_bytes(TEMPLATE)
    out = game.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert game.files()["game.dol"] == DOL
    # Its size rounded up to 64 KiB, and 64 KiB more for the file system's own records.
    assert allocated(game.path / "game.dol") <= -(-len(DOL) // 65536) * 65536 + 65536


@needs_signals
def test_a_template_that_shrinks_during_the_copy_makes_no_dol(game):
    # A sparse template: no prefix and a gigabyte of suffix, read in no time,
    # for which the tool reserves a gigabyte before it copies.
    big = 1 << 30
    sparse_template(game.path / "vostrel.bin", big)
    game.write("game.dol", OLD)
    proc = game.start("game.sms")
    proc.stdin.write(b"game.dol\n")
    proc.stdin.close()
    proc.stdin = None
    temporary = wait_for_temporary(game.path, "game.dol")
    # Stop the tool once its space is reserved, shrink the template under it,
    # and let it go on: its copy of the suffix now ends early.
    try:
        while True:
            proc.send_signal(signal.SIGSTOP)
            if allocated(temporary) >= big // 2:
                break
            proc.send_signal(signal.SIGCONT)
            time.sleep(0.001)
    except FileNotFoundError:
        proc.communicate(timeout=60)
        pytest.skip("the file system reserved no space (fallocate unsupported)")
    os.truncate(game.path / "vostrel.bin", 1 << 20)
    proc.send_signal(signal.SIGCONT)
    stdout, stderr = proc.communicate(timeout=60)
    # The DOL would hold neither the old template's bytes nor the new one's:
    # the old file stays, and the reserved space goes with the temporary one.
    assert (proc.returncode, decode_lines(stdout), stderr) == (1, [
        BANNER, PROMPT, "The template vostrel.bin" + CHANGED], b"")
    assert sorted(game.files()) == ["game.dol", "game.sms", "vostrel.bin"]
    assert game.files()["game.dol"] == OLD
