"""Inputs that are not what they claim: a template that is no split DOL,
or one too short for its own header, and files given as ROMs that are
text, pictures, programs or archives this program does not read. Each is
told before anything is asked, and the DOLs that are still made are the
bytes they always were."""

import bz2
import gzip
import io
import lzma
import tarfile
import zipfile

import pytest

from conftest import (
    BANNER, CODE, CODE_BYTES, CREATED, DATA_ERROR, FROM_A_BROKEN_TEMPLATE, PROMPT, ROM,
    ROM_AREA_MAX, ROM_AREA_MIN, ROM_TRUNCATED, SEP, TEMPLATE, WINDOWS, archives_without_rom,
    dol_for, dol_header, dol_of_template, folders, header, not_a_rom, not_a_rom_warning, not_roms,
    replacing, split_dol, summary,
)

KIB = 1024
MIB = 1024 * KIB


def rom_of(size):
    """A ROM of `size` bytes: every byte value in turn, zeros among them."""
    return (bytes(range(256)) * (size // 256 + 1))[:size]


ROM_SIZES = {"256-kib": 256 * KIB, "1-mib": MIB, "5-mib": 5 * MIB}
ROMS = {label: rom_of(size) for label, size in ROM_SIZES.items()}

# ---- The template

SUFFIX = b"the suffix" * 5
TEXT0 = ("text", 0, 0x100, CODE, len(CODE_BYTES))
PREFIX_LENGTH = 0x100 + len(CODE_BYTES)
# The ROM area as a data section, as the template places it for the
# smallest area.
AREA_SECTION = ("data", 0, PREFIX_LENGTH, 0x80100000, ROM_AREA_MIN)


def template_warning(what):
    return (f"Warning: the template vostrel.bin is not a GameCube DOL split for a ROM: {what}, "
            "so the DOLs made from it will not start.")


def after_area(section, needs):
    return (f"Warning: the template vostrel.bin places {section} after a ROM area of 524,288 "
            f"bytes; game.sms needs {needs}, so that section would hold ROM bytes and the DOL "
            "will not start.")


def past_end(section, up_to, holds):
    return (f"Warning: the template vostrel.bin places {section} up to byte {up_to}; the DOL of "
            f"game.sms holds {holds}, so that section can not be loaded and the DOL will not "
            "start.")


def plain_dol():
    """A GameCube DOL as the emulator's build makes it, with no split header."""
    return dol_header([TEXT0]) + CODE_BYTES + SUFFIX


HTML = b"<!DOCTYPE html>\n<html><body><h1>404 Not Found</h1></body></html>\n"
PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489")

# Each template: its bytes, the warning every DOL of it gets, and the
# warning that the DOL of each ROM size gets.
TEMPLATES = {
    "split": (split_dol(CODE_BYTES, SUFFIX), None, {}),
    "the-area-a-section": (split_dol(CODE_BYTES, SUFFIX, [TEXT0, AREA_SECTION]), None, {}),
    "a-section-in-the-suffix": (
        split_dol(CODE_BYTES, SUFFIX, [TEXT0, AREA_SECTION, (
            "data", 1, PREFIX_LENGTH + ROM_AREA_MIN, 0x80200000, len(SUFFIX))]),
        None,
        {"1-mib": after_area("data section 1", "1,048,576"),
         "5-mib": after_area("data section 1", "4,194,304")}),
    "a-section-past-the-end": (
        split_dol(CODE_BYTES, SUFFIX, [TEXT0, ("text", 1, 0x100, 0x80010000, 8 * MIB)]),
        None,
        {label: past_end("text section 1", "8,388,864", f"{PREFIX_LENGTH + area + len(SUFFIX):,}")
         for label, area in (("256-kib", ROM_AREA_MIN), ("1-mib", MIB),
                             ("5-mib", ROM_AREA_MAX))}),
    "a-plain-dol": (plain_dol(), template_warning("its entry point 0x00000000 is outside memory"),
                    {}),
    "a-png": (PNG, template_warning("its prefix holds 0 bytes, fewer than a DOL's 256-byte "
                                    "header"), {}),
    "a-short-prefix": (header(16) + bytes(16) + SUFFIX,
                       template_warning("its prefix holds 16 bytes, fewer than a DOL's "
                                        "256-byte header"), {}),
    "an-entry-point-in-data": (
        split_dol(CODE_BYTES, SUFFIX, [TEXT0, AREA_SECTION], entry=0x80100000),
        template_warning("its entry point 0x80100000 is in no text section"), {}),
    "a-section-in-the-wii-s-memory": (
        split_dol(CODE_BYTES, SUFFIX, [TEXT0, ("data", 0, PREFIX_LENGTH, 0x90000000, 16)]),
        template_warning("its data section 0 at 0x90000000 does not fit in memory"), {}),
}


@pytest.mark.parametrize("rom", ROM_SIZES)
@pytest.mark.parametrize("case", TEMPLATES)
def test_each_template_against_each_rom_size(scratch, case, rom):
    template, warning, for_rom = TEMPLATES[case]
    scratch.write("vostrel.bin", template)
    scratch.write("game.sms", ROMS[rom])
    before = scratch.files()
    out = scratch.run("-o", "game.dol", "game.sms")
    assert (out.status, out.lines) == (0, [
        BANNER, *([warning] if warning else []),
        *([ROM_TRUNCATED] if rom == "5-mib" else []),
        *([for_rom[rom]] if rom in for_rom else []), "game.dol" + CREATED])
    # A warning changes nothing in the DOL.
    assert scratch.files() == {**before, "game.dol": dol_of_template(template, ROMS[rom])}


def test_the_dialogue_warns_of_the_template_and_the_rom_before_it_asks(scratch):
    template, warning, _ = TEMPLATES["a-plain-dol"]
    scratch.write("vostrel.bin", template)
    scratch.write("game.sms", ROM)
    scratch.write("readme.txt", README)
    out = scratch.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, warning, PROMPT, "game.dol" + CREATED])
    assert scratch.files()["game.dol"] == dol_of_template(template, ROM)
    # The template's first, as a set hears it before its ROMs' lines.
    out = scratch.run("readme.txt", stdin=b"readme.dol\n")
    assert (out.status, out.lines) == (0, [
        BANNER, warning, not_a_rom_warning("readme.txt"), PROMPT, "readme.dol" + CREATED])


def test_a_set_hears_of_the_template_once_and_of_each_rom_with_its_line(scratch):
    (scratch.path / "roms").mkdir()
    names = []
    for label, rom in ROMS.items():
        scratch.write(f"roms/{label}.sms", rom)
        names.append(f"roms/{label}.sms")
    for case in ("a-plain-dol", "a-section-in-the-suffix"):
        template, warning, for_rom = TEMPLATES[case]
        scratch.write("vostrel.bin", template)
        out = scratch.run("-d", case, *names)
        lines = [BANNER, *([warning] if warning else [])]
        for label in ROMS:
            if label == "5-mib":
                lines.append(f"roms/5-mib.sms: {ROM_TRUNCATED}")
            if label in for_rom:
                lines.append(for_rom[label].replace("game.sms", f"roms/{label}.sms"))
            lines.append(f"{case}{SEP}{label}.dol" + CREATED)
        lines.append(summary(3, 3, *([FROM_A_BROKEN_TEMPLATE] if warning else [])))
        assert (out.status, out.lines) == (0, lines)
        for label, rom in ROMS.items():
            assert (scratch.path / case / f"{label}.dol").read_bytes() == dol_of_template(
                template, rom)


@pytest.mark.parametrize("mode", ["dialogue", "-o", "-d"])
def test_a_template_too_short_for_its_prefix_is_told_before_anything(scratch, mode):
    # An HTML page saved under the template's name: its first four bytes
    # ask for a prefix of a gigabyte.
    scratch.write("vostrel.bin", HTML)
    scratch.write("game.sms", ROM)
    before = scratch.files()
    args = {"dialogue": ["game.sms"], "-o": ["-o", "game.dol", "game.sms"],
            "-d": ["-d", "dols", "game.sms", "game.sms"]}[mode]
    out = scratch.run(*args, stdin=b"game.dol\n")
    assert (out.status, out.lines) == (1, [
        BANNER, DATA_ERROR,
        f"The template vostrel.bin holds {len(HTML) - 4} bytes after its 4-byte header; its "
        f"prefix needs {int.from_bytes(HTML[:4], 'big'):,}."])
    assert scratch.files() == before


# ---- Files that are no ROMs


def tar_of(name, data):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        member = tarfile.TarInfo(name)
        member.size = len(data)
        member.mtime = 0
        archive.addfile(member, io.BytesIO(data))
    return buffer.getvalue()


def zip_of(name, data):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(name, data)
    return buffer.getvalue()


README = b"Sonic the Hedgehog (USA, Europe)\r\n\r\nDumped from the cartridge; CRC 0xB519E833.\r\n"
NFO = (b"\xc9" + b"\xcd" * 40 + b"\xbb\r\n\xba  RELEASE INFO" + b" " * 27 + b"\xba\r\n\xc8"
       + b"\xcd" * 40 + b"\xbc\r\n  Game .......: Alex Kidd in Miracle World\r\n"
       + b"  Platform ...: Sega Master System\r\n  Size .......: 128 KiB\r\n")
CUE = b'FILE "game.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
JPEG = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffdb004300") + bytes(range(64))
GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04" + bytes(16)
PDF = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
ELF = b"\x7fELF\x02\x01\x01" + bytes(9) + b"\x02\x00\x3e\x00\x01\x00\x00\x00" + bytes(40)
PE = b"MZ\x90\x00" + bytes(56) + (0x40).to_bytes(4, "little") + b"PE\x00\x00\x4c\x01" + bytes(64)
ZSTD = bytes.fromhex("28b52ffd2000090000") + b"a zstd frame"

# A file given as a ROM that plainly is none: what the lines call it.
NOT_ROMS = {
    "readme": ("readme.txt", README, "holds text"),
    "utf-8": ("notes.txt", "\ufeffNotes: Pokémon, Ōkami, 日本語\n".encode(), "holds text"),
    "utf-16": ("notes.txt", "\ufeffNotes: Pokémon, Ōkami, 日本語\r\n".encode("utf-16-le"),
               "holds text"),
    "nfo": ("release.nfo", NFO, "holds text"),
    "html-named-as-a-rom": ("page.sms", HTML, "holds text"),
    "cue": ("game.cue", CUE, "holds text"),
    "png": ("cover.png", PNG, "is a PNG image"),
    "jpeg": ("cover.jpg", JPEG, "is a JPEG image"),
    "gif": ("anim.gif", GIF, "is a GIF image"),
    "pdf": ("manual.pdf", PDF, "is a PDF document"),
    "elf": ("tool", ELF, "is an ELF program"),
    "pe": ("tool.exe", PE, "is a Windows program"),
    "text-in-a-zip": ("readme.zip", zip_of("readme.txt", README), "holds text"),
    "png-in-a-zip": ("cover.zip", zip_of("cover.png", PNG), "holds a PNG image"),
}


def unread(what):
    return (f"The ROM is in {what}, which this program can not read. Unpack it and use the ROM "
            "inside. The DOL can not be created.")


GAME = rom_of(64 * KIB)
# Archives and compressed files this program does not read, refused in
# every mode, as 7z and RAR are.
UNREAD = {
    "tar": ("game.tar", tar_of("game.sms", GAME), unread("a tar archive")),
    "tar-in-gzip": ("game.tar.gz", gzip.compress(tar_of("game.sms", GAME), mtime=0),
                    unread("a tar archive")),
    "bzip2": ("game.sms.bz2", bz2.compress(GAME), unread("a bzip2 file")),
    "xz": ("game.sms.xz", lzma.compress(GAME), unread("an xz file")),
    "zstd": ("game.sms.zst", ZSTD, unread("a zstd file")),
}

# Under wine each run costs a second: one mode there.
MODES = ["-o"] if WINDOWS else ["dialogue", "-o", "-d"]


def run_in(folder, mode, name):
    args = {"dialogue": [name], "-o": ["-o", "game.dol", name], "-d": ["-d", "dols", name]}
    return folder.run(*args[mode], stdin=b"game.dol\n")


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", NOT_ROMS)
def test_a_file_that_is_no_rom(scratch, case, mode):
    name, data, what = NOT_ROMS[case]
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write(name, data)
    before = scratch.files()
    out = run_in(scratch, mode, name)
    if mode == "-d":
        # Swept up with a set's ROMs: refused, and no ROM's failure.
        assert (out.status, out.lines) == (0, [BANNER, not_a_rom(name, what)])
        assert scratch.files() == {**before, "dols": "dir"}
        return
    # Named alone, it is what the user asked for: the DOL is made, after a
    # warning that comes before anything is asked.
    unpacked = zipfile.ZipFile(io.BytesIO(data)).read(
        zipfile.ZipFile(io.BytesIO(data)).namelist()[0]) if name.endswith(".zip") else data
    assert (out.status, out.lines) == (0, [
        BANNER, not_a_rom_warning(name, what), *([PROMPT] if mode == "dialogue" else []),
        "game.dol" + CREATED])
    assert scratch.files() == {**before, "game.dol": dol_for(unpacked)}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", UNREAD)
def test_an_archive_this_program_does_not_read(scratch, case, mode):
    name, data, line = UNREAD[case]
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write(name, data)
    before = scratch.files()
    out = run_in(scratch, mode, name)
    assert (out.status, out.lines) == (1, [BANNER, f"{name}: {line}" if mode == "-d" else line])
    assert scratch.files() == ({**before, "dols": "dir"} if mode == "-d" else before)


# ROM-like data that must never be taken for anything else.
def with_signature(rom, at):
    return rom[:at] + b"TMR SEGA" + rom[at + 8:]


Z80 = bytes.fromhex("f3ed5631f0dfc38000") + bytes(0x2F) + bytes.fromhex("ed4d") + bytes(0x20)
# DI; IM 1; JP $1010, 0xFF up to the messages, which fill the rest of the
# first 4 KiB: no zero byte there, and mostly letters.
MESSAGES = (bytes.fromhex("f3ed56c31010").ljust(256, b"\xff")
            + b"PRESS START BUTTON\r\nGAME OVER\r\n" * 200)
ROM_LIKE = {
    "messages-near-the-start": MESSAGES,
    "z80-code": Z80 + rom_of(32 * KIB)[len(Z80):],
    "erased": b"\xff" * (32 * KIB),
    "copier-header": bytes(512) + rom_of(32 * KIB),
    "8-kib": rom_of(8 * KIB),
    "4-mib": rom_of(4 * MIB),
    "signature-at-1ff0": with_signature(b"\xff" * (8 * KIB), 0x1FF0),
    "signature-at-3ff0": with_signature(b"\xff" * (16 * KIB), 0x3FF0),
    "signature-at-7ff0": with_signature(rom_of(32 * KIB), 0x7FF0),
}


def test_rom_like_data_is_taken_as_roms(scratch):
    scratch.write("vostrel.bin", TEMPLATE)
    names = []
    for label, data in ROM_LIKE.items():
        scratch.write(f"{label}.sms", data)
        names.append(f"{label}.sms")
    scratch.write("zipped.zip", zip_of("zipped.gg", ROM_LIKE["z80-code"]))
    out = scratch.run("-d", "dols", *names, "zipped.zip")
    assert (out.status, out.lines) == (0, [
        BANNER, *(f"dols{SEP}{label}.dol" + CREATED for label in ROM_LIKE),
        f"dols{SEP}zipped.dol" + CREATED, summary(len(names) + 1, len(names) + 1)])
    for label, data in ROM_LIKE.items():
        assert (scratch.path / "dols" / f"{label}.dol").read_bytes() == dol_for(data)


# ---- The summary counts ROMs


def test_a_set_passes_over_the_template_among_its_roms(scratch):
    # vostrel.bin sits in the current folder, where a wildcard takes it too.
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("game.sms", ROM)
    out = scratch.run("-d", "dols", "game.sms", "vostrel.bin")
    assert (out.status, out.lines) == (0, [
        BANNER, f"dols{SEP}game.dol" + CREATED,
        "vostrel.bin is the template, not a ROM. The DOL can not be created.",
        summary(1, 1, not_roms(1))])
    assert sorted(scratch.files()) == ["dols", "dols/game.dol", "game.sms", "vostrel.bin"]


def test_the_summary_counts_roms_and_tells_the_rest_apart(scratch):
    scratch.write("vostrel.bin", TEMPLATE)
    (scratch.path / "set").mkdir()
    scratch.write("set/Sonic.sms", rom_of(40 * KIB))
    scratch.write("set/Columns.gg", ROM)
    scratch.write("set/readme.txt", README)
    scratch.write("set/cover.png", PNG)
    (scratch.path / "set" / "Japan").mkdir()
    (scratch.path / "dols").mkdir()
    scratch.write("dols/Sonic.dol", b"an old DOL")
    given = ["set/Columns.gg", "set/Japan", "set/Sonic.sms", "set/cover.png", "set/readme.txt"]
    out = scratch.run("-d", "dols", *given)
    folder_lines = out.lines[2:4]
    assert (out.status, out.lines[:2], out.lines[4:]) == (0, [
        BANNER, f"dols{SEP}Columns.dol" + CREATED], [
        f"dols{SEP}Sonic.dol" + CREATED, not_a_rom("set/cover.png", "is a PNG image"),
        not_a_rom("set/readme.txt"),
        summary(2, 2, replacing(1), not_roms(2), folders(1))])
    assert folder_lines[0].startswith("set/Japan: ")
    # Archives without a ROM to read hold games the user still lacks.
    scratch.write("set/Two.zip", zipfile_of_two())
    scratch.write("set/Game.tar", tar_of("Game.sms", GAME))
    out = scratch.run("-d", "dols", "set/Sonic.sms", "set/Two.zip", "set/Game.tar")
    assert (out.status, out.lines[-1]) == (1, summary(1, 1, replacing(1), archives_without_rom(2)))


def zipfile_of_two():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("a.sms", GAME)
        archive.writestr("b.gg", GAME)
    return buffer.getvalue()
