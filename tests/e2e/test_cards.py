"""SD cards and sticks as Linux often mounts them: exFAT and FAT through
FUSE. Both ignore case, yet report another inode number for each spelling
of a file, and the FAT driver refuses every change of permission bits."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import (
    BANNER, COMMAND, CREATED, DOL, OUTPUT_IS_INPUT, PROMPT, ROM, TEMPLATE, WINDOWS, Scratch,
    dol_for, readme_block, summary, written_earlier,
)

# What each kind of card needs: a tool to make the file system, and the
# FUSE driver that mounts it.
CARDS = {
    "exfat": ("mkfs.exfat", "mount.exfat-fuse"),
    "fat": ("mkfs.vfat", "fusefat"),
}


def run_quietly(*command):
    return subprocess.run(command, capture_output=True, text=True)


def find(tool):
    # Where a user's PATH may lack the system folders.
    return shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


@pytest.fixture(params=sorted(CARDS))
def card(request, tmp_path):
    """An empty card of each kind, mounted on a folder to run the tool in."""
    if WINDOWS or os.geteuid() != 0:
        pytest.skip("needs root, to mount a card image")
    make, driver = CARDS[request.param]
    missing = [tool for tool in (make, driver, "losetup") if find(tool) is None]
    if missing or not Path("/dev/fuse").exists():
        pytest.skip(f"needs {', '.join(missing) or '/dev/fuse'}")
    make, driver = find(make), find(driver)
    image = tmp_path / "card.img"
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    made = run_quietly(make, str(image))
    assert made.returncode == 0, made.stderr
    mount_point = tmp_path / "card"
    mount_point.mkdir()
    device = None
    if request.param == "exfat":
        # exfat-fuse takes block devices only.
        losetup = run_quietly(find("losetup"), "--find", "--show", str(image))
        if losetup.returncode != 0:
            pytest.skip(f"no loop device here: {losetup.stderr.strip()}")
        device = losetup.stdout.strip()
        mounted = run_quietly(driver, device, str(mount_point))
    else:
        mounted = run_quietly(driver, "-o", "rw+", str(image), str(mount_point))
    try:
        if mounted.returncode != 0:
            pytest.skip(f"can not mount the card here: {mounted.stderr.strip()}")
        yield Scratch(mount_point)
    finally:
        run_quietly("umount", str(mount_point))
        if device:
            run_quietly(find("losetup"), "-d", device)


def test_a_collection_on_a_card(card):
    card.write("vostrel.bin", TEMPLATE)
    roms = {}
    for n, name in enumerate(["r1/Alex Kidd & Co.sms", "r1/Sonic.sms", "r2/SONIC.gg"]):
        (card.path / name).parent.mkdir(exist_ok=True)
        roms[name] = bytes((i * (n + 3)) & 0xFF for i in range(20000 + n))
        card.write(name, roms[name])
    out = card.run("-d", "dols", *roms)
    # SONIC.dol is Sonic.dol on the card: the first ROM's DOL stays.
    assert (out.status, out.lines) == (1, [
        BANNER,
        "dols/Alex Kidd & Co.dol" + CREATED,
        "dols/Sonic.dol" + CREATED,
        "r2/SONIC.gg: " + written_earlier("dols/Sonic.dol"),
        summary(2, 3),
    ])
    files = card.files()
    assert {name: data for name, data in files.items() if name.startswith("dols/")} == {
        "dols/Alex Kidd & Co.dol": dol_for(roms["r1/Alex Kidd & Co.sms"]),
        "dols/Sonic.dol": dol_for(roms["r1/Sonic.sms"]),
    }
    assert not [name for name in files if name.endswith(".tmp")]


@pytest.mark.parametrize("typed", [b"GAME.SMS", b"Game.sms", b"VOSTREL.BIN"])
def test_an_input_typed_in_another_case_is_refused_on_a_card(card, typed):
    card.write("vostrel.bin", TEMPLATE)
    card.write("game.sms", ROM)
    card.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=typed + b"\n")


def test_a_dol_replaced_on_a_card(card):
    card.write("vostrel.bin", TEMPLATE)
    card.write("game.sms", ROM)
    card.write("GAME.DOL", b"an old DOL\n")
    out = card.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    # One file, now spelt as typed.
    assert card.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


def test_the_readmes_sh_loop_keeps_the_first_of_two_roms_that_differ_in_case(card):
    # Once the second run replaced the first one's DOL, and both said success.
    card.write("vostrel.bin", TEMPLATE)
    (card.path / "roms").mkdir()
    card.write("roms/Sonic.sms", b"first")
    card.write("roms/SONIC.gg", b"second")
    tools = card.path.parent / "bin"
    tools.mkdir()
    (tools / "vostrel").symlink_to(COMMAND[-1])
    proc = subprocess.run(["sh", "-e", "-c", readme_block("sh:")], cwd=card.path,
                          capture_output=True, timeout=300,
                          env={**os.environ, "PATH": f"{tools}:{os.environ['PATH']}"})
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert proc.stdout.decode().splitlines()[-1] == "dols/SONIC.dol exists and was kept."
    files = card.files()
    assert {name: data for name, data in files.items() if name.startswith("dols/")} == {
        "dols/Sonic.dol": dol_for(b"first")}
    assert not [name for name in files if name.endswith(".tmp")]
