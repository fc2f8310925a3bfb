#!/usr/bin/env python3
"""Writes the seeds of the archive-reading fuzz target into
fuzz/corpus/archive_reading/: small ZIP and gzip files as common tools make
them, each behind the target's 8-byte header (the shape of the sources,
four read sizes, the reads before `finish`, where the second pass's source
fails: for ZIP the one read that fails, or from which the file ends; for
gzip the offset). The seeds are checked in; run this again only to change
them.

    python3 fuzz/make_archive_seeds.py
"""

import gzip
import io
import os
import random
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus", "archive_reading")
DATE = (2024, 1, 1, 0, 0, 0)


def rom(size, seed):
    """Bytes that compress as a ROM does: runs and noise."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.5:
            out += bytes([rng.randrange(256)]) * rng.randrange(4, 24)
        else:
            out += bytes(rng.randrange(256) for _ in range(rng.randrange(4, 24)))
    return bytes(out[:size])


def header(shape=0, sizes=(0xFF, 0xFF, 0xFF, 0xFF), stop=0xFF, fail=0):
    return bytes([shape, *sizes, stop]) + struct.pack("<H", fail)


class Unseekable(io.RawIOBase):
    """A stream zipfile can not seek back in, so it writes each entry's
    CRC and sizes in a data descriptor after its data."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def zip_of(entries, comment=b"", stream=False):
    target = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(target, "w") as z:
        z.comment = comment
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = method
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    return bytes(target.data if stream else target.getvalue())


def gzip_member(data, name=None):
    out = io.BytesIO()
    with gzip.GzipFile(filename=name or "", mode="wb", fileobj=out, mtime=0) as g:
        g.write(data)
    return out.getvalue()


def gzip_member_with_fields(data):
    """A member with an extra field, a name, a comment and a header CRC,
    which gzip(1) and Python do not write."""
    flags = 0x02 | 0x04 | 0x08 | 0x10
    head = bytes([0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3])
    head += struct.pack("<H", 4) + b"AB\x00\x00" + b"game.sms\x00" + b"from a card\x00"
    head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    packer = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    body = packer.compress(data) + packer.flush()
    return head + body + struct.pack("<II", zlib.crc32(data), len(data))


def zip_from_a_pipe(data):
    """One entry as zip(1) packs its standard input: ZIP64 markers and field
    in the local header, a ZIP64 end record and locator, plain sizes in the
    directory and the end record."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = packer.compress(data) + packer.flush()
    crc, name = zlib.crc32(data), b"-"
    extra = struct.pack("<HHQQ", 1, 16, len(data), len(body))
    local = (struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0, crc, 0xFFFFFFFF,
                         0xFFFFFFFF, 1, 20) + name + extra)
    central = (struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 798, 45, 0, 8, 0, 0, crc, len(body),
                           len(data), 1, 0, 0, 0, 0, 0, 0) + name)
    start = len(local) + len(body)
    tail = (struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 798, 45, 0, 0, 1, 1, len(central), start)
            + struct.pack("<IIQI", 0x07064B50, 0, start + len(central), 1)
            + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), start, 0))
    return local + body + central + tail


def main():
    stored, deflated = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    seeds = {
        "zip-stored": header(sizes=(0, 6, 0xF4, 2)) + zip_of([("Game.sms", rom(160, 1), stored)]),
        "zip-deflated": header(shape=1, sizes=(2, 0xFF, 30, 0)) + zip_of(
            [("Game.gg", rom(400, 2), deflated)]),
        # The ROM among a text file, a folder and macOS's metadata.
        "zip-several": header(shape=3, sizes=(60, 0, 0xF1, 9), stop=2) + zip_of(
            [("readme.txt", b"Read me first.\n" * 3, deflated),
             ("art/", b"", stored),
             ("Game.SMS", rom(200, 3), deflated),
             ("__MACOSX/._Game.SMS", b"\x00\x05\x16\x07" + bytes(28), stored)]),
        # A comment that holds an end record of its own, whose comment
        # would run past the file's end.
        "zip-comment": header(sizes=(0xF0, 1, 1, 0xFA), stop=1) + zip_of(
            [("Game.sg", rom(120, 4), deflated)],
            comment=b"Dumped from the cartridge. PK\x05\x06" + bytes(16) + b"\xff\xff"),
        "zip-descriptor": header(shape=2, sizes=(7, 15, 0xFF, 0), stop=3) + zip_of(
            [("Game.sms", rom(180, 5), deflated)], stream=True),
        "zip-empty-entry": header() + zip_of([("Empty.gg", b"", deflated)]),
        "zip-from-a-pipe": header(shape=1, sizes=(5, 0xF3, 1, 0)) + zip_from_a_pipe(rom(170, 14)),
        # Fails at the fifth read, the first of the entry's data.
        "zip-read-fails": header(shape=0x10, sizes=(9, 9, 9, 9), stop=4, fail=4) + zip_of(
            [("Game.gg", rom(150, 6), deflated)]),
        # Ends at the fifth read, the first of the entry's data, as a file
        # cut short does.
        "zip-shrinks": header(shape=0x30, stop=2, fail=4) + zip_of(
            [("Game.sms", rom(100, 12), stored)]),
        "gzip-single": header(shape=4, sizes=(0, 1, 0xF8, 5), stop=2) + gzip_member(
            rom(300, 7), "Game.sms"),
        "gzip-multi": header(shape=9, sizes=(3, 0xF2, 0, 50), stop=5) + gzip_member(
            rom(150, 8)) + gzip_member(rom(150, 9)) + gzip_member(b""),
        # Zero bytes after the member, as a tool that writes whole blocks
        # leaves them.
        "gzip-padded": header(shape=8, sizes=(0x10, 0xF1, 2, 0xFF), stop=3) + gzip_member(
            rom(120, 13)).ljust(192, b"\x00"),
        "gzip-fields": header(shape=14, sizes=(0xFF, 4, 4, 0)) + gzip_member_with_fields(
            rom(200, 10)),
        "gzip-read-fails": header(shape=0x10 | 5, sizes=(20, 20, 20, 20), stop=9, fail=70)
        + gzip_member(rom(250, 11)),
    }
    os.makedirs(CORPUS, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
