"""Interrupts and signals: while the DOL is written, at the prompt, during
the final flush, and those the caller ignores. Each case checks what is
left in the folder: the old file kept, no temporary file, no core."""

import signal

import pytest

from conftest import (
    BANNER, CREATED, DOL, INTERRUPTED, OLD, PROMPT, ROM, TEMPLATE, decode_lines, needs_helper,
    needs_posix, needs_signals, preloading, RomPipe,
)


def allow_core_dumps():
    # As `ulimit -c unlimited` does: a core that the kernel wrote for the
    # tool would then land in its folder (with core_pattern "core").
    import resource

    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def stop_mid_copy(game, sig):
    """Starts a run whose ROM arrives through a pipe, lets part of it in,
    then sends `sig` while the tool waits for the rest."""
    game.write("game.dol", OLD)
    pipe = RomPipe()
    proc = pipe.hold_mid_copy(game, pipe.path, dol="game.dol", stdin=b"game.dol\n",
                              preexec_fn=allow_core_dumps)
    proc.send_signal(sig)
    try:
        stdout, stderr = proc.communicate(timeout=30)
    finally:
        pipe.close()
    return proc.returncode, stdout, stderr


@needs_signals
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT])
def test_interrupt_while_writing_removes_the_temporary_file(game, sig):
    status, stdout, stderr = stop_mid_copy(game, sig)
    assert stderr == b""
    # After cleaning up, the tool dies by the signal, so that a shell sees
    # 128 + N and stops its loop.
    assert (status, decode_lines(stdout)) == (-sig, [BANNER, PROMPT, INTERRUPTED])
    # Nothing else: no temporary file, and no core, which SIGQUIT's default
    # action would leave here (stop_mid_copy allows core dumps).
    assert game.files() == {"vostrel.bin": TEMPLATE, "game.sms": ROM, "game.dol": OLD}


@needs_signals
def test_kill_while_writing_keeps_the_old_file(game):
    status, _, _ = stop_mid_copy(game, signal.SIGKILL)
    assert status == -signal.SIGKILL
    files = game.files()
    assert files.pop("game.dol") == OLD
    leftovers = [name for name in files if name not in ("vostrel.bin", "game.sms")]
    # Only here may a temporary file stay, and its name says what it is.
    assert len(leftovers) == 1 and leftovers[0].startswith("game.dol.vostrel-")


@needs_signals
def test_interrupt_at_the_prompt_ends_the_run(game):
    before = game.files()
    proc = game.start("game.sms")
    assert proc.stdout.readline() == (BANNER + "\n").encode()
    assert proc.stdout.readline() == (PROMPT + "\n").encode()
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=30)
    proc.stdin.close()
    assert proc.returncode == -signal.SIGINT
    assert proc.stdout.read() == b"" and proc.stderr.read() == b""
    assert game.files() == before


@needs_helper("VOSTREL_COMMIT_STEPS")
@pytest.mark.parametrize("old_file", [False, True], ids=["new", "replacement"])
def test_an_interrupt_during_the_final_flush_keeps_the_old_file(game, old_file):
    # A new DOL is flushed before its rename too: it never appears.
    if old_file:
        game.write("game.dol", OLD)
    before = game.files()
    # Ctrl-C while the DOL's bytes are flushed.
    out = game.run("game.sms", stdin=b"game.dol\n",
                   env=preloading("VOSTREL_COMMIT_STEPS", VOSTREL_COMMIT_STEPS_INTERRUPT="file:1"))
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
