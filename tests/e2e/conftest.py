"""Harness for running the real vostrel executable in a scratch folder.

Settings come from the environment, so the same suite runs any build:
  VOSTREL_COMMAND  command line that starts the tool, e.g. "'/x/vostrel'"
                   or "wine '/x/vostrel.exe'" (shell-style quoting)
  VOSTREL_TARGET   "posix" or "windows": the platform the tool is built for
"""

import contextlib
import os
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

COMMAND = shlex.split(os.environ.get("VOSTREL_COMMAND", "vostrel"))
TARGET = os.environ.get("VOSTREL_TARGET", "posix")
WINDOWS = TARGET == "windows"
EOL = "\r\n" if WINDOWS else "\n"

BANNER = "Vostrel for Gamecube DOL creator"
NO_ARGUMENT = "No arguments provided. Please pass the filename of a MasterSystem/GameGear ROM."
ROM_UNREADABLE = "The ROM file could not be read. The DOL can not be created."
NO_TEMPLATE = "Run this from the command prompt!"
PROMPT = "Enter a filename for the output DOL: (Example: vostrel.dol)"
NO_NAME = "No filename was entered. The DOL can not be created."
NAME_TOO_LONG = "The filename is too long (63 characters at most). The DOL can not be created."
OUTPUT_IS_INPUT = "The output file can not be the ROM or the data file. The DOL can not be created."
WRITE_FAILED = "The output file could not be written. The DOL can not be created."
DATA_ERROR = "There was an error in the data file. The DOL can not be created."
INTERRUPTED = "Interrupted. The DOL can not be created."
ROM_TRUNCATED = "Warning: only the first 4194304 bytes of the ROM were used."
ROM_EMPTY = "Warning: the ROM is empty, so the DOL carries no game."
NAME_INVALID = "The filename is not valid. The DOL can not be created."
NAME_TOO_LONG_HERE = "The filename is too long for the file system. The DOL can not be created."
CREATED = " has been created successfully."
# After "The ROM NAME" or "The template NAME".
CHANGED = " changed while it was read. The DOL can not be created."
# After the name of a FIFO, a device or a socket where a file is needed.
NOT_REGULAR = " is not a regular file. The DOL can not be created."
ROM_IS_STANDARD_INPUT = ("The ROM is standard input, where the DOL's name is typed. "
                         "Name the DOL with -o FILE.")
TEMPLATE_IS_STANDARD_INPUT = ("The template is standard input, where the DOL's name is typed. "
                              "Name the DOL with -o FILE.")
WRITTEN_TO_STANDARD_OUTPUT = "The DOL has been written to standard output."
ARCHIVE_NO_ROM = ("The archive holds no single ROM (.sms, .gg or .sg). Unpack it and use the "
                  "ROM you want. The DOL can not be created.")
ARCHIVE_UNSUPPORTED = ("The archive uses a form this program can not read. Unpack it and use the "
                       "ROM inside. The DOL can not be created.")
ARCHIVE_DAMAGED = "The archive is damaged. The DOL can not be created."
ROM_IN_7Z_OR_RAR = ("The ROM is in a 7z or RAR archive, which this program can not read. Unpack "
                    "it and use the ROM inside. The DOL can not be created.")
APPLE_DOUBLE = "The file is macOS metadata (AppleDouble), not a ROM. The DOL can not be created."
FOLDER_FAILED = "The output folder can not be created. The DOL can not be created."
PROGRAM_REFUSED = "The output file can not be this program. The DOL can not be created."
NO_MEMORY = "Not enough memory. The DOL can not be created."
# After the last line, in a console window of the tool's own (Windows).
PRESS_ENTER = "Press Enter to close this window."
# The first lines of --help: one form of the command line each.
USAGE = [
    "Usage: vostrel [-n] [--dry-run|--read-back] ROM",
    "       vostrel [-n] [--dry-run|--read-back] -o FILE ROM",
    "       vostrel [-n] [--dry-run|--read-back] -d DIR ROM...",
    "       vostrel --verify -o FILE ROM",
    "       vostrel --verify -d DIR ROM...",
]
# Ends every usage error.
HELP = " Run vostrel --help for the options."
ONE_ROM_FOR_OUTPUT = "-o takes one ROM; -d DIR takes several." + HELP
BOTH_OUTPUTS = "-o and -d can not be used together." + HELP


def template_unreadable(template):
    """The line for a template that was named, or found, but can not be used."""
    return f"The template {template} could not be read. The DOL can not be created."


def looked_for(*folders):
    """The line that lists the folders where no template was found."""
    return f"vostrel.bin was looked for in: {', '.join(folders)}. Name a template with -t FILE."


def reason(text):
    """The line that follows a failure the system caused: its message for
    the error, glibc's strerror on Linux, FormatMessageW (wine's) on Windows."""
    return f"Reason: {text}."


NOT_FOUND = reason("File not found" if WINDOWS else "No such file or directory")
# A file named in a folder that is not there.
PATH_NOT_FOUND = reason("Path not found" if WINDOWS else "No such file or directory")
# A folder opened as a file: Windows refuses the open, Linux the first read.
IS_A_FOLDER = reason("Access denied" if WINDOWS else "Is a directory")
# A path through a regular file, as if it were a folder.
UNDER_A_FILE = reason("Path not found" if WINDOWS else "Not a directory")
PERMISSION_DENIED = reason("Permission denied")
# A file the user may not write: its read-only attribute on Windows, its
# permission bits on Linux.
NOT_WRITABLE = reason("Access denied" if WINDOWS else "Permission denied")
FILE_TOO_LARGE = reason("File too large")


def unknown_option(option):
    return f"Unknown option: {option}." + HELP


def value_missing(option):
    return f"The option {option} needs a value." + HELP


def given_twice(option):
    return f"{option} is given twice." + HELP


def written_earlier(dol):
    """The line for a ROM whose DOL, `dol`, an earlier ROM of the run wrote."""
    return f"Another ROM of this run was written to {dol}. The DOL can not be created."


def summary(created, given, *clauses):
    """The last line of a run with several ROMs: `given` counts the ROMs,
    and each of `clauses` says what else there is to say."""
    return f"{created} of {given} DOLs were created" + "".join(", " + c for c in clauses) + "."


def counted(count, one, many):
    """A clause of the summary: `count`, then what is said of one or many."""
    return f"{count} {one if count == 1 else many}"


def replacing(count):
    return counted(count, "of them replacing a file that was there",
                   "of them replacing files that were there")


def not_roms(count):
    return counted(count, "file was not a ROM", "files were not ROMs")


def folders(count):
    return counted(count, "folder was not a ROM", "folders were not ROMs")


def archives_without_rom(count):
    return counted(count, "archive held no ROM this program can read",
                   "archives held no ROM this program can read")


FROM_A_BROKEN_TEMPLATE = "from a template that is not a GameCube DOL"


def not_a_rom(name, what="holds text"):
    """The line that refuses, under -d, a file given as a ROM that is none."""
    return f"{name} {what}, not a ROM. The DOL can not be created."


def not_a_rom_warning(name, what="holds text"):
    """The warning for a file given alone as a ROM that is none."""
    return f"Warning: {name} {what}, not a ROM, so the DOL carries no game."


# The separator the tool puts between an output folder and a DOL's name.
SEP = "\\" if WINDOWS else "/"

ROM_AREA_MIN = 524288
ROM_AREA_MAX = 4194304

# Cases that cannot run against the Windows build, each with its reason.
needs_fsize_limit = pytest.mark.skipif(WINDOWS, reason="Windows has no file-size limit (RLIMIT_FSIZE)")
needs_symlinks = pytest.mark.skipif(
    WINDOWS, reason="POSIX symbolic links and FIFOs; wine shows them to Windows programs as files")
needs_signals = pytest.mark.skipif(
    WINDOWS, reason="POSIX signals; a Ctrl-C cannot be sent to a program under wine from here")
needs_fd_paths = pytest.mark.skipif(WINDOWS, reason="/dev/fd paths for piped ROMs are POSIX")
windows_only = pytest.mark.skipif(not WINDOWS, reason="Windows file-name rules")
needs_posix_names = pytest.mark.skipif(
    WINDOWS, reason="a Windows name holds no C0 control, no backslash and only UTF-16 text")
needs_posix = pytest.mark.skipif(WINDOWS, reason="POSIX permissions, preloading and signals")
needs_root = pytest.mark.skipif(WINDOWS or os.geteuid() != 0,
                                reason="needs root, to own files as another user")
needs_hold_open = pytest.mark.skipif("VOSTREL_HOLD_OPEN" not in os.environ,
                                     reason="needs the hold_open helper (Windows build)")


def needs_helper(variable):
    """Skips a case without the preloaded helper whose path is in `variable`
    (VOSTREL_ and the helper's name in capitals)."""
    name = variable.removeprefix("VOSTREL_").lower()
    return pytest.mark.skipif(variable not in os.environ,
                              reason=f"needs the {name} helper and a dynamic build "
                                     "(POSIX; the asan preset has both)")


def preloading(variable, **more):
    """The environment that preloads the helper whose path is in `variable`."""
    # The sanitizer build wants its runtime first; the helpers wrap a few calls only.
    return {"LD_PRELOAD": os.environ[variable], "ASAN_OPTIONS": "verify_asan_link_order=0",
            **more}


# A user who owns nothing here.
NOBODY = 65534


def header(n):
    return (n & 0xFFFFFFFF).to_bytes(4, "big")


def expected_dol(prefix, rom, suffix):
    area = rom[:ROM_AREA_MAX]
    return prefix + area + b"\xff" * max(0, ROM_AREA_MIN - len(area)) + suffix


# Where a GameCube program's code is loaded, and its entry point.
CODE = 0x80003100


def dol_header(sections=(), entry=CODE, bss=(0, 0)):
    """A GameCube DOL header (256 bytes, big-endian) for `sections`, each
    (kind "text" or "data", number, file offset, load address, size)."""
    fields = bytearray(0x100)

    def put(at, value):
        fields[at:at + 4] = value.to_bytes(4, "big")

    for kind, number, offset, address, size in sections:
        slot = number + (0 if kind == "text" else 7)
        put(4 * slot, offset)
        put(0x48 + 4 * slot, address)
        put(0x90 + 4 * slot, size)
    put(0xD8, bss[0])
    put(0xDC, bss[1])
    put(0xE0, entry)
    return bytes(fields)


def split_dol(prefix_body, suffix, sections=None, **header_fields):
    """A template: the prefix length, a DOL header, `prefix_body` and
    `suffix`. Without `sections`, one text section holds the body."""
    if sections is None:
        sections = [("text", 0, 0x100, CODE, len(prefix_body))]
    prefix = dol_header(sections, **header_fields) + prefix_body
    return header(len(prefix)) + prefix + suffix


# PowerPC code: seven no-ops and a branch to itself.
CODE_BYTES = bytes.fromhex("60000000") * 7 + bytes.fromhex("48000000")


def sparse_template(path, size, prefix=None):
    """A split DOL at `path` of `size` bytes, mostly a hole: its header and
    its code, then zeros, the prefix `prefix` bytes long (by default only
    the header and the code), so that a large DOL is read in no time."""
    start = split_dol(CODE_BYTES, b"")
    if prefix is not None:
        start = header(prefix) + start[4:]
    with open(path, "wb") as f:
        f.write(start)
        f.truncate(size)


# Bytes that text-mode I/O would mangle, in both inputs.
TRICKY = bytes([0x0D, 0x0A, 0x1A, 0x00, 0x0A, 0x1A, 0x0D, 0xFF, 0x00])
# The standard template is a split DOL whose one text section lies before
# the ROM area, so that no ROM makes its header point anywhere wrong.
PREFIX_BODY = b"DOL" + TRICKY + bytes(range(256))
PREFIX = dol_header([("text", 0, 0x100, CODE, len(PREFIX_BODY))]) + PREFIX_BODY
SUFFIX = TRICKY + b"suffix" + bytes(range(255, -1, -1))
TEMPLATE = header(len(PREFIX)) + PREFIX + SUFFIX
ROM = TRICKY + bytes((i * 7) & 0xFF for i in range(40000)) + TRICKY
DOL = expected_dol(PREFIX, ROM, SUFFIX)
# What a file already under the output name holds, to show it survives.
OLD = b"an old file that must survive\n"


def dol_of_template(template, rom):
    """The DOL that `template` and `rom` make: its prefix, the ROM area, its
    suffix."""
    prefix = max(0, int.from_bytes(template[:4], "big", signed=True))
    return expected_dol(template[4:4 + prefix], rom, template[4 + prefix:])


def dol_for(rom):
    """The DOL that the standard template makes from `rom`."""
    return expected_dol(PREFIX, rom, SUFFIX)


def numbered_rom(i):
    """A ROM of its own for each place, so that a mix-up shows."""
    return i.to_bytes(2, "big") * 4 + ROM


def numbered_roms(folder, count, rom):
    """roms/gNN.sms in `folder` for NN below `count`, with `rom(i)` their
    bytes: the arguments, and the names of their DOLs."""
    (folder.path / "roms").mkdir(exist_ok=True)
    arguments = []
    for i in range(count):
        folder.write(f"roms/g{i:02}.sms", rom(i))
        arguments.append(f"roms/g{i:02}.sms")
    return arguments, [f"g{i:02}.dol" for i in range(count)]


def tree(root):
    """Every entry under the folder `root`, and `root` itself, by name: its
    kind, size and modification time, which a run that writes nothing
    leaves as they were (a temporary file made and removed leaves its
    folder's time changed), and a file's bytes unless it is gigabytes of
    hole."""
    found = {}
    for path in [root, *root.rglob("*")]:
        st = path.lstat()
        data = path.read_bytes() if stat.S_ISREG(st.st_mode) and st.st_size < 64 << 20 else None
        found[path.relative_to(root).as_posix()] = (
            stat.S_IFMT(st.st_mode), st.st_size, st.st_mtime_ns, data)
    return found


def dols_in(folder):
    """What `folder`'s dols/ holds, by name."""
    return {name.removeprefix("dols/"): data for name, data in folder.files().items()
            if name.startswith("dols/")}


def wait_for_temporary(folder, name, timeout=30):
    """The temporary file of a run writing `name` in `folder`, once it is there."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        # The folder itself may be the tool's to make.
        for entry in folder.iterdir() if folder.is_dir() else ():
            if entry.name.startswith(name + ".vostrel-") and entry.name.endswith(".tmp"):
                return entry
        time.sleep(0.01)
    raise AssertionError("no temporary file appeared")


def check_the_longest_names(game, over, rom_extension):
    """Runs -o with the longest DOL name a folder holds (255 units) and with
    `over`, a longer one, and -d with two ROMs of `rom_extension` (one unit
    shorter than ".dol") whose DOLs' names are 256 and 255 units: the long
    ones are refused before anything is written, the others made."""
    longest = "a" * 251 + ".dol"
    out = game.run("-o", over, "game.sms")
    assert (out.status, out.lines) == (1, [BANNER, NAME_TOO_LONG_HERE])
    out = game.run("-o", longest, "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, longest + CREATED])
    too_long, fits = "c" * 252 + rom_extension, "d" * 251 + rom_extension
    game.write(too_long, b"\x00over")
    game.write(fits, b"\x00longest")
    out = game.run("-d", "dols", too_long, fits)
    assert (out.status, out.lines) == (1, [
        BANNER,
        too_long + ": " + NAME_TOO_LONG_HERE,
        "dols" + SEP + "d" * 251 + ".dol" + CREATED,
        summary(1, 2),
    ])
    assert game.files() == {
        "vostrel.bin": TEMPLATE, "game.sms": ROM, longest: DOL, too_long: b"\x00over",
        fits: b"\x00longest", "dols": "dir", "dols/" + "d" * 251 + ".dol": dol_for(b"\x00longest")}


def stopped_state(pid):
    """The state letter of process `pid` (T once it has stopped itself)."""
    with open(f"/proc/{pid}/stat", "rb") as f:
        return f.read().rsplit(b")", 1)[1].split()[0].decode()


needs_pause_reads = needs_helper("VOSTREL_PAUSE_READS")


class RomPipe:
    """A ROM fed through a pipe, as `vostrel <(unzip -p games.zip game.sms)`
    does: the tool sees /dev/fd/N. Bytes go in only when asked for, so a
    test can hold the tool in the middle of its copy."""

    def __init__(self):
        self.read_end, self.write_end = os.pipe()
        self.path = f"/dev/fd/{self.read_end}"

    def started(self):
        os.close(self.read_end)

    def hold_mid_copy(self, folder, *args, dol, stdin=b"", preexec_fn=None):
        """Starts the tool in `folder` with `args` (this pipe's path among
        them), feeds it `stdin` and the ROM's first 1000 bytes, and returns
        the process once it waits for the rest, the temporary file of `dol`
        (a path in `folder`) made."""
        proc = folder.start(*args, pass_fds=(self.read_end,), preexec_fn=preexec_fn)
        self.started()
        self.feed(ROM[:1000]).join(5)
        proc.stdin.write(stdin)
        proc.stdin.close()
        proc.stdin = None  # already fed; communicate() must not touch it
        target = folder.path / dol
        wait_for_temporary(target.parent, target.name)
        time.sleep(0.2)  # let it block on the pipe
        return proc

    def feed(self, data):
        def run():
            try:
                os.write(self.write_end, data) if len(data) < 4096 else self._write_all(data)
            except BrokenPipeError:
                pass

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread

    def _write_all(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.write_end, view) :]

    def offer(self, size):
        """Offers `size` zero bytes in the background, for as long as the
        tool takes them, then closes this end. Returns the thread and a
        one-item list: how many bytes the pipe took, final once the thread
        ends. That is what the tool read, and at most the pipe's capacity
        more."""
        taken = [0]

        def run():
            block = memoryview(bytes(1 << 16))
            try:
                while taken[0] < size:
                    taken[0] += os.write(self.write_end, block[: size - taken[0]])
            except BrokenPipeError:
                pass  # the tool's end is closed: it read no further
            finally:
                self.close()

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread, taken

    def capacity(self):
        """How many bytes the pipe holds that no one has read yet, at most."""
        import fcntl

        return fcntl.fcntl(self.write_end, fcntl.F_GETPIPE_SZ)

    def close(self):
        os.close(self.write_end)


def readme_block(label):
    """The indented block that follows the line `label` in the README."""
    lines = (Path(__file__).parents[2] / "README.md").read_text(encoding="utf-8").splitlines()
    start = lines.index(label) + 2
    block = []
    for line in lines[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block).strip() + "\n"


def shown(path):
    """An absolute path as the tool prints it: the system's own spelling,
    which under wine is the Z: drive's."""
    real = os.path.realpath(path)
    return "Z:" + real.replace("/", "\\") if WINDOWS else real


# What every run gets for the data folders where the template is looked
# for, so that a template the machine keeps in its own changes nothing here.
# Neither exists; the tests of the places set their own.
DATA_HOME = "/nonexistent/vostrel-e2e/data-home"
DATA_DIRS = "/nonexistent/vostrel-e2e/data-dirs"


def environment(more=None):
    """The environment of a run: the suite's, with those data folders and no
    VOSTREL_TEMPLATE, and then `more`, where None unsets a variable."""
    env = {name: value for name, value in os.environ.items() if name != "VOSTREL_TEMPLATE"}
    env.update({"XDG_DATA_HOME": DATA_HOME, "XDG_DATA_DIRS": DATA_DIRS, **(more or {})})
    return {name: value for name, value in env.items() if value is not None}


def not_found(folder, command=None, dialogue=True):
    """The lines after the banner of a run in `folder` (a path) with the
    harness's environment that finds no template: the folders it was
    looked for in are the current one, the two data folders, the program's
    install prefix and the program's own (only the first and the last on
    Windows). The dialogue says first where it should be run from."""
    program = Path(os.path.realpath((command or COMMAND)[-1])).parent
    if WINDOWS:
        folders = [shown(folder), shown(program)]
    else:
        folders = [shown(folder), f"{DATA_HOME}/vostrel", f"{DATA_DIRS}/vostrel",
                   shown(program.parent / "share" / "vostrel"), shown(program)]
    return [NO_TEMPLATE, looked_for(*folders)] if dialogue else [looked_for(*folders)]


def run_readme_sh_loop(folder, tools):
    """Runs the README's sh loop in `folder`, with the program found on the
    PATH through a link in `tools`, a folder to make."""
    tools.mkdir()
    (tools / "vostrel").symlink_to(COMMAND[-1])
    return subprocess.run(["sh", "-e", "-c", readme_block("sh:")], cwd=folder,
                          capture_output=True, timeout=300,
                          env={**os.environ, "PATH": f"{tools}:{os.environ['PATH']}"})


def program_in(folder):
    """A copy of the program in `folder`, and the command that runs it."""
    folder.mkdir(exist_ok=True)
    copy = folder / Path(COMMAND[-1]).name
    shutil.copy2(COMMAND[-1], copy)
    return [*COMMAND[:-1], str(copy)]


@dataclass
class Outcome:
    status: int
    lines: list
    stdout: bytes = field(repr=False)


def decode_lines(stdout):
    # Names on POSIX are bytes; the success line must give them back exactly.
    text = stdout.decode("utf-8", "surrogateescape")
    assert text.endswith(EOL), f"last line not ended by {EOL!r}: {text!r}"
    if not WINDOWS:
        assert "\r" not in text
    else:
        assert "\n" not in text.replace("\r\n", "")
    return text[: -len(EOL)].split(EOL)


class Scratch:
    """A folder to run the tool in, with helpers to fill and inspect it."""

    def __init__(self, path: Path, command=None):
        self.path = path
        # The command line that runs the tool here, when not COMMAND.
        self.command = command

    def write(self, name, data):
        target = self.path / name
        target.write_bytes(data)
        return target

    def files(self):
        """Every entry in the folder, by name: bytes for files, a marker otherwise."""
        found = {}
        for entry in self.path.rglob("*"):
            name = entry.relative_to(self.path).as_posix()
            if entry.is_symlink():
                found[name] = ("link", os.readlink(entry))
            elif entry.is_dir():
                found[name] = "dir"
            elif entry.is_file():
                found[name] = entry.read_bytes()
            else:
                found[name] = "special"
        return found

    def run(self, *args, stdin=b"", fsize_limit=None, timeout=120, env=None, user=None,
            command=None):
        """Runs the tool with `args`, feeding `stdin` (bytes, or None for a
        closed standard input). `env` adds to the environment (see
        environment()); `user` is a uid to run as (POSIX, needs root);
        `command` replaces COMMAND."""
        command_line = command or self.command or COMMAND

        def limit():
            # SIGXFSZ ignored: a write past the limit then fails instead of
            # killing the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            if fsize_limit is not None:
                import resource

                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize_limit, fsize_limit))
            if user is not None:
                os.setgroups([])
                os.setgid(user)
                os.setuid(user)

        kwargs = {}
        if stdin is None:
            kwargs["pass_fds"] = ()
            command = ["sh", "-c", 'exec "$@" <&-', "sh", *command_line, *args]
        else:
            command = [*command_line, *args]
        proc = subprocess.run(
            command,
            cwd=self.path,
            input=stdin if stdin is not None else None,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=timeout,
            preexec_fn=None if WINDOWS else limit,
            env=environment(env),
            **kwargs,
        )
        assert proc.stderr == b"", f"unexpected standard error: {proc.stderr!r}"
        assert proc.stdout, f"no output at all, status {proc.returncode}"
        return Outcome(proc.returncode, decode_lines(proc.stdout), proc.stdout)


    def assert_refused(self, line, *args, reason=None, **run_options):
        """Runs the tool and checks that it ends after the prompt with
        `line`, and the `reason` line when given, and status 1, leaving the
        folder exactly as it was."""
        before = self.files()
        out = self.run(*args, **run_options)
        assert (out.status, out.lines) == (1, [BANNER, PROMPT, line, *([reason] if reason else [])])
        assert self.files() == before

    def start(self, *args, pass_fds=(), preexec_fn=None, env=None):
        """Starts the tool with pipes on all three standard handles;
        `preexec_fn` runs in the child before the tool (POSIX); `env` adds
        to the environment."""
        return subprocess.Popen(
            [*COMMAND, *args],
            cwd=self.path,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            pass_fds=pass_fds,
            preexec_fn=preexec_fn,
            env=environment(env),
        )

    def start_paused(self, *args, at, stdin=b""):
        """Starts the tool with `args` and the pause_reads helper, feeds it
        `stdin`, and returns the process once it has stopped itself before
        the read that `at` ("NAME:N") names. SIGCONT lets it go on."""
        proc = self.start(*args, env=preloading("VOSTREL_PAUSE_READS", VOSTREL_PAUSE_AT=at))
        proc.stdin.write(stdin)
        proc.stdin.close()
        proc.stdin = None  # already fed; communicate() must not touch it
        deadline = time.monotonic() + 30
        while stopped_state(proc.pid) != "T":
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                raise AssertionError(f"the tool did not reach read {at}: {proc.communicate()}")
            time.sleep(0.01)
        return proc


@pytest.fixture
def scratch(tmp_path):
    return Scratch(tmp_path)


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


@pytest.fixture
def game(scratch):
    """A scratch folder holding the standard template and a ROM, game.sms."""
    scratch.write("vostrel.bin", TEMPLATE)
    scratch.write("game.sms", ROM)
    return scratch


# ---- Cards: images mounted through FUSE, as Linux often mounts a card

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


def card_tools(kind):
    """The tools that make and mount a card of `kind`; skips the case
    where they can not be had."""
    if os.geteuid() != 0:
        pytest.skip("needs root, to mount a card image")
    make, driver = CARDS[kind]
    missing = [tool for tool in (make, driver, "losetup") if find(tool) is None]
    if missing or not Path("/dev/fuse").exists():
        pytest.skip(f"needs {', '.join(missing) or '/dev/fuse'}")
    return find(make), find(driver)


def blank_card(kind, folder):
    """An image of a card of `kind` with an empty file system, in `folder`."""
    make, _ = card_tools(kind)
    image = folder / "card.img"
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    made = run_quietly(make, str(image))
    assert made.returncode == 0, made.stderr
    return image


def let_go(source):
    """Waits until no process holds `source` open: a FUSE driver may still
    write its last changes to the card after the unmount has returned."""
    target = os.path.realpath(source)
    deadline = time.monotonic() + 60
    while True:
        holders = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            with contextlib.suppress(OSError):
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    with contextlib.suppress(OSError):
                        if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                            holders.append(pid)
        if not holders:
            return
        assert time.monotonic() < deadline, f"{source} is still held open by {holders}"
        time.sleep(0.01)


@contextlib.contextmanager
def mounted(kind, image, mount_point, read_only=False):
    """The card `image` mounted on `mount_point`, as a folder to run the
    tool in."""
    _, driver = card_tools(kind)
    mount_point.mkdir(exist_ok=True)
    source = image
    device = None
    if kind == "exfat":
        # exfat-fuse takes block devices only.
        losetup = run_quietly(find("losetup"), "--find", "--show", str(image))
        if losetup.returncode != 0:
            pytest.skip(f"no loop device here: {losetup.stderr.strip()}")
        device = source = losetup.stdout.strip()
        mounting = run_quietly(driver, *(["-o", "ro"] if read_only else []), device,
                               str(mount_point))
    else:
        mounting = run_quietly(driver, "-o", "ro" if read_only else "rw+", str(image),
                               str(mount_point))
    try:
        if mounting.returncode != 0:
            pytest.skip(f"can not mount the card here: {mounting.stderr.strip()}")
        yield Scratch(mount_point)
    finally:
        run_quietly("umount", str(mount_point))
        let_go(source)
        if device:
            run_quietly(find("losetup"), "-d", device)


@contextlib.contextmanager
def wrapping_card(tmp_path, claimed, real, keep):
    """A counterfeit card, with a FAT file system, mounted in `tmp_path` as
    a folder to run the tool in. It claims `claimed` bytes but stores only
    `real`: a write past that wraps onto the bytes from `keep` on, so that a
    later file overwrites an earlier one's data while the tables before
    `keep` stay sound. Its image is the folder's `image`. The wrap shows in
    a read that reaches the card, not in one the page cache answers: one
    through a descriptor open since the write, whose pages were not dropped
    (fusefat drops a file's pages whenever it is opened)."""
    if WINDOWS:
        pytest.skip("a FUSE file system, mounted by the Linux suite")
    model = os.environ.get("VOSTREL_WRAPPING_CARD")
    if not model:
        pytest.skip("needs the wrapping_card helper (built where libfuse 2 is installed)")
    make, _ = card_tools("fat")
    backing = tmp_path / "wrapping-card.bin"
    backing.touch()
    controller = tmp_path / "controller"
    controller.mkdir()
    image = controller / "card.img"
    # In the foreground, so that its end is ours to wait for; direct I/O,
    # so that the kernel caches nothing of card.img and every read of it
    # comes from the model.
    log = tmp_path / "wrapping-card.log"
    with open(log, "wb") as errors:
        proc = subprocess.Popen(
            [model, str(backing), str(controller), str(claimed), str(real), str(keep), "-f",
             "-o", "direct_io"], stdout=subprocess.DEVNULL, stderr=errors)
    try:
        deadline = time.monotonic() + 30
        while not image.exists():
            if proc.poll() is not None:
                said = log.read_text(errors="replace").strip()
                # libfuse's own complaints are the machine's; any other is the model's.
                if said.startswith("fuse:"):
                    pytest.skip(f"can not mount the card's model here: {said}")
                raise AssertionError(f"the card's model ended with {proc.returncode}: {said}")
            assert time.monotonic() < deadline, "the card's model did not mount"
            time.sleep(0.01)
        made = run_quietly(make, str(image))
        assert made.returncode == 0, made.stderr
        with mounted("fat", image, tmp_path / "card") as folder:
            folder.image = image
            yield folder
    finally:
        run_quietly("umount", str(controller))
        try:
            proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
