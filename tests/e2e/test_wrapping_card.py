"""The counterfeit card that --verify is tested on: past its real size a
write wraps onto earlier file data, and a read shows it only once the page
cache no longer holds what was written."""

import os
import random
import subprocess

from conftest import find, wrapping_card

MIB = 1 << 20
SIZE = 512 << 10


def test_writes_past_the_real_size_overwrite_earlier_files(tmp_path):
    # 10 MiB of files on a card that holds 8.
    data = [random.Random(i).randbytes(SIZE) for i in range(20)]
    with wrapping_card(tmp_path, claimed=32 * MIB, real=8 * MIB, keep=MIB) as card:
        files = [os.open(card.path / f"f{i:02}.bin", os.O_RDWR | os.O_CREAT | os.O_EXCL)
                 for i in range(len(data))]
        try:
            for fd, written in zip(files, data):
                view = memoryview(written)
                while view:
                    view = view[os.write(fd, view):]
            # Only a read that reaches the card shows the wrap: the cache
            # still holds what was written, for as long as the kernel keeps
            # it, and fusefat drops a file's cache whenever the file is
            # opened. So each descriptor kept open since its write drops
            # its own pages before the read.
            for fd in files:
                os.fsync(fd)
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            read = [os.pread(fd, SIZE, 0) for fd in files]
        finally:
            for fd in files:
                os.close(fd)
        # The wrap reached file data only: the tables are as FAT wants them.
        checked = subprocess.run([find("fsck.vfat"), "-n", str(card.image)],
                                 capture_output=True, text=True)
        assert checked.returncode == 0, checked.stdout + checked.stderr
    intact = [back == written for back, written in zip(read, data)]
    assert intact[len(data) // 2:] == [True] * (len(data) // 2)
    lost = [i for i, ok in enumerate(intact) if not ok]
    assert lost, "no file was overwritten"
    # What a lost file holds now is a later file's data, not noise.
    for i in lost:
        at = next(n for n in range(0, SIZE, 512) if read[i][n:n + 512] != data[i][n:n + 512])
        assert read[i][at:at + 512] in b"".join(data[i + 1:]), f"f{i:02}.bin holds noise"


def test_an_address_past_the_real_size_is_one_from_keep_on(tmp_path):
    # Straight through the card's image, with requests that span the wrap.
    half = 64 << 10
    with wrapping_card(tmp_path, claimed=32 * MIB, real=8 * MIB, keep=MIB) as card:
        fd = os.open(card.image, os.O_RDWR)
        try:
            tables = os.pread(fd, MIB, 0)
            span = random.Random(-1).randbytes(2 * half)
            assert os.pwrite(fd, span, 8 * MIB - half) == len(span)
            assert os.pread(fd, len(span), 8 * MIB - half) == span
            assert os.pread(fd, half, MIB) == span[half:]
            # Once more round, 7 MiB on.
            assert os.pread(fd, 2 * half, 15 * MIB - half) == span
            assert os.pread(fd, MIB, 0) == tables
            # The claimed size is the end.
            assert os.pwrite(fd, b"xy", 32 * MIB - 1) == 1
            assert os.pread(fd, 2, 32 * MIB - 1) == b"x"
        finally:
            os.close(fd)
