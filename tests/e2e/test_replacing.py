"""What replacing a file keeps and what it leaves alone: the permission
bits but no set-id ones, the owner and the ACL; a temporary file that no
one else may open; files the user may not write; links planted in shared
folders; and folders that keep what is put in them."""

import os
import re
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

from conftest import (
    BANNER, CREATED, DOL, NOBODY, OLD, PERMISSION_DENIED, PROMPT, ROM, TEMPLATE, WINDOWS,
    WRITE_FAILED, Scratch,
    needs_helper, needs_posix, needs_root, preloading,
)


# ---- What a replaced file keeps

@needs_posix
@pytest.mark.parametrize("bits", [0o4755, 0o2755, 0o6755, 0o1777, 0o640])
def test_replacement_keeps_permission_bits_only(game, bits):
    old = game.write("game.dol", OLD)
    if os.geteuid() == 0:
        # Another user's file, such as a planted set-uid one: replaced by
        # root, it stays the user's.
        os.chown(old, NOBODY, NOBODY)
    old.chmod(bits)
    owner = (old.stat().st_uid, old.stat().st_gid)
    out = game.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    replaced = (game.path / "game.dol").stat()
    assert stat.S_IMODE(replaced.st_mode) == bits & 0o777
    assert (replaced.st_uid, replaced.st_gid) == owner
    assert game.files()["game.dol"] == DOL


ACCESS_ACL = "system.posix_acl_access"


@needs_posix
@pytest.mark.skipif(shutil.which("setfacl") is None, reason="needs setfacl (Debian's acl package)")
@pytest.mark.parametrize(
    "entries",
    ["u:65534:rw",
     # A mask narrower than the entries: recomputing it would widen access.
     "u:65534:rwx,g::r,m::r"],
    ids=["named-user", "narrow-mask"],
)
def test_replacement_keeps_the_acl(game, entries):
    old = game.write("game.dol", OLD)
    old.chmod(0o600)
    setfacl = subprocess.run(["setfacl", "-m", entries, str(old)], capture_output=True)
    if setfacl.returncode != 0:
        pytest.skip(f"the file system takes no ACL here: {setfacl.stderr.decode().strip()}")
    acl, mode = os.getxattr(old, ACCESS_ACL), stat.S_IMODE(old.stat().st_mode)
    out = game.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    replaced = game.path / "game.dol"
    assert (os.getxattr(replaced, ACCESS_ACL), stat.S_IMODE(replaced.stat().st_mode)) == (acl, mode)
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


# ---- The file that takes its place

@pytest.fixture
def umask_022():
    old = os.umask(0o022)
    try:
        yield
    finally:
        os.umask(old)


@needs_helper("VOSTREL_LOG_CREATED_MODES")
@pytest.mark.parametrize("old_mode, final_mode", [(None, 0o644), (0o644, 0o644), (0o660, 0o660)],
                         ids=["new", "replaces-0644", "replaces-0660"])
def test_the_temporary_file_is_private_until_complete(game, tmp_path_factory, umask_022,
                                                      old_mode, final_mode):
    if old_mode is not None:
        game.write("game.dol", OLD).chmod(old_mode)
    log = tmp_path_factory.mktemp("created") / "modes"
    out = game.run("game.sms", stdin=b"game.dol\n",
                   env=preloading("VOSTREL_LOG_CREATED_MODES", VOSTREL_CREATED_MODES=str(log)))
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    created = [line.rsplit(" ", 1) for line in log.read_text().splitlines()] if log.exists() else []
    temporary = re.compile(r"game\.dol\.vostrel-[^/]{6}\.tmp")
    modes = [mode for path, mode in created if temporary.fullmatch(Path(path).name)]
    # Another user cannot open it while it is being written, whatever the umask.
    assert modes == ["600"]
    assert stat.S_IMODE((game.path / "game.dol").stat().st_mode) == final_mode
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


# ---- Files the user may not write

@pytest.mark.parametrize(
    "owner, mode",
    [(NOBODY, 0o444),  # the user's own read-only file
     (0, 0o644)],  # another user's file in a folder anyone may write in
    ids=["own-read-only", "other-users"],
)
def test_a_file_the_user_may_not_write_is_left_alone(shared, owner, mode):
    old = shared.write("game.dol", OLD)
    os.chown(old, owner, owner)
    old.chmod(mode)
    before = shared.files()
    out = shared.run("game.sms", stdin=b"game.dol\n", user=NOBODY)
    # What opening it for writing said.
    assert (out.status, out.lines) == (1, [BANNER, PROMPT, WRITE_FAILED, PERMISSION_DENIED])
    assert shared.files() == before
    assert old.stat().st_uid == owner and stat.S_IMODE(old.stat().st_mode) == mode


@needs_root
def test_root_may_replace_a_read_only_file_as_open_would(game):
    game.write("game.dol", OLD).chmod(0o444)
    out = game.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert game.files()["game.dol"] == DOL


# ---- Links planted by another user

@pytest.fixture
def symlink_protection():
    """Sets fs.protected_symlinks for one test, and puts the old value back."""
    if WINDOWS or os.geteuid() != 0:
        pytest.skip("needs root, to set fs.protected_symlinks and plant another user's link")
    setting = Path("/proc/sys/fs/protected_symlinks")
    try:
        old = setting.read_text()
        setting.write_text(old)
    except OSError as error:
        pytest.skip(f"fs.protected_symlinks can not be set here: {error}")
    try:
        yield lambda value: setting.write_text(f"{value}\n")
    finally:
        setting.write_text(old)


@pytest.mark.parametrize(
    "protected, link_owner, dangling, followed",
    [(1, NOBODY, False, False),
     (1, NOBODY, True, False),
     # What the kernel would follow, the tool follows too.
     (0, NOBODY, False, True),
     (0, NOBODY, True, True),
     (1, 0, False, True)],
    ids=["planted", "planted-dangling", "unprotected", "unprotected-dangling", "own-link"],
)
def test_a_link_planted_in_a_sticky_folder(symlink_protection, tmp_path, protected, link_owner,
                                           dangling, followed):
    symlink_protection(protected)
    elsewhere = Scratch(tmp_path / "elsewhere")
    elsewhere.path.mkdir()
    if not dangling:
        elsewhere.write("victim", OLD)
    # A folder like /tmp: anyone may add to it, only owners remove.
    shared = Scratch(tmp_path / "shared")
    shared.path.mkdir()
    shared.path.chmod(0o1777)
    shared.write("vostrel.bin", TEMPLATE)
    shared.write("game.sms", ROM)
    # The link as its owner would have made it there.
    link = shared.path / "game.dol"
    link.symlink_to(elsewhere.path / "victim")
    os.chown(link, link_owner, link_owner, follow_symlinks=False)
    before = shared.files()
    out = shared.run("game.sms", stdin=b"game.dol\n")
    if followed:
        assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
        assert elsewhere.files() == {"victim": DOL}
    else:
        assert (out.status, out.lines) == (1, [BANNER, PROMPT, WRITE_FAILED])
        assert elsewhere.files() == ({} if dangling else {"victim": OLD})
    # The link itself stays, and no temporary file is left beside it.
    assert shared.files() == before


# ---- Folders that keep what is put in them

@pytest.fixture
def append_only(tmp_path):
    """A folder with chattr +a on a small ext4 file system of its own:
    files may be added to it, but none renamed or removed."""
    if WINDOWS or os.geteuid() != 0:
        pytest.skip("needs root, to mount a file system image")
    missing = [tool for tool in ("losetup", "mount", "umount", "mkfs.ext4", "chattr")
               if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"needs {', '.join(missing)}")
    image = tmp_path / "ext4.img"
    with open(image, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["mkfs.ext4", "-q", str(image)], check=True, capture_output=True)
    losetup = subprocess.run(["losetup", "--find", "--show", str(image)], capture_output=True,
                             text=True)
    if losetup.returncode != 0:
        pytest.skip(f"no loop device here: {losetup.stderr.strip()}")
    device = losetup.stdout.strip()
    mount_point = tmp_path / "mnt"
    mount_point.mkdir()
    try:
        mount = subprocess.run(["mount", device, str(mount_point)], capture_output=True, text=True)
        if mount.returncode != 0:
            pytest.skip(f"can not mount here: {mount.stderr.strip()}")
        try:
            folder = Scratch(mount_point / "roms")
            folder.path.mkdir()
            folder.write("vostrel.bin", TEMPLATE)
            folder.write("game.sms", ROM)
            subprocess.run(["chattr", "+a", str(folder.path)], check=True, capture_output=True)
            yield folder
        finally:
            subprocess.run(["umount", str(mount_point)], check=True)
    finally:
        subprocess.run(["losetup", "-d", device], check=True)


@pytest.mark.parametrize("old_file", [False, True])
def test_an_append_only_folder_is_refused_before_a_temporary_file_is_made(append_only, old_file):
    # The temporary file could be made there but neither renamed nor removed.
    if old_file:
        append_only.write("game.dol", OLD)
    append_only.assert_refused(WRITE_FAILED, "game.sms", stdin=b"game.dol\n")
