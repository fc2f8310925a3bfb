"""ROMs kept in ZIP and gzip files: which entry of a ZIP is the ROM, the
forms that are read and those that are not, damage found as the archive is
opened or only during the copy, in every mode; 7z, RAR and macOS's metadata
files, refused in every mode; empty ROMs; the DOLs' names under -d."""

import gzip
import io
import random
import struct
import subprocess
import zipfile
import zlib
from functools import cache

import pytest

from conftest import (
    APPLE_DOUBLE, ARCHIVE_DAMAGED, ARCHIVE_NO_ROM, ARCHIVE_UNSUPPORTED, BANNER, COMMAND, CREATED,
    PROMPT, ROM, ROM_AREA_MAX, ROM_EMPTY, ROM_IN_7Z_OR_RAR, ROM_TRUNCATED, SEP, TEMPLATE,
    WRITTEN_TO_STANDARD_OUTPUT, archives_without_rom, decode_lines, dol_for, environment,
    needs_fd_paths, not_a_rom_warning, not_roms, summary, windows_only,
)


def rom_of(size, seed):
    """`size` bytes that deflate can't squeeze into a block or two: seeded
    random letters from a small alphabet. An inflater that gets a block
    boundary wrong shows in the DOL."""
    return bytes(random.Random(seed).choices(b"ABCDEFGHIJKLMNOP", k=size))


GAME = rom_of(300_000, 1)
# What the entries that are not the ROM hold: a DOL of it shows a wrong pick.
OTHER = rom_of(5_000, 2)
# The start of the "._Game.sms" file that macOS writes beside "Game.sms":
# the magic, version 2, and the filler.
APPLE_DOUBLE_BYTES = b"\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        \x00\x02" + bytes(60)
# ROMs whose first bytes are an archive's magic, and then not that
# archive: gzip's with another method than deflate, AppleDouble's with
# another version.
LIKE_GZIP = b"\x1f\x8b\x00" + ROM
LIKE_APPLE_DOUBLE = b"\x00\x05\x16\x07\x00\x01\x00\x00" + ROM
SEVEN_ZIP = b"7z\xbc\xaf\x27\x1c\x00\x04" + OTHER
RAR4 = b"Rar!\x1a\x07\x00" + OTHER
RAR5 = b"Rar!\x1a\x07\x01\x00" + OTHER


@cache
def big():
    """A ROM a little past the 4 MiB cut."""
    return rom_of(ROM_AREA_MAX + 1000, 3)


# ---- Making and spoiling archives


class Pipe:
    """Takes writes only, as a pipe does: zipfile then puts each entry's
    CRC-32 and sizes in a data descriptor after its data."""

    def __init__(self):
        self.data = bytearray()

    def write(self, data):
        self.data += data
        return len(data)

    def flush(self):
        pass


def zip_of(*entries, method=zipfile.ZIP_DEFLATED, level=None, comment=b"", streamed=False):
    """A ZIP of `entries`, (name, bytes) each; a name that ends in / is a folder."""
    seekable = io.BytesIO()
    target = Pipe() if streamed else seekable
    with zipfile.ZipFile(target, "w", method, compresslevel=level) as archive:
        for name, data in entries:
            archive.writestr(name, data)
        archive.comment = comment
    return bytes(target.data) if streamed else seekable.getvalue()


def zip_with_zip64_extra(data):
    """What zipfile writes with force_zip64: a ZIP64 extra field in the
    local header, the sizes still in their own 32-bit fields too."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open("Game.sms", "w", force_zip64=True) as entry:
            entry.write(data)
    return buffer.getvalue()


def zip_with_zip64_fields(data, name=b"Game.sms", central=False, zip64_end=False):
    """A ZIP of one deflated entry whose local header puts ZIP64 markers in
    its sizes and the sizes in a ZIP64 field; with `central`, its central
    directory header does the same, and with `zip64_end` a ZIP64 end record
    and locator come before the end record, whose fields still hold their
    values."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = packer.compress(data) + packer.flush()
    crc = zlib.crc32(data)
    zip64 = struct.pack("<HHQQ", 1, 16, len(data), len(packed))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), len(zip64)) + name + zip64
    sizes = (0xFFFFFFFF, 0xFFFFFFFF) if central else (len(packed), len(data))
    extra = zip64 if central else b""
    header = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x31E, 45, 0, 8, 0, 0, crc, *sizes,
                         len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    directory = len(local) + len(packed)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x31E, 45, 0, 0, 1, 1, len(header),
                         directory)
    locator = struct.pack("<IIQI", 0x07064B50, 0, directory + len(header), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(header), directory, 0)
    return local + packed + header + (record + locator if zip64_end else b"") + end


def zip_as_from_a_pipe(data):
    """What zip(1) writes when it packs its standard input: not knowing the
    size, it puts ZIP64 markers in the local header, and a ZIP64 end record
    and locator before the end record."""
    return zip_with_zip64_fields(data, zip64_end=True)


@cache
def zip_of_most_entries():
    """A ZIP of 65,535 entries, the most that its end record counts without
    ZIP64, so that the count is 0xFFFF: a ROM among empty files. zipfile
    writes no ZIP64 end record for it."""
    archive = zip_of(*((f"docs/{i}.txt", b"") for i in range(65_534)), ("Game.sms", GAME))
    end = end_record(archive)
    assert struct.unpack_from("<HH", archive, end + 8) == (0xFFFF, 0xFFFF)
    assert archive[end - 20:end - 16] != b"PK\x06\x07"
    return archive


def end_record(archive):
    return archive.rindex(b"PK\x05\x06")


def entry_headers(archive):
    """Where the first entry's local header and its central directory
    header start."""
    central = struct.unpack_from("<I", archive, end_record(archive) + 16)[0]
    return struct.unpack_from("<I", archive, central + 42)[0], central


def data_start(archive):
    """Where the first entry's data starts, after its local header."""
    local, _ = entry_headers(archive)
    name_size, extra_size = struct.unpack_from("<HH", archive, local + 26)
    return local + 30 + name_size + extra_size


# Where the fields that both headers of an entry carry lie: in the local
# header, in the central directory header, and their format.
ENTRY_FIELDS = {"flags": (6, 8, "<H"), "method": (8, 10, "<H"), "crc": (14, 16, "<I"),
                "compressed": (18, 20, "<I"), "size": (22, 24, "<I")}
LOCAL_OFFSET = (42, "<I")  # in the central directory header only
END_FIELDS = {"disk": (4, "<H"), "directory_disk": (6, "<H"), "entries_here": (8, "<H"),
              "entries": (10, "<H"), "directory_offset": (16, "<I")}


def changed(archive, field, change, local=True, central=True):
    """`archive` with `change` applied to `field` of its first entry, in
    the headers asked for."""
    data = bytearray(archive)
    local_at, central_at = entry_headers(archive)
    in_local, in_central, form = ENTRY_FIELDS[field]
    for wanted, at in ((local, local_at + in_local), (central, central_at + in_central)):
        if wanted:
            struct.pack_into(form, data, at, change(struct.unpack_from(form, data, at)[0]))
    return bytes(data)


def with_end(archive, **fields):
    """`archive` with the end of central directory record's `fields` set."""
    data = bytearray(archive)
    end = end_record(archive)
    for field, value in fields.items():
        at, form = END_FIELDS[field]
        struct.pack_into(form, data, end + at, value)
    return bytes(data)


def with_local_offset(archive, change):
    data = bytearray(archive)
    _, central = entry_headers(archive)
    at, form = LOCAL_OFFSET
    old = struct.unpack_from(form, data, central + at)[0]
    struct.pack_into(form, data, central + at, change(old))
    return bytes(data)


def with_zip64_end(archive):
    """`archive` ended as a ZIP64 writer ends one whose directory lies past
    4 GiB: a ZIP64 end record and its locator before the end record, whose
    own fields say to look there."""
    end = end_record(archive)
    entries, size, offset = struct.unpack_from("<HII", archive, end + 10)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, size,
                         offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
    tail = bytearray(archive[end:])
    struct.pack_into("<HHII", tail, 8, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    return archive[:end] + record + locator + bytes(tail)


def flipped(data, at):
    """`data` with the lowest bit of its byte at `at` (negative: from the end) flipped."""
    spoilt = bytearray(data)
    spoilt[at] ^= 1
    return bytes(spoilt)


def set_byte(data, at, value):
    spoilt = bytearray(data)
    spoilt[at] = value
    return bytes(spoilt)


def gzip_of(*members):
    """A gzip file of one member for each of `members`, one after the other."""
    return b"".join(gzip.compress(member, mtime=0) for member in members)


def gzip_named(data):
    """A gzip member whose header names the file, as gzip(1) writes it."""
    buffer = io.BytesIO()
    with gzip.GzipFile("Game.sms", "wb", fileobj=buffer, mtime=1700000000) as member:
        member.write(data)
    return buffer.getvalue()


def gzip_with_every_header_field(data):
    """A member whose header carries an extra field, a name, a comment and
    the header's own CRC, which Python's gzip never writes."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    extra = b"AB\x02\x00xy"
    head = (b"\x1f\x8b\x08\x1e" + bytes(4) + b"\x02\x03" + struct.pack("<H", len(extra)) + extra
            + b"Game.sms\x00" + b"dumped from the cartridge\x00")
    head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    return head + body + struct.pack("<II", zlib.crc32(data), len(data))


def one_zip(data=GAME, **options):
    return zip_of(("Game.sms", data), **options)


def stored_zip(data=GAME):
    return one_zip(data, method=zipfile.ZIP_STORED)


# ---- Running in each mode

# When the fault of a refused archive is found: as it is opened, before
# anything is asked, or only as its data is copied into the DOL.
OPEN, COPY = "open", "copy"
MODES = ["dialogue", "-o", "-d", "-o -"]


def run_in_mode(folder, mode, rom):
    """Runs the tool on `rom` in `mode`; returns the status, the console
    lines and the DOL's bytes, if there are any: for "-o -" what went to
    standard output, else the file the DOL would be."""
    if mode == "-o -":
        proc = subprocess.run([*COMMAND, "-o", "-", rom], cwd=folder.path,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              env=environment())
        return proc.returncode, decode_lines(proc.stderr), proc.stdout
    args = {"dialogue": [rom], "-o": ["-o", "game.dol", rom], "-d": ["-d", "dols", rom]}[mode]
    out = folder.run(*args, stdin=b"game.dol\n")
    return out.status, out.lines, folder.files().get(dol_path(mode))


def dol_path(mode):
    """Where the DOL of a ROM named Game lands in `mode`, as pathlib spells it."""
    return "dols/Game.dol" if mode == "-d" else "game.dol"


def accepted_lines(mode, rom_name, rom):
    """The lines of a run in `mode` that makes the DOL of `rom`."""
    about = f"{rom_name}: " if mode == "-d" else ""
    target = {"dialogue": "game.dol", "-o": "game.dol", "-d": f"dols{SEP}Game.dol"}
    return [BANNER, *([PROMPT] if mode == "dialogue" else []),
            *([about + ROM_EMPTY] if rom == b"" else []),
            target[mode] + CREATED if mode in target else WRITTEN_TO_STANDARD_OUTPUT]


def refused_lines(mode, rom_name, line, when):
    """The lines of a run in `mode` whose ROM, `rom_name`, is refused with
    `line`: the dialogue asks for the name only when the fault is found
    during the copy."""
    about = f"{rom_name}: " if mode == "-d" else ""
    return [BANNER, *([PROMPT] if mode == "dialogue" and when == COPY else []), about + line]


# The main cases, each in every mode: the file, its bytes, and the ROM its
# DOL carries or the line that refuses it and when its fault is found.
MODE_CASES = {
    "zip": ("Game.zip", lambda: one_zip(), GAME),
    "gzip": ("Game.sms.gz", lambda: gzip_of(GAME), GAME),
    # Under -d, Game.dol: the ROM's extension goes with the archive's.
    "zip-named-sms-zip": ("Game.sms.zip", lambda: one_zip(), GAME),
    "empty-file": ("Game.sms", lambda: b"", b""),
    "empty-zip-entry": ("Game.zip", lambda: one_zip(b""), b""),
    "empty-gzip": ("Game.sms.gz", lambda: gzip_of(b""), b""),
    "no-single-rom": ("Game.zip", lambda: zip_of(("Game.sms", GAME), ("Game.gg", OTHER)),
                      (ARCHIVE_NO_ROM, OPEN)),
    "bzip2": ("Game.zip", lambda: one_zip(method=zipfile.ZIP_BZIP2), (ARCHIVE_UNSUPPORTED, OPEN)),
    "truncated-zip": ("Game.zip", lambda: one_zip()[:100_000], (ARCHIVE_DAMAGED, OPEN)),
    "zip-crc-flipped": ("Game.zip", lambda: changed(one_zip(), "crc", lambda crc: crc ^ 1),
                        (ARCHIVE_DAMAGED, COPY)),
    "gzip-crc-flipped": ("Game.sms.gz", lambda: flipped(gzip_of(GAME), -8),
                         (ARCHIVE_DAMAGED, COPY)),
    "7z": ("Game.7z", lambda: SEVEN_ZIP, (ROM_IN_7Z_OR_RAR, OPEN)),
    "rar4": ("Game.rar", lambda: RAR4, (ROM_IN_7Z_OR_RAR, OPEN)),
    "rar5": ("Game.rar", lambda: RAR5, (ROM_IN_7Z_OR_RAR, OPEN)),
    "apple-double": ("._Game.sms", lambda: APPLE_DOUBLE_BYTES, (APPLE_DOUBLE, OPEN)),
    "like-gzip": ("Game.sms", lambda: LIKE_GZIP, LIKE_GZIP),
    "like-apple-double": ("Game.sms", lambda: LIKE_APPLE_DOUBLE, LIKE_APPLE_DOUBLE),
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", MODE_CASES)
def test_each_mode(scratch, case, mode):
    name, make, outcome = MODE_CASES[case]
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write(name, make())
    before = scratch.files()
    if mode == "-d":
        before["dols"] = "dir"  # made before the first ROM is opened
    status, lines, dol = run_in_mode(scratch, mode, name)
    if isinstance(outcome, bytes):
        assert (status, lines) == (0, accepted_lines(mode, name, outcome))
        assert dol == dol_for(outcome)
        if mode != "-o -":
            before[dol_path(mode)] = dol
    else:
        line, when = outcome
        # macOS's metadata swept up with a set's ROMs fails no ROM.
        failed = 0 if case == "apple-double" and mode == "-d" else 1
        assert (status, lines) == (failed, refused_lines(mode, name, line, when))
        if mode == "-o -":
            # What went into the pipe before the fault showed stays there,
            # but the DOL is never whole.
            assert dol_for(GAME).startswith(dol) and len(dol) < len(dol_for(GAME))
            if when == OPEN:
                assert dol == b""
        else:
            assert dol is None
    # Nothing else: no temporary file.
    assert scratch.files() == before


# ---- Which entry of a ZIP is the ROM, and the forms that are read

# The file's name, its bytes, and the ROM that its DOL must carry.
ZIPS_READ = [
    pytest.param("Game.zip", lambda: one_zip(), GAME, id="deflated"),
    pytest.param("Game.zip", lambda: stored_zip(), GAME, id="stored"),
    # Deflate's own stored blocks.
    pytest.param("Game.zip", lambda: one_zip(level=0), GAME, id="deflate-level-0"),
    pytest.param("Game.zip", lambda: one_zip(level=9), GAME, id="deflate-level-9"),
    pytest.param("Game.zip", lambda: one_zip(streamed=True), GAME, id="streamed-deflated"),
    pytest.param("Game.zip", lambda: one_zip(method=zipfile.ZIP_STORED, streamed=True), GAME,
                 id="streamed-stored"),
    pytest.param("Game.zip", lambda: zip_of(("game.bin", GAME)), GAME, id="one-file-of-any-name"),
    pytest.param("Game.zip",
                 lambda: zip_of(("readme.txt", OTHER), ("Game.SMS", GAME), ("cover.png", OTHER)),
                 GAME, id="one-rom-among-others"),
    pytest.param("Game.zip", lambda: zip_of(("manual.pdf", OTHER), ("Game (Europe).gg", GAME)),
                 GAME, id="game-gear"),
    pytest.param("Game.zip", lambda: zip_of(("Game.Sg", GAME), ("notes.sms.txt", OTHER)), GAME,
                 id="sg-1000"),
    # Two .sms names, but the one under __MACOSX/ is macOS's metadata.
    pytest.param("Game.zip", lambda: zip_of(("__MACOSX/", b""),
                                            ("__MACOSX/._Game.sms", APPLE_DOUBLE_BYTES),
                                            ("Game.sms", GAME)),
                 GAME, id="macos-metadata-beside"),
    pytest.param("Game.zip", lambda: zip_of(("Game/", b""), ("Game/Docs/", b""),
                                            ("Game/Game.bin", GAME)),
                 GAME, id="in-folders"),
    # A folder zipped from a card a Mac wrote to: its "._" files are metadata too.
    pytest.param("Game.zip", lambda: zip_of(("Game/Game.sms", GAME),
                                            ("Game/._Game.sms", APPLE_DOUBLE_BYTES),
                                            ("Game/.DS_Store", OTHER)),
                 GAME, id="macos-metadata-in-the-folder"),
    pytest.param("Game.zip", lambda: one_zip(comment=b"Verified good dump"), GAME, id="comment"),
    # A signature in the comment whose record would run past the file's end.
    pytest.param("Game.zip", lambda: one_zip(comment=b"PK\x05\x06" + b"\xff" * 40 + b"end"), GAME,
                 id="comment-holding-the-end-signature"),
    pytest.param("Game.zip", lambda: one_zip(comment=rom_of(0xFFFF, 4)), GAME,
                 id="longest-comment"),
    # The sizes are in their 32-bit fields: nothing needs ZIP64 to be read.
    pytest.param("Game.zip", lambda: zip_with_zip64_extra(GAME), GAME, id="zip64-extra-field"),
    pytest.param("Game.zip", lambda: zip_as_from_a_pipe(GAME), GAME, id="zip-from-a-pipe"),
    # 0xFFFF entries is a count like any other without a ZIP64 end record.
    pytest.param("Game.zip", zip_of_most_entries, GAME, id="65535-entries"),
    # The form is told by the first bytes, not by the name.
    pytest.param("Game.sms", lambda: one_zip(), GAME, id="zip-named-sms"),
    pytest.param("Game.zip", lambda: stored_zip(b""), b"", id="empty-stored"),
    # What an archive holds is told by the whole signature too.
    pytest.param("Game.zip", lambda: one_zip(LIKE_GZIP), LIKE_GZIP, id="like-gzip-inside"),
    pytest.param("Game.zip", lambda: one_zip(LIKE_APPLE_DOUBLE), LIKE_APPLE_DOUBLE,
                 id="like-apple-double-inside"),
    # Some writers give an empty deflated entry no data at all.
    pytest.param("Game.zip", lambda: changed(stored_zip(b""), "method", lambda _: 8), b"",
                 id="empty-deflated-without-data"),
    pytest.param("Game.sms.gz", lambda: gzip_of(GAME), GAME, id="gzip"),
    pytest.param("Game.sms.gz", lambda: gzip_named(GAME), GAME, id="gzip-named"),
    pytest.param("Game.sms.gz", lambda: gzip_of(GAME[:123_457], GAME[123_457:]), GAME,
                 id="gzip-two-members"),
    pytest.param("Game.sms.gz", lambda: gzip_of(b"", GAME, b""), GAME,
                 id="gzip-empty-members-around"),
    pytest.param("Game.sms.gz", lambda: gzip_with_every_header_field(GAME), GAME,
                 id="gzip-every-header-field"),
    pytest.param("Game.sms", lambda: gzip_of(GAME), GAME, id="gzip-named-sms"),
    # Zero bytes after the last member pad a file to a block; gzip passes over them.
    pytest.param("Game.sms.gz", lambda: gzip_of(GAME) + bytes(700), GAME,
                 id="gzip-zero-padding"),
]


@pytest.mark.parametrize("name, make, rom", ZIPS_READ)
def test_archives_read(scratch, name, make, rom):
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write(name, make())
    before = scratch.files()
    out = scratch.run("-o", "game.dol", name)
    assert (out.status, out.lines) == (0, accepted_lines("-o", name, rom))
    assert scratch.files() == {**before, "game.dol": dol_for(rom)}


# ---- Archives refused, and when their fault shows

# The file's name, its bytes, the line, and when the fault is found.
REFUSED = [
    pytest.param("Game.zip", lambda: zip_of(), ARCHIVE_NO_ROM, OPEN, id="no-entries"),
    pytest.param("Game.zip", lambda: zip_of(("Game/", b""), ("Game/Docs/", b"")), ARCHIVE_NO_ROM,
                 OPEN, id="only-folders"),
    pytest.param("Game.zip", lambda: zip_of(("__MACOSX/._Game.sms", APPLE_DOUBLE_BYTES)),
                 ARCHIVE_NO_ROM, OPEN, id="only-macos-metadata"),
    pytest.param("Game.zip", lambda: zip_of(("._Game.sms", APPLE_DOUBLE_BYTES)),
                 ARCHIVE_NO_ROM, OPEN, id="only-an-apple-double-file"),
    # What an archive holds is held to the rules of a file given alone.
    pytest.param("Game.zip", lambda: zip_of(("Game.bin", APPLE_DOUBLE_BYTES)), APPLE_DOUBLE,
                 OPEN, id="apple-double-inside"),
    pytest.param("Game.zip", lambda: zip_of(("Game.7z", SEVEN_ZIP)), ROM_IN_7Z_OR_RAR, OPEN,
                 id="7z-inside"),
    pytest.param("Game.zip", lambda: zip_of(("Inner.zip", one_zip())), ARCHIVE_UNSUPPORTED, OPEN,
                 id="zip-inside"),
    pytest.param("Game.zip.gz", lambda: gzip_of(one_zip()), ARCHIVE_UNSUPPORTED, OPEN,
                 id="zip-in-gzip"),
    pytest.param("Game.gz", lambda: gzip_of(gzip_of(GAME)), ARCHIVE_UNSUPPORTED, OPEN,
                 id="gzip-in-gzip"),
    # A name says what a file is when its bytes can't: a download that holds
    # nothing yet, or a middle part of a split ZIP.
    pytest.param("Game.zip", lambda: b"", ARCHIVE_DAMAGED, OPEN, id="empty-named-zip"),
    pytest.param("Game.sms.gz", lambda: b"", ARCHIVE_DAMAGED, OPEN, id="empty-named-gzip"),
    pytest.param("Game.sms.gz", lambda: GAME, ARCHIVE_DAMAGED, OPEN, id="bare-rom-named-gzip"),
    pytest.param("Game.z02", lambda: GAME, ARCHIVE_UNSUPPORTED, OPEN, id="split-middle-part"),
    pytest.param("Game.zip",
                 lambda: zip_of(("Game (Europe).sms", GAME), ("Game (Japan).SMS", OTHER)),
                 ARCHIVE_NO_ROM, OPEN, id="two-roms"),
    pytest.param("Game.zip", lambda: zip_of(("Game.bin", GAME), ("readme.txt", OTHER)),
                 ARCHIVE_NO_ROM, OPEN, id="several-and-no-rom"),

    pytest.param("Game.zip", lambda: changed(stored_zip(), "flags", lambda flags: flags | 1),
                 ARCHIVE_UNSUPPORTED, OPEN, id="encrypted"),
    pytest.param("Game.zip", lambda: one_zip(method=zipfile.ZIP_BZIP2), ARCHIVE_UNSUPPORTED, OPEN,
                 id="bzip2"),
    pytest.param("Game.zip", lambda: one_zip(method=zipfile.ZIP_LZMA), ARCHIVE_UNSUPPORTED, OPEN,
                 id="lzma"),
    pytest.param("Game.zip", lambda: with_zip64_end(one_zip()), ARCHIVE_UNSUPPORTED, OPEN,
                 id="zip64-end-record"),
    pytest.param("Game.zip", lambda: zip_with_zip64_fields(GAME, central=True),
                 ARCHIVE_UNSUPPORTED, OPEN, id="zip64-sizes"),
    # Without a ZIP64 field, sizes at their largest are 4 GiB of data that
    # the file does not hold.
    pytest.param("Game.zip", lambda: changed(changed(one_zip(), "compressed", lambda _: 0xFFFFFFFF),
                                             "size", lambda _: 0xFFFFFFFF),
                 ARCHIVE_DAMAGED, OPEN, id="sizes-at-their-largest"),
    # Taken as a count, 65,535 entries where the directory holds one do not add up.
    pytest.param("Game.zip", lambda: with_end(one_zip(), entries_here=0xFFFF, entries=0xFFFF),
                 ARCHIVE_DAMAGED, OPEN, id="65535-entries-counted-for-one"),
    # The last part of a split archive starts in the middle of an entry's
    # data: only its name and its end record tell what it is.
    pytest.param("Game.zip", lambda: with_end(one_zip(), disk=1, directory_disk=1)[1000:],
                 ARCHIVE_UNSUPPORTED, OPEN, id="split-last-part"),
    # The first part: the marker, then the entries as far as the part goes;
    # the directory is in the last part.
    pytest.param("Game.z01", lambda: b"PK\x07\x08" + one_zip()[:100_000], ARCHIVE_UNSUPPORTED,
                 OPEN, id="split-first-part"),

    pytest.param("Game.zip", lambda: changed(one_zip(), "crc", lambda crc: crc ^ 1),
                 ARCHIVE_DAMAGED, COPY, id="crc-flipped"),
    pytest.param("Game.zip", lambda: changed(stored_zip(), "crc", lambda crc: crc ^ 1),
                 ARCHIVE_DAMAGED, COPY, id="stored-crc-flipped"),
    pytest.param("Game.zip", lambda: changed(one_zip(), "crc", lambda crc: crc ^ 1, local=False),
                 ARCHIVE_DAMAGED, OPEN, id="headers-disagree-on-the-crc"),
    # The empty ROM's data is all read, and checked, as it is opened.
    pytest.param("Game.zip", lambda: changed(one_zip(b""), "crc", lambda crc: crc ^ 1),
                 ARCHIVE_DAMAGED, OPEN, id="empty-entry-crc-flipped"),
    pytest.param("Game.zip", lambda: one_zip()[: len(one_zip()) // 2], ARCHIVE_DAMAGED, OPEN,
                 id="truncated"),
    pytest.param("Game.zip", lambda: one_zip()[:-5], ARCHIVE_DAMAGED, OPEN,
                 id="end-record-cut"),
    pytest.param("Game.zip", lambda: changed(one_zip(), "size", lambda size: size + 1),
                 ARCHIVE_DAMAGED, COPY, id="size-says-more"),
    pytest.param("Game.zip", lambda: changed(one_zip(), "size", lambda size: size - 1),
                 ARCHIVE_DAMAGED, COPY, id="size-says-less"),
    pytest.param("Game.zip", lambda: changed(changed(stored_zip(), "size", lambda size: size - 1),
                                             "compressed", lambda size: size - 1),
                 ARCHIVE_DAMAGED, COPY, id="stored-size-says-less"),
    # The data would run into the central directory.
    pytest.param("Game.zip",
                 lambda: changed(changed(stored_zip(), "size", lambda size: size + 1000),
                                 "compressed", lambda size: size + 1000),
                 ARCHIVE_DAMAGED, OPEN, id="stored-size-says-more"),
    pytest.param("Game.zip", lambda: changed(stored_zip(), "compressed", lambda size: size - 1),
                 ARCHIVE_DAMAGED, OPEN, id="stored-sizes-differ"),
    # An invalid block type: the first bytes are inflated as it is opened.
    pytest.param("Game.zip", lambda: set_byte(one_zip(), data_start(one_zip()), 0xFF),
                 ARCHIVE_DAMAGED, OPEN, id="data-does-not-inflate"),
    pytest.param("Game.zip", lambda: flipped(one_zip(), data_start(one_zip()) + 60_000),
                 ARCHIVE_DAMAGED, COPY, id="data-damaged-midway"),
    pytest.param("Game.zip", lambda: with_local_offset(one_zip(), lambda at: at + 1),
                 ARCHIVE_DAMAGED, OPEN, id="local-header-elsewhere"),
    pytest.param("Game.zip", lambda: with_end(one_zip(), directory_offset=1), ARCHIVE_DAMAGED,
                 OPEN, id="directory-elsewhere"),
    pytest.param("Game.zip", lambda: GAME, ARCHIVE_DAMAGED, OPEN, id="no-zip-named-zip"),
    pytest.param("Game.sms", lambda: b"PK\x03\x04" + GAME, ARCHIVE_DAMAGED, OPEN,
                 id="a-zip-start-alone"),

    pytest.param("Game.sms.gz", lambda: gzip_of(GAME)[:50_000], ARCHIVE_DAMAGED, COPY,
                 id="gzip-truncated"),
    pytest.param("Game.sms.gz", lambda: gzip_of(GAME)[:-4], ARCHIVE_DAMAGED, COPY,
                 id="gzip-trailer-cut"),
    pytest.param("Game.sms.gz", lambda: flipped(gzip_of(GAME), -8), ARCHIVE_DAMAGED, COPY,
                 id="gzip-crc-flipped"),
    pytest.param("Game.sms.gz", lambda: flipped(gzip_of(GAME), -4), ARCHIVE_DAMAGED, COPY,
                 id="gzip-length-flipped"),
    pytest.param("Game.sms.gz", lambda: flipped(gzip_of(GAME[:1000], GAME[1000:]), -8),
                 ARCHIVE_DAMAGED, COPY, id="gzip-second-member-crc-flipped"),
    pytest.param("Game.sms.gz", lambda: flipped(gzip_of(GAME[:100_000], GAME[100_000:]),
                                                len(gzip_of(GAME[:100_000])) - 8),
                 ARCHIVE_DAMAGED, COPY, id="gzip-first-member-crc-flipped"),
    # A member that fits in the first bytes is checked as the file is opened.
    pytest.param("Game.sms.gz", lambda: flipped(gzip_of(GAME[:1000], GAME[1000:]),
                                                len(gzip_of(GAME[:1000])) - 8),
                 ARCHIVE_DAMAGED, OPEN, id="gzip-short-first-member-crc-flipped"),
    pytest.param("Game.sms.gz", lambda: gzip_of(GAME) + bytes(700) + b"x", ARCHIVE_DAMAGED, COPY,
                 id="gzip-padding-then-more"),
    pytest.param("Game.sms.gz", lambda: set_byte(gzip_of(GAME), 2, 9), ARCHIVE_DAMAGED, OPEN,
                 id="gzip-unknown-method"),
    pytest.param("Game.sms.gz", lambda: b"\x1f\x8b", ARCHIVE_DAMAGED, OPEN,
                 id="gzip-signature-alone"),
]


@pytest.mark.parametrize("name, make, line, when", REFUSED)
def test_archives_refused(scratch, name, make, line, when):
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write(name, make())
    before = scratch.files()
    out = scratch.run(name, stdin=b"game.dol\n")
    assert (out.status, out.lines) == (1, refused_lines("dialogue", name, line, when))
    assert scratch.files() == before


@needs_fd_paths
@pytest.mark.parametrize("data, status, lines", [
    # A ZIP's directory is at its end, which a pipe can't give first.
    (one_zip(), 1, [ARCHIVE_UNSUPPORTED]),
    (gzip_of(GAME), 0, ["game.dol" + CREATED]),
], ids=["zip", "gzip"])
def test_an_archive_from_a_pipe(scratch, data, status, lines):
    scratch.write("vostrel.bin", TEMPLATE)
    out = scratch.run("-o", "game.dol", "/dev/stdin", stdin=data)
    assert (out.status, out.lines) == (status, [BANNER, *lines])
    made = {"game.dol": dol_for(GAME)} if status == 0 else {}
    assert scratch.files() == {"vostrel.bin": TEMPLATE, **made}


# ---- The 4 MiB cut


PACKERS = {
    "zip": (lambda rom: zip_of(("Big.sms", rom)),
            lambda archive: changed(archive, "crc", lambda crc: crc ^ 1)),
    "gzip": (gzip_of, lambda archive: flipped(archive, -8)),
}


@pytest.mark.parametrize("packer", PACKERS)
@pytest.mark.parametrize("size, spoilt, lines", [
    (ROM_AREA_MAX, False, ["big.dol" + CREATED]),
    (ROM_AREA_MAX + 1000, False, [ROM_TRUNCATED, "big.dol" + CREATED]),
    # The bytes past the cut go into no DOL, but they are checked.
    (ROM_AREA_MAX + 1000, True, [ARCHIVE_DAMAGED]),
], ids=["at-the-cut", "past-the-cut", "past-the-cut-crc-flipped"])
def test_a_rom_past_4_mib_is_cut_and_checked_to_its_end(scratch, packer, size, spoilt, lines):
    pack, spoil = PACKERS[packer]
    rom = big()[:size]
    archive = pack(rom)
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("big.arc", spoil(archive) if spoilt else archive)
    before = scratch.files()
    out = scratch.run("-o", "big.dol", "big.arc")
    assert (out.status, out.lines) == (1 if spoilt else 0, [BANNER, *lines])
    assert scratch.files() == before if spoilt else {**before, "big.dol": dol_for(rom)}


# ---- Files that only start like an archive


@pytest.mark.parametrize("start", [b"PK\x03", b"PK\x05\x05", b"PK\x07", b"\x1f", b"\x1f\x8b",
                                   b"\x1f\x8b\x00", b"\x1f\x8b\x09", b"7z\xbc\xaf\x27",
                                   b"Rar!\x1a", b"Rar!\x1a\x08", b"\x00\x05\x16",
                                   b"\x00\x05\x16\x07", b"\x00\x05\x16\x07\x00\x02\x00",
                                   b"\x00\x05\x16\x07\x00\x01\x00\x00",
                                   b"\x00\x05\x16\x07\x00\x02\x00\x01"],
                         ids=["zip-cut", "zip-other", "split-cut", "gzip-cut", "gzip-magic-alone",
                              "gzip-method-0", "gzip-method-9", "7z-cut", "rar-cut", "rar-other",
                              "apple-double-cut", "apple-double-magic-alone",
                              "apple-double-version-cut", "apple-double-version-1",
                              "apple-double-other-version"])
@pytest.mark.parametrize("rest", [b"", ROM], ids=["alone", "before-a-rom"])
def test_near_misses_are_roms(scratch, start, rest):
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("near.sms", start + rest)
    out = scratch.run("near.sms", stdin=b"game.dol\n")
    # A few bytes of letters alone read as text, and still make their DOL.
    text = rest == b"" and start in (b"7z\xbc\xaf\x27", b"Rar!\x1a")
    assert (out.status, out.lines) == (0, [BANNER, *([not_a_rom_warning("near.sms")] if text else []),
                                           PROMPT, "game.dol" + CREATED])
    assert scratch.files()["game.dol"] == dol_for(start + rest)


# ---- A collection of archives


def test_a_collection_of_archives(scratch):
    """Each archive gets its DOL or its line, named after the archive
    without a ROM's extension before its own, and the run goes on."""
    scratch.write("vostrel.bin", TEMPLATE)
    roms = [rom_of(20_000, seed) for seed in range(10, 15)]
    given = [
        ("Sonic Chaos (USA, Europe).zip", zip_of(("Sonic Chaos (USA, Europe).sms", roms[0])),
         "Sonic Chaos (USA, Europe).dol"),
        ("broken.zip", zip_of(("broken.sms", roms[1]))[:-30], ARCHIVE_DAMAGED),
        ("Alex Kidd (Rev 1).sms.gz", gzip_of(roms[1]), "Alex Kidd (Rev 1).dol"),
        ("Columns.GG.GZ", gzip_of(roms[2]), "Columns.dol"),
        ("Game.7z", SEVEN_ZIP, ROM_IN_7Z_OR_RAR),
        ("._Sonic Chaos (USA, Europe).sms", APPLE_DOUBLE_BYTES, APPLE_DOUBLE),
        ("Ninja.sms.zip", zip_of(("Ninja.sms", roms[3])), "Ninja.dol"),
        ("Two.zip", zip_of(("a.sms", roms[3]), ("b.gg", roms[4])), ARCHIVE_NO_ROM),
        ("Tetris.gz", gzip_of(roms[4]), "Tetris.dol"),
        ("Blank.sms", b"", "Blank.dol"),
    ]
    for name, data, _ in given:
        scratch.write(name, data)
    out = scratch.run("-d", "dols", *(name for name, _, _ in given))
    expected, dols = [BANNER], {}
    contents = {"Sonic Chaos (USA, Europe).dol": roms[0], "Alex Kidd (Rev 1).dol": roms[1],
                "Columns.dol": roms[2], "Ninja.dol": roms[3], "Tetris.dol": roms[4],
                "Blank.dol": b""}
    for name, _, result in given:
        if result.endswith(".dol"):
            if result == "Blank.dol":
                expected.append(f"{name}: {ROM_EMPTY}")
            expected.append(f"dols{SEP}{result}{CREATED}")
            dols[f"dols/{result}"] = dol_for(contents[result])
        else:
            expected.append(f"{name}: {result}")
    # The metadata is no ROM, and two archives hold none to be read.
    expected.append(summary(len(dols), len(given) - 3, not_roms(1), archives_without_rom(2)))
    assert (out.status, out.lines) == (1, expected)
    assert {n: d for n, d in scratch.files().items() if n.startswith("dols/")} == dols


# ---- The Windows wildcard


def attributes(folder, name):
    """The attribute letters that Windows's attrib shows for `name` in `folder`."""
    proc = subprocess.run([*COMMAND[:-1], "cmd", "/c", "attrib", name], cwd=folder,
                          capture_output=True, timeout=120)
    text = proc.stdout.decode("utf-8", "replace")
    return set(text[: text.index(":\\") - 1].replace(" ", "")) if ":\\" in text else set()


def set_attribute(folder, name, flag):
    subprocess.run([*COMMAND[:-1], "cmd", "/c", "attrib", flag, name], cwd=folder,
                   capture_output=True, timeout=120, check=True)


@windows_only
def test_the_windows_wildcard_passes_over_hidden_and_system_files(scratch):
    """As dir does: the "._Sonic.sms" that macOS leaves beside "Sonic.sms"
    on a card is hidden, to wine as to Windows."""
    scratch.write("vostrel.bin", TEMPLATE)
    (scratch.path / "roms").mkdir()
    scratch.write("roms/Sonic.sms", GAME)
    scratch.write("roms/._Sonic.sms", APPLE_DOUBLE_BYTES)
    scratch.write("roms/hidden.sms", OTHER)
    scratch.write("roms/system.sms", ROM)
    set_attribute(scratch.path, "roms\\hidden.sms", "+h")
    set_attribute(scratch.path, "roms\\system.sms", "+s")
    shown = {name: attributes(scratch.path, f"roms\\{name}")
             for name in ("._Sonic.sms", "hidden.sms", "system.sms", "Sonic.sms")}
    if shown != {"._Sonic.sms": {"A", "H"}, "hidden.sms": {"A", "H"}, "system.sms": {"A", "S"},
                 "Sonic.sms": {"A"}}:
        pytest.skip(f"this system does not show the attributes the case needs: {shown}")
    out = scratch.run("-d", "dols", "roms\\*.sms")
    # One ROM: no summary.
    assert (out.status, out.lines) == (0, [BANNER, "dols\\Sonic.dol" + CREATED])
    assert {n: d for n, d in scratch.files().items() if n.startswith("dols/")} == {
        "dols/Sonic.dol": dol_for(GAME)}

    # Named, each is read.
    out = scratch.run("-d", "named", "roms\\._Sonic.sms", "roms\\hidden.sms", "roms\\system.sms")
    assert (out.status, out.lines) == (0, [
        BANNER, "roms\\._Sonic.sms: " + APPLE_DOUBLE, "named\\hidden.dol" + CREATED,
        "named\\system.dol" + CREATED, summary(2, 2, not_roms(1))])
    assert {n: d for n, d in scratch.files().items() if n.startswith("named/")} == {
        "named/hidden.dol": dol_for(OTHER), "named/system.dol": dol_for(ROM)}
