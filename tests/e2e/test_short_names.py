"""Short names (8.3 aliases): FAT and NTFS give every long name one, and
Windows opens a file by it. A DOL whose name reaches another file only as
that file's short name never replaces it; a name that is a file's own
replaces it as any other name does.

The aliases come from wine, which makes them up for the long names of the
Linux folders it shows. Linux's own FAT driver opens files by their alias
too, but fusefat, the one FAT driver these tests can mount, does not: a
preloaded helper shows a folder as that driver does."""

import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import (
    BANNER, COMMAND, CREATED, DOL, OLD, OUTPUT_IS_INPUT, PROGRAM_REFUSED, PROMPT, ROM, SEP,
    TEMPLATE, WINDOWS, dol_for, environment, needs_helper, preloading, summary, windows_only,
)

LONG_DOL = "Sonic the Hedgehog.dol"


def short_name_line(long_name):
    return (f"The filename is the short name of another file, {long_name}. "
            "The DOL can not be created.")


def short_name(folder, name):
    """The short name that `dir /x` lists beside `name` in `folder`."""
    listing = subprocess.run([*COMMAND[:-1], "cmd", "/c", "dir", "/x"], cwd=folder,
                             capture_output=True, timeout=120, env=environment())
    for line in listing.stdout.decode("utf-8", "replace").splitlines():
        if line.endswith(" " + name):
            # Date, time, size and the short name, which is blank when the
            # long name is a short one already.
            columns = line[: -len(name)].split()
            assert "~" in columns[-1], f"no short name for {name}: {line!r}"
            return columns[-1]
    raise AssertionError(f"{name} not listed: {listing.stdout!r}")


@pytest.fixture
def long_dol(game):
    """The scratch folder with the standard inputs and an old file under a
    long name, and that file's short name."""
    game.write(LONG_DOL, OLD)
    return game, short_name(game.path, LONG_DOL)


@windows_only
@pytest.mark.parametrize("no_clobber", [[], ["-n"]], ids=["replace", "no-clobber"])
def test_a_collection_leaves_the_file_whose_short_name_a_dol_would_have(game, no_clobber):
    dols = game.path / "dols"
    dols.mkdir()
    game.write(f"dols/{LONG_DOL}", OLD)
    alias = short_name(dols, LONG_DOL)
    (game.path / "roms").mkdir()
    other_rom = bytes(range(200))
    game.write("roms/Other.gg", other_rom)
    game.write(f"roms/{Path(alias).stem}.gg", ROM)
    before = game.files()
    out = game.run(*no_clobber, "-d", "dols", "roms\\*.gg")
    assert (out.status, out.lines) == (1, [
        BANNER,
        f"dols\\Other.dol{CREATED}",
        f"roms\\{Path(alias).stem}.gg: " + short_name_line(f"dols\\{LONG_DOL}"),
        summary(1, 2),
    ])
    # The long file as it was, and no other file under its short name.
    assert game.files() == {**before, "dols/Other.dol": dol_for(other_rom)}


@windows_only
@pytest.mark.parametrize("dialogue", [False, True], ids=["output", "dialogue"])
@pytest.mark.parametrize("no_clobber", [[], ["-n"]], ids=["replace", "no-clobber"])
@pytest.mark.parametrize("spelling", [str, str.lower], ids=["as-listed", "lower-case"])
def test_a_short_name_of_another_file_is_refused(long_dol, dialogue, no_clobber, spelling):
    game, alias = long_dol
    name = spelling(alias)
    before = game.files()
    if dialogue:
        out = game.run(*no_clobber, "game.sms", stdin=name.encode() + b"\n")
    else:
        out = game.run(*no_clobber, "-o", name, "game.sms")
    assert (out.status, out.lines) == (
        1, [BANNER, *([PROMPT] if dialogue else []), short_name_line(LONG_DOL)])
    assert game.files() == before


@windows_only
def test_the_short_name_is_refused_through_the_folder_it_was_given_in(long_dol):
    game, alias = long_dol
    (game.path / "sub").mkdir()
    before = game.files()
    out = game.run("-o", f"sub\\..\\{alias}", "game.sms")
    assert (out.status, out.lines) == (1, [BANNER, short_name_line(f"sub\\..\\{LONG_DOL}")])
    assert game.files() == before


@windows_only
@pytest.mark.parametrize("which", ["rom", "template"])
def test_a_short_name_of_an_input_is_the_input(game, which):
    rom, template = "game.sms", "vostrel.bin"
    if which == "rom":
        rom = "Sonic the Hedgehog.sms"
        game.write(rom, ROM)
    else:
        template = "Sonic Template.bin"
        game.write(template, TEMPLATE)
    alias = short_name(game.path, rom if which == "rom" else template)
    before = game.files()
    out = game.run("-t", template, "-o", alias, rom)
    assert (out.status, out.lines) == (1, [BANNER, OUTPUT_IS_INPUT])
    assert game.files() == before


@windows_only
def test_a_short_name_of_the_program_is_the_program(game):
    program = game.path / "Vostrel Converter.exe"
    shutil.copy2(COMMAND[-1], program)
    alias = short_name(game.path, program.name)
    before = game.files()
    out = game.run("-o", alias, "game.sms", command=[*COMMAND[:-1], str(program)])
    assert (out.status, out.lines) == (1, [BANNER, PROGRAM_REFUSED])
    assert game.files() == before


# What is under the name, and the name asked for: a file's own name, be
# it of the short form, replaces that file in any case Windows takes.
OWN_NAMES = [
    ("GAME~1.DOL", "GAME~1.DOL"),
    pytest.param("GAME~1.DOL", "game~1.dol", marks=windows_only),
    pytest.param(LONG_DOL, LONG_DOL.upper(), marks=windows_only),
]


@pytest.mark.parametrize("existing, asked", OWN_NAMES)
def test_a_files_own_name_replaces_it(game, existing, asked):
    game.write(existing, OLD)
    out = game.run("-o", asked, "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, asked + CREATED])
    files = game.files()
    assert {name.lower(): data for name, data in files.items()} == {
        "vostrel.bin": TEMPLATE, "game.sms": ROM, existing.lower(): DOL}


@pytest.mark.parametrize("no_clobber", [[], ["-n"]], ids=["replace", "no-clobber"])
def test_a_collection_replaces_a_dol_under_its_own_short_form_name(game, no_clobber):
    # Two ROMs, so that the folder is read for one name and not the other.
    (game.path / "dols").mkdir()
    game.write("dols/GAME~1.dol", OLD)
    game.write("GAME~1.sms", ROM)
    out = game.run(*no_clobber, "-d", "dols", "GAME~1.sms", "game.sms")
    first = (f"dols{SEP}GAME~1.dol exists and was kept." if no_clobber
             else f"dols{SEP}GAME~1.dol{CREATED}")
    last = ("2 of 2 DOLs were created, 1 of them replacing a file that was there."
            if not no_clobber else "1 of 2 DOLs were created, 1 existed and were kept.")
    assert (out.status, out.lines) == (0, [BANNER, first, f"dols{SEP}game.dol{CREATED}", last])
    assert {name: data for name, data in game.files().items() if name.startswith("dols/")} == {
        "dols/GAME~1.dol": OLD if no_clobber else DOL, "dols/game.dol": DOL}


# Linux's vfat driver, as a preloaded helper shows it: SONICT~1.DOL opens,
# and a rename onto it replaces, the long file, which alone is listed.
VFAT_ALIAS = "SONICT~1.DOL"


@needs_helper("VOSTREL_SHORT_NAME_ALIASES")
@pytest.mark.parametrize("mode", ["dialogue", "-o", "-o -n", "-d"])
def test_linux_leaves_the_file_whose_alias_the_dol_would_have(game, mode):
    (game.path / "dols").mkdir()
    game.write(f"dols/{LONG_DOL}", OLD)
    game.write("SONICT~1.sms", ROM)
    before = game.files()
    env = preloading("VOSTREL_SHORT_NAME_ALIASES", VOSTREL_SHORT_NAME=VFAT_ALIAS,
                     VOSTREL_LONG_NAME=LONG_DOL)
    if mode == "dialogue":
        out = game.run("game.sms", stdin=f"dols/{VFAT_ALIAS}\n".encode(), env=env)
        expected = [BANNER, PROMPT, short_name_line(f"dols/{LONG_DOL}")]
    elif mode == "-d":
        out = game.run("-d", "dols", "SONICT~1.sms", env=env)
        expected = [BANNER, "SONICT~1.sms: " + short_name_line(f"dols/{LONG_DOL}")]
    else:
        out = game.run(*mode.split()[1:], "-o", f"dols/{VFAT_ALIAS.lower()}", "game.sms", env=env)
        expected = [BANNER, short_name_line(f"dols/{LONG_DOL}")]
    assert (out.status, out.lines) == (1, expected)
    assert game.files() == before
