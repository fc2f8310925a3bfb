"""What a careless or a hostile caller may do: names with control bytes, a
byte-order mark, files the user may not write, set-id bits, a disk that
stops taking bytes, a reader that goes away, archives passed as ROMs, links
planted in shared folders, names of the program or its template, folders
that keep what is put in them, too little memory, ignored signals, and one
input shared by several runs."""

import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import (
    BANNER, COMMAND, CREATED, DOL, INTERRUPTED, NAME_INVALID, NO_MEMORY, NO_TEMPLATE, OLD,
    OUTPUT_IS_INPUT, PROGRAM_REFUSED, PROMPT, ROM, ROM_AREA_MAX, ROM_IS_ARCHIVE, TEMPLATE,
    WINDOWS, WRITE_FAILED, RomPipe, Scratch, decode_lines, dol_for, header, needs_symlinks,
    program_in, windows_only,
)

needs_posix = pytest.mark.skipif(WINDOWS, reason="POSIX permissions, preloading and signals")
needs_root = pytest.mark.skipif(WINDOWS or os.geteuid() != 0,
                                reason="needs root, to own files as another user")
NOBODY = 65534


@pytest.mark.parametrize(
    "typed",
    [b"new\x00x.dol", b"\x00", b"a\x01b", b"esc\x1b[2J.dol", b"del\x7f.dol", b"x.dol\x1f"],
    ids=["nul-inside", "nul-alone", "soh", "escape-sequence", "delete", "unit-separator"],
)
@pytest.mark.parametrize("old_file", [False, True])
def test_names_with_control_characters_are_refused(game, typed, old_file):
    if old_file:
        game.write("new", OLD)
    game.assert_refused(NAME_INVALID, "game.sms", stdin=typed + b"\n")


@pytest.mark.parametrize("typed", [b"\xef\xbb\xbfgame.dol\n", b"\xef\xbb\xbf  \n game.dol\n"])
def test_a_utf8_byte_order_mark_is_not_part_of_the_name(game, typed):
    out = game.run("game.sms", stdin=typed)
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


@needs_posix
def test_only_a_whole_byte_order_mark_is_skipped(game):
    out = game.run("game.sms", stdin=b"\xef\xbbx\n")
    name = os.fsdecode(b"\xef\xbbx")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, name + CREATED])
    assert game.files()[name] == DOL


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


@pytest.fixture
def shared():
    """A folder that every user may write in, outside pytest's private
    temporary folder, with the standard inputs readable by all, and a copy
    of the program that every user may run: the build itself may be in a
    folder only root can enter, such as root's home."""
    if WINDOWS or os.geteuid() != 0:
        pytest.skip("needs root, to run the tool as another user")
    path = Path(tempfile.mkdtemp(prefix="vostrel-shared-"))
    tool = Path(tempfile.mkdtemp(prefix="vostrel-tool-"))
    try:
        path.chmod(0o777)
        tool.chmod(0o755)
        command = program_in(tool)
        Path(command[-1]).chmod(0o755)
        folder = Scratch(path, command=command)
        folder.write("vostrel.bin", TEMPLATE).chmod(0o644)
        folder.write("game.sms", ROM).chmod(0o644)
        yield folder
    finally:
        shutil.rmtree(path)
        shutil.rmtree(tool)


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
    assert (out.status, out.lines) == (1, [BANNER, PROMPT, WRITE_FAILED])
    assert shared.files() == before
    assert old.stat().st_uid == owner and stat.S_IMODE(old.stat().st_mode) == mode


@needs_root
def test_root_may_replace_a_read_only_file_as_open_would(game):
    game.write("game.dol", OLD).chmod(0o444)
    out = game.run("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert game.files()["game.dol"] == DOL


@pytest.mark.skipif("VOSTREL_WRITE_RETURNS_ZERO" not in os.environ,
                    reason="needs the write_returns_zero helper and a dynamic build "
                           "(POSIX; the asan preset has both)")
@pytest.mark.parametrize("old_file", [False, True])
def test_a_write_that_makes_no_progress_is_a_failed_write(game, old_file):
    if old_file:
        game.write("game.dol", OLD)
    env = {"LD_PRELOAD": os.environ["VOSTREL_WRITE_RETURNS_ZERO"],
           # The sanitizer build wants its runtime first; the helper only wraps write().
           "ASAN_OPTIONS": "verify_asan_link_order=0"}
    game.assert_refused(WRITE_FAILED, "game.sms", stdin=b"game.dol\n", env=env, timeout=60)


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


@pytest.mark.parametrize(
    "start",
    [b"PK\x03\x04", b"PK\x05\x06", b"\x1f\x8b\x08", b"7z\xbc\xaf\x27\x1c", b"Rar!\x1a\x07\x00",
     b"Rar!\x1a\x07\x01\x00"],
    ids=["zip", "empty-zip", "gzip", "7z", "rar4", "rar5"],
)
def test_an_archive_passed_as_the_rom_gets_a_warning(game, start):
    rom = start + ROM
    game.write("games.zip", rom)
    out = game.run("games.zip", stdin=b"game.dol\n")
    # The warning comes before the prompt, so the user can still stop.
    assert (out.status, out.lines) == (0, [BANNER, ROM_IS_ARCHIVE, PROMPT, "game.dol" + CREATED])
    assert game.files()["game.dol"] == dol_for(rom)


@pytest.mark.parametrize("start", [b"PK\x07\x08", b"PK\x03", b"\x1f", b"7z\xbc\xaf\x27", b"Rar!"],
                         ids=["zip-spanned-marker", "zip-cut", "gzip-cut", "7z-cut", "rar-cut"])
def test_near_misses_are_roms(game, start):
    game.write("near.sms", start)
    out = game.run("near.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])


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


# ---- What a replaced file keeps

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


@pytest.fixture
def umask_022():
    old = os.umask(0o022)
    try:
        yield
    finally:
        os.umask(old)


def preloading(variable, **more):
    """The environment that preloads the helper whose path is in `variable`."""
    # The sanitizer build wants its runtime first; the helpers wrap a few calls only.
    return {"LD_PRELOAD": os.environ[variable], "ASAN_OPTIONS": "verify_asan_link_order=0",
            **more}


@pytest.mark.skipif("VOSTREL_LOG_CREATED_MODES" not in os.environ,
                    reason="needs the log_created_modes helper and a dynamic build "
                           "(POSIX; the asan preset has both)")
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


# ---- Signals

@pytest.mark.skipif("VOSTREL_INTERRUPT_IN_FSYNC" not in os.environ,
                    reason="needs the interrupt_in_fsync helper and a dynamic build "
                           "(POSIX; the asan preset has both)")
def test_an_interrupt_during_the_final_flush_keeps_the_old_file(game):
    # Only a replacement is flushed before the rename.
    game.write("game.dol", OLD)
    before = game.files()
    out = game.run("game.sms", stdin=b"game.dol\n", env=preloading("VOSTREL_INTERRUPT_IN_FSYNC"))
    assert (out.status, out.lines) == (-signal.SIGINT, [BANNER, PROMPT, INTERRUPTED])
    assert game.files() == before


@needs_posix
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGHUP, signal.SIGQUIT],
                         ids=["SIGINT", "SIGHUP", "SIGQUIT"])
def test_signals_the_caller_ignores_stay_ignored(game, sig):
    """As under nohup, or for `vostrel game.sms &` in a script: a signal
    the tool was started with ignored must not stop it."""

    def ignore():
        for ignored in (signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            signal.signal(ignored, signal.SIG_IGN)

    pipe = RomPipe()
    try:
        proc = pipe.hold_mid_copy(game, pipe.path, dol="game.dol", stdin=b"game.dol\n",
                                  preexec_fn=ignore)
        proc.send_signal(sig)
        pipe.feed(ROM[1000:]).join(5)
    finally:
        pipe.close()
    stdout, stderr = proc.communicate(timeout=60)
    assert (proc.returncode, decode_lines(stdout), stderr) == (
        0, [BANNER, PROMPT, "game.dol" + CREATED], b"")
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": DOL}


# ---- Names that would overwrite what the tool runs on

def tool_with_template(scratch):
    """The program in a folder of its own with the template beside it, and
    a folder of ROMs without one to run in."""
    tool = scratch.path / "tool"
    command = program_in(tool)
    (tool / "vostrel.bin").write_bytes(TEMPLATE)
    roms = Scratch(scratch.path / "roms", command=command)
    roms.path.mkdir()
    roms.write("game.sms", ROM)
    return roms


@needs_posix
@pytest.mark.parametrize("typed", [b"vostrel.bin", b"./vostrel.bin"])
def test_the_template_name_is_refused_where_a_template_would_be_looked_for_first(scratch, typed):
    # Such a DOL would be the template of every later run in this folder.
    roms = tool_with_template(scratch)
    roms.assert_refused(OUTPUT_IS_INPUT, "game.sms", stdin=typed + b"\n")


@needs_posix
@pytest.mark.parametrize("kind", ["folder", "empty", "unreadable"])
def test_a_template_here_that_can_not_be_used_stops_the_run(request, scratch, kind):
    """The template beside the program is good, but the one in the
    current folder comes first: taking the other one instead would hide
    the broken one."""
    user = None
    if kind == "unreadable":
        # Root reads any file: the run is another user's.
        folder = request.getfixturevalue("shared")
        beside = Path(folder.command[-1]).parent / "vostrel.bin"
        beside.write_bytes(TEMPLATE)
        beside.chmod(0o644)
        (folder.path / "vostrel.bin").chmod(0)
        user = NOBODY
    else:
        folder = tool_with_template(scratch)
        if kind == "folder":
            (folder.path / "vostrel.bin").mkdir()
        else:
            folder.write("vostrel.bin", b"")
    before = folder.files()
    out = folder.run("game.sms", stdin=b"game.dol\n", user=user)
    assert (out.status, out.lines) == (1, [BANNER, NO_TEMPLATE])
    assert folder.files() == before


@pytest.mark.parametrize("spelling", [
    "plain", "dot-slash",
    pytest.param("link", marks=needs_symlinks),
    # The same file to Windows, which ignores case.
    pytest.param("capitals", marks=windows_only),
])
def test_the_program_itself_is_refused(scratch, spelling):
    command = program_in(scratch.path)
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("game.sms", ROM)
    name = Path(command[-1]).name  # vostrel.exe on Windows
    typed = {"plain": name, "dot-slash": "./" + name, "link": "link.dol",
             "capitals": name.upper()}[spelling]
    if spelling == "link":
        (scratch.path / "link.dol").symlink_to(name)
    scratch.assert_refused(PROGRAM_REFUSED, "game.sms", stdin=typed.encode() + b"\n",
                           command=command)


# ---- Folders and memory that refuse what the tool needs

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


def sanitized(program):
    if shutil.which("ldd") is None:
        return False
    ldd = subprocess.run(["ldd", program], capture_output=True, text=True)
    return "libasan" in ldd.stdout


def run_with_memory(folder, limit_kib):
    """The tool run in `folder` with `limit_kib` of address space: its status
    and stdout, or None when it could not even start."""
    def limit():
        import resource

        resource.setrlimit(resource.RLIMIT_AS, (limit_kib << 10, limit_kib << 10))

    proc = subprocess.run([*COMMAND, "game.sms"], cwd=folder.path, input=b"game.dol\n",
                          capture_output=True, preexec_fn=limit, timeout=60)
    if not proc.stdout.startswith(BANNER.encode()):
        return None  # the loader or the C runtime ran out first
    assert proc.stderr == b""
    return proc.returncode, decode_lines(proc.stdout)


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
        with open(game.path / "vostrel.bin", "wb") as f:
            f.write(header(0))
            f.truncate(40 << 20)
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


# ---- Standard input shared with what comes after

@needs_posix
@pytest.mark.parametrize("feed", ['printf "a.dol\\nb.dol\\n" | { %s; }', "{ %s; } < names.txt"],
                         ids=["pipe", "file"])
def test_each_run_takes_only_its_own_line_of_a_shared_input(scratch, feed):
    other = bytes((i * 13 + 5) & 0xFF for i in range(30000))
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("x.sms", ROM)
    scratch.write("y.sms", other)
    scratch.write("names.txt", b"a.dol\nb.dol\n")
    script = feed % '"$@" x.sms; first=$?; "$@" y.sms; exit $((first + $?))'
    out = scratch.run(command=["sh", "-c", script, "sh", *COMMAND])
    assert (out.status, out.lines) == (
        0, [BANNER, PROMPT, "a.dol" + CREATED, BANNER, PROMPT, "b.dol" + CREATED])
    assert scratch.files() == {"vostrel.bin": TEMPLATE, "x.sms": ROM, "y.sms": other,
                               "names.txt": b"a.dol\nb.dol\n", "a.dol": dol_for(ROM),
                               "b.dol": dol_for(other)}
