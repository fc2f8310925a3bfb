"""Options where people type them: anywhere among the ROMs, combined as
getopt combines them, each at most once, -n keeping what is there, -o -
into a pipe, and help and version as plain text."""

import os
import subprocess
from pathlib import Path

import pytest

from conftest import (
    BANNER, BOTH_OUTPUTS, COMMAND, CREATED, DOL, OLD, ONE_ROM_FOR_OUTPUT, OUTPUT_IS_INPUT, PROMPT,
    ROM, SEP, TEMPLATE, WINDOWS, WRITE_FAILED, RomPipe, Scratch, decode_lines, dol_for,
    dol_of_template, given_twice, needs_fd_paths, needs_posix, needs_signals, reason, split_dol,
    summary, unknown_option, value_missing, written_earlier, WRITTEN_TO_STANDARD_OUTPUT,
)

KEPT = " exists and was kept."
TO_TERMINAL = ("The DOL would be written to the terminal. Redirect standard output, or name a "
               "file with -o FILE.")


def only_first(rom):
    return f"Warning: only the first ROM, {rom}, is used. Use -d DIR to convert them all."


def kept_summary(created, given, kept):
    return f"{created} of {given} DOLs were created, {kept} existed and were kept."


# ---- where options stand


def test_a_rom_named_like_an_option_is_refused_unless_after_a_double_dash(game):
    game.write("-x.sms", ROM)
    before = game.files()
    out = game.run("-d", "dols", "game.sms", "-x.sms")
    assert (out.status, out.lines) == (1, [BANNER, unknown_option("-x.sms")])
    assert game.files() == before

    out = game.run("-d", "dols", "--", "game.sms", "-x.sms")
    assert (out.status, out.lines) == (0, [
        BANNER, f"dols{SEP}game.dol{CREATED}", f"dols{SEP}-x.dol{CREATED}", summary(2, 2)])
    assert game.files()["dols/-x.dol"] == DOL


def test_an_output_given_last_takes_one_rom(game):
    # Once dropped without a word, and the name read from standard input.
    before = game.files()
    out = game.run("game.sms", "nosuch.sms", "-o", "late.dol", stdin=b"x.dol\n")
    assert (out.status, out.lines) == (1, [BANNER, ONE_ROM_FOR_OUTPUT])
    assert game.files() == before


def test_the_dialogue_warns_that_it_converts_only_the_first_rom(game):
    game.write("other.gg", b"\x00other")
    out = game.run("game.sms", "other.gg", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [
        BANNER, only_first("game.sms"), PROMPT, "game.dol" + CREATED])
    assert game.files()["game.dol"] == DOL
    assert "other.dol" not in game.files()


# ---- each option once, and combined


@pytest.mark.parametrize("forged, line", [
    ("--output-dir=..", given_twice("--output-dir")),
    ("--template=b.sms", given_twice("--template")),
])
def test_a_globbed_file_that_spells_a_given_option_is_refused(scratch, forged, line):
    # `cd roms; : > ./--output-dir=..; vostrel -d ../out *` once wrote the
    # DOLs into the parent folder, and a file named --template=b.sms
    # swapped the template, without a word.
    scratch.write("vostrel.bin", TEMPLATE)
    roms = scratch.path / "roms"
    roms.mkdir()
    for name in ("a.sms", "b.sms"):
        (roms / name).write_bytes(ROM)
    (roms / forged).write_bytes(b"")
    before = scratch.files()
    globbed = sorted(os.listdir(roms))  # as sh's * gives them in the C locale
    out = Scratch(roms).run("-t", f"..{SEP}vostrel.bin", "-d", f"..{SEP}out", *globbed)
    assert (out.status, out.lines) == (1, [BANNER, line])
    assert scratch.files() == before


@pytest.mark.parametrize("args, line", [
    (["-o", "a.dol", "game.sms", "--output=b.dol"], given_twice("--output")),
    (["-o", "game.dol", "-o", "game.dol", "game.sms"], given_twice("-o")),
    (["--output-dir", "dols", "-nddols", "game.sms"], given_twice("-d")),
    (["-t", "vostrel.bin", "game.sms", "--template", "vostrel.bin"], given_twice("--template")),
])
def test_an_option_given_twice_is_refused(game, args, line):
    before = game.files()
    out = game.run(*args, stdin=b"x.dol\n")
    assert (out.status, out.lines) == (1, [BANNER, line])
    assert game.files() == before


OTHER_TEMPLATE = split_dol(b"other" + bytes(range(64)), b"other suffix")


@pytest.mark.parametrize("args", [
    ["-nd", "dols", "game.sms", "b.gg"],
    ["game.sms", "-nddols", "b.gg"],
    ["-nt", "other.bin", "-d", "dols", "game.sms", "b.gg"],
])
def test_combined_short_options_in_a_collection(game, args):
    game.write("other.bin", OTHER_TEMPLATE)
    game.write("b.gg", b"\x00second")
    (game.path / "dols").mkdir()
    game.write("dols/game.dol", OLD)
    before = game.files()
    out = game.run(*args)
    assert (out.status, out.lines) == (0, [
        BANNER, f"dols{SEP}game.dol{KEPT}", f"dols{SEP}b.dol{CREATED}", kept_summary(1, 2, 1)])
    template = OTHER_TEMPLATE if "-nt" in args else TEMPLATE
    assert game.files() == {**before, "dols/b.dol": dol_of_template(template, b"\x00second")}


def test_combined_short_options_with_one_output(game):
    game.write("game.dol", OLD)
    game.write("other.bin", OTHER_TEMPLATE)
    before = game.files()
    out = game.run("-no", "game.dol", "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, "game.dol" + KEPT])
    assert game.files() == before

    out = game.run("-nt", "other.bin", "-onew.dol", "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, "new.dol" + CREATED])
    assert game.files() == {**before, "new.dol": dol_of_template(OTHER_TEMPLATE, ROM)}


# ---- -n


@pytest.mark.parametrize("mode", ["dialogue", "output"])
def test_no_clobber_keeps_an_existing_file(game, mode):
    game.write("game.dol", OLD)
    before = game.files()
    if mode == "dialogue":
        out = game.run("-n", "game.sms", stdin=b"game.dol\n")
        lines = [BANNER, PROMPT, "game.dol" + KEPT]
    else:
        out = game.run("game.sms", "--no-clobber", "-o", "game.dol")
        lines = [BANNER, "game.dol" + KEPT]
    assert (out.status, out.lines) == (0, lines)
    assert game.files() == before


def test_no_clobber_writes_what_is_missing(game):
    out = game.run("-n", "-o", "game.dol", "game.sms")
    assert (out.status, out.lines) == (0, [BANNER, "game.dol" + CREATED])
    assert game.files()["game.dol"] == DOL


def test_no_clobber_in_a_collection_counts_what_it_kept(game):
    game.write("b.gg", b"\x00second")
    (game.path / "dols").mkdir()
    game.write("dols/game.dol", OLD)
    (game.path / "dols" / "c.dol").mkdir()  # a folder is kept too
    game.write("c.sms", b"\x00third")
    out = game.run("-n", "-d", "dols", "game.sms", "b.gg", "c.sms")
    assert (out.status, out.lines) == (0, [
        BANNER, f"dols{SEP}game.dol{KEPT}", f"dols{SEP}b.dol{CREATED}", f"dols{SEP}c.dol{KEPT}",
        kept_summary(1, 3, 2)])
    files = game.files()
    assert (files["dols/game.dol"], files["dols/b.dol"], files["dols/c.dol"]) == (
        OLD, dol_for(b"\x00second"), "dir")


def test_no_clobber_still_refuses_a_dol_of_this_run(game):
    game.write("game.gg", b"\x00other")
    out = game.run("-n", "-d", "dols", "game.sms", "game.gg")
    assert (out.status, out.lines[-2:]) == (1, [
        f"game.gg: Another ROM of this run was written to dols{SEP}game.dol. "
        "The DOL can not be created.", summary(1, 2)])
    assert game.files()["dols/game.dol"] == DOL


def test_no_clobber_rerun_still_refuses_the_second_rom_of_a_dol(game):
    # A DOL kept for one ROM is that ROM's: once the rerun counted it as
    # kept for the second ROM too, and said every DOL was done.
    game.write("game.gg", b"\x00other")
    game.run("-d", "dols", "game.sms", "game.gg")
    before = game.files()
    out = game.run("-n", "-d", "dols", "game.sms", "game.gg")
    assert (out.status, out.lines) == (1, [
        BANNER, f"dols{SEP}game.dol{KEPT}", "game.gg: " + written_earlier(f"dols{SEP}game.dol"),
        kept_summary(0, 2, 1)])
    assert game.files() == before


@needs_fd_paths
@needs_signals
def test_no_clobber_keeps_a_file_made_while_the_dol_was_written(game):
    pipe = RomPipe()
    proc = pipe.hold_mid_copy(game, "-n", "-o", "late.dol", pipe.path, dol="late.dol")
    game.write("late.dol", OLD)
    pipe.feed(ROM[1000:]).join(5)
    pipe.close()
    stdout, stderr = proc.communicate(timeout=30)
    assert (proc.returncode, decode_lines(stdout), stderr) == (0, [BANNER, "late.dol" + KEPT],
                                                               b"")
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "late.dol": OLD}


# ---- -o - and the names of standard output


def run_to_pipe(folder, *args, stdout=subprocess.PIPE):
    return subprocess.run([*COMMAND, *args], cwd=folder.path, stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=120, check=False)


@pytest.mark.parametrize("name", [
    "-", pytest.param("/dev/stdout", marks=needs_posix),
    pytest.param("/dev/fd/1", marks=needs_posix), pytest.param("/proc/self/fd/1", marks=needs_posix)])
def test_standard_output_carries_the_dol_and_standard_error_the_lines(game, name):
    before = game.files()
    proc = run_to_pipe(game, "-o", name, "game.sms")
    assert proc.stdout == DOL
    assert (proc.returncode, decode_lines(proc.stderr)) == (0, [BANNER, WRITTEN_TO_STANDARD_OUTPUT])
    assert game.files() == before


# Wine's GetFileInformationByHandle fails on a standard handle it inherited
# from Linux, so there the file behind it can't be told.
@pytest.mark.skipif(WINDOWS, reason="wine can't identify an inherited standard output")
def test_standard_output_onto_the_rom_is_refused(game):
    with open(game.path / "game.sms", "ab") as rom:
        proc = run_to_pipe(game, "-o", "-", "game.sms", stdout=rom)
    assert (proc.returncode, decode_lines(proc.stderr)) == (1, [BANNER, OUTPUT_IS_INPUT])
    assert (game.path / "game.sms").read_bytes() == ROM


@needs_posix
def test_standard_output_on_a_terminal_is_refused(game):
    master, slave = os.openpty()
    try:
        proc = run_to_pipe(game, "-o", "-", "game.sms", stdout=slave)
        os.close(slave)
        slave = None
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    assert shown == b""
    assert (proc.returncode, decode_lines(proc.stderr)) == (1, [BANNER, TO_TERMINAL])


@needs_posix
@pytest.mark.parametrize("name", ["/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"])
def test_other_descriptors_are_not_replaced(game, name):
    # Once `-o /dev/stderr 2>>log.txt` replaced the log with the DOL.
    log = game.write("log.txt", OLD)
    with open(log, "ab") as appended:
        proc = subprocess.run([*COMMAND, "-o", name, "game.sms"], cwd=game.path,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=appended,
                              timeout=120, check=False)
    assert (proc.returncode, decode_lines(proc.stdout)) == (1, [BANNER, WRITE_FAILED])
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "log.txt": OLD}


@pytest.mark.parametrize("args, line", [
    (["-o", "-", "game.sms", "game.sms"], ONE_ROM_FOR_OUTPUT),
    (["-o", "-", "game.sms", "--bogus"], unknown_option("--bogus")),
    (["--output=-", "-d", "dols", "game.sms"], BOTH_OUTPUTS),
    (["-o", "-", "game.sms", "-t"], value_missing("-t")),
    (["-o", "x.dol", "-no", "-", "game.sms"], given_twice("-o")),
])
def test_with_standard_output_asked_for_a_usage_error_goes_to_standard_error(game, args, line):
    proc = run_to_pipe(game, *args)
    assert (proc.returncode, proc.stdout, decode_lines(proc.stderr)) == (1, b"", [BANNER, line])


@needs_posix
def test_a_closed_standard_output_takes_no_dol(game):
    # Its stand-in would swallow the DOL, and the run said it was made.
    proc = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", *COMMAND, "-o", "-", "game.sms"],
                          cwd=game.path, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120, check=False)
    assert (proc.returncode, decode_lines(proc.stderr)) == (
        1, [BANNER, WRITE_FAILED, reason("Bad file descriptor")])
    assert "-" not in game.files()


# ---- help and version


@needs_posix
@pytest.mark.parametrize("flag", ["--help", "--version"])
@pytest.mark.parametrize("redirect", [">/dev/full", ">&-"])
def test_help_and_version_fail_when_they_can_not_be_written(game, flag, redirect):
    proc = subprocess.run(["sh", "-c", f'exec "$@" {redirect}', "sh", *COMMAND, flag],
                          cwd=game.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, check=False)
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, b"", b"")


# ---- the bash completion

COMPLETION = Path(__file__).resolve().parents[2] / "completion" / "vostrel.bash"


@needs_posix
@pytest.mark.parametrize("words, offered", [
    (["--no"], ["--no-clobber"]),
    (["--out"], ["--output", "--output-dir"]),
    # Every long option, and the "--" that ends them.
    (["--"], ["--", "--dry-run", "--help", "--no-clobber", "--output", "--output-dir",
              "--read-back", "--template", "--verify", "--version"]),
    (["-d", ""], ["dols", "roms"]),
    (["--output-dir=r"], ["--output-dir=roms"]),
    # As bash splits them, "=" being one of its word breaks.
    (["--output-dir", "="], ["dols", "roms"]),
    (["--output-dir", "=", "d"], ["dols"]),
    (["--template", "=", "g"], ["game.sms"]),
    (["-o", "g"], ["game.sms"]),
    (["-t", "r"], ["roms"]),
    (["game.sms", "-n", "my"], ["my game.sms"]),
    (["--", "-"], ["-x.sms"]),
])
def test_completion_offers_options_files_and_folders(scratch, words, offered):
    for folder in ("dols", "roms"):
        (scratch.path / folder).mkdir()
    for name in ("game.sms", "my game.sms", "-x.sms"):
        scratch.write(name, ROM)
    script = (f'source "{COMPLETION}"; COMP_WORDS=(vostrel "$@"); COMP_CWORD=$#; _vostrel; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    shown = subprocess.run(["bash", "-c", script, "bash", *words], cwd=scratch.path,
                           capture_output=True, text=True, check=True)
    assert (sorted(shown.stdout.splitlines()), shown.stderr) == (offered, "")
