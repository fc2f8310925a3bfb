#!/usr/bin/env python3
"""Times vostrel against cat over the same bytes and reports peak memory.

Each case makes a template and a ROM in a scratch folder, then runs the tool
and its peer alternately, so that both see the same state of the machine,
and prints both medians, the median of the pairwise ratios (tool / peer, run
by run) and the tool's peak resident memory. The peer of a new file is
`cat vostrel.bin rom.sms > out.dol`, and its durable peer that and then
`sync out.dol`, since the tool's DOL is on the disk when it says so; the
peer of a replacement is what a careful script does: cat into a temporary
file, fsync it, rename it over the old one. The collection case converts 300 ROMs with one `vostrel -d`
against the README's sh loop with `cat` in the tool's place, and compares
the batch's peak memory with that of a one-ROM batch. The ZIP set case
converts 300 ROMs, each deflated in a ZIP of its own, with one `vostrel -d`
against the same ROMs unpacked, and says whether its time and memory are
within the targets. The flush cases time committing 300 DOLs, replaced
and new, on a slow SD card (bench/card, when run as root) and on the scratch
folder, and one new DOL against cat and cat + `sync FILE`; with --baseline,
against another build of the tool, with their targets. The checks' cases
time --dry-run over 20,000 ROMs against the run itself, --verify of 300 DOLs
from the disk against `cmp` of each with a copy, and what --read-back adds
to a run. A benchmark, not a test: it never fails on figures.

    python3 bench/bench.py [--exe build/default/vostrel] [--runs 21] [--dir DIR]
    python3 bench/bench.py --flush-only [--baseline EXE] [--runs 5] [--card-runs 3]
    python3 bench/bench.py --checks-only [--runs 5] [--large-runs 3]
"""

import argparse
import filecmp
import os
import platform
import random
import shutil
import statistics
import subprocess
import tempfile
import time
import zipfile

from card import stack as card_stack

KIB = 1 << 10
MIB = 1 << 20

# (label, template size, prefix length, ROM size, replace an existing file)
CASES = [
    ("1 MiB template + 256 KiB ROM, new file", 1 * MIB, 512 * KIB, 256 * KIB, False),
    ("64 MiB template + 4 MiB ROM, new file", 64 * MIB, 32 * MIB, 4 * MIB, False),
    ("64 MiB template + 64 MiB ROM (cut at 4 MiB), new file", 64 * MIB, 32 * MIB, 64 * MIB, False),
    ("64 MiB template + 4 MiB ROM, replacing a file", 64 * MIB, 32 * MIB, 4 * MIB, True),
]


def write_pattern(path, size, seed, header=b""):
    """Writes `size` bytes that are neither zero nor sparse, a MiB at a time."""
    block = bytes((i * 131 + seed + (i >> 12)) & 0xFF for i in range(MIB))
    with open(path, "wb") as f:
        f.write(header)
        size -= len(header)
        whole, rest = divmod(size, MIB)
        for _ in range(whole):
            f.write(block)
        f.write(block[:rest])


def check(proc, name):
    if proc.returncode != 0:
        raise SystemExit(f"{name} failed with status {proc.returncode}")


def run_tool(exe, work):
    """One run of the tool; returns its wall time in seconds."""
    start = time.perf_counter()
    proc = subprocess.Popen([exe, "rom.sms"], cwd=work, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.stdin.write(b"out.dol\n")
    proc.stdin.close()
    proc.wait()
    elapsed = time.perf_counter() - start
    check(proc, exe)
    return elapsed


def run_cat(work, replace, durable=False):
    """One run of the peer; returns its wall time in seconds. For a
    replacement the fsync and the rename are timed with it; a `durable` new
    file is followed by `sync FILE`, timed with it, as a script that wants
    the DOL on the disk would run it."""
    out = os.path.join(work, "out.tmp" if replace else "out.dol")
    start = time.perf_counter()
    fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    try:
        proc = subprocess.Popen(["cat", "vostrel.bin", "rom.sms"], cwd=work, stdout=fd,
                                stderr=subprocess.DEVNULL)
        proc.wait()
        if replace:
            os.fsync(fd)
    finally:
        os.close(fd)
    if replace:
        os.rename(out, os.path.join(work, "out.dol"))
    elif durable:
        check(subprocess.run(["sync", "out.dol"], cwd=work), "sync")
    elapsed = time.perf_counter() - start
    check(proc, "cat")
    return elapsed


def peak_of(command, work):
    """The peak resident set in KiB of `command`, from GNU time. A child's
    own rusage would include the pages of the process that forked it."""
    if not os.path.exists("/usr/bin/time"):
        return None
    return measured_run(command, work)[3]


# The README's sh loop, with cat in the tool's place.
CAT_LOOP = """for rom in roms/*.sms; do
  name=$(basename "${rom%.*}")
  cat vostrel.bin "$rom" > "dols/$name.dol" || echo "failed: $rom"
done"""

COLLECTION_SIZE = 300


def timed_collection(command, work, dols):
    """The seconds `command` takes to fill `dols` with the collection's DOLs."""
    start = time.perf_counter()
    proc = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    check(proc, command[0])
    if len(os.listdir(dols)) != COLLECTION_SIZE:
        raise SystemExit(f"{command[0]} made {len(os.listdir(dols))} DOLs")
    return elapsed


def write_collection(work):
    """The collection's 1 MiB template and its 300 ROMs of 256 KiB in
    work/roms; returns the ROMs' names, relative to `work`."""
    write_pattern(os.path.join(work, "vostrel.bin"), MIB, 1, (512 * KIB).to_bytes(4, "big"))
    os.mkdir(os.path.join(work, "roms"))
    block = bytes((i * 131 + 7 + (i >> 12)) & 0xFF for i in range(256 * KIB + COLLECTION_SIZE))
    names = []
    for i in range(COLLECTION_SIZE):
        name = f"roms/Game {i:03} (USA, Europe).sms"
        with open(os.path.join(work, name), "wb") as f:
            f.write(block[i:i + 256 * KIB])
        names.append(name)
    return names


def bench_collection(exe, work, runs):
    """300 ROMs of 256 KiB with a 1 MiB template: one batch against a loop."""
    names = write_collection(work)
    roms = os.path.join(work, "roms")
    dols = os.path.join(work, "dols")
    batch = [exe, "-d", "dols", *names]

    def prepare():
        shutil.rmtree(dols, ignore_errors=True)
        os.mkdir(dols)

    def timed(command):
        prepare()
        return timed_collection(command, work, dols)

    tool_times, loop_times = [], []
    for is_timed in [False] + [True] * runs:
        tool = timed(batch)
        loop = timed(["sh", "-c", CAT_LOOP])
        if is_timed:
            tool_times.append(tool)
            loop_times.append(loop)
    prepare()
    peak = peak_of(batch, work)
    prepare()
    one = peak_of([exe, "-d", "dols", names[0]], work)
    shutil.rmtree(dols)
    shutil.rmtree(roms)
    ratios = [t / c for t, c in zip(tool_times, loop_times)]
    return (statistics.median(tool_times), statistics.median(loop_times),
            statistics.median(ratios), peak, one)


# The ZIP set's targets: its time within this many times the unpacked
# set's, its peak memory within this fraction above it.
ZIP_TIME_TARGET = 1.5
ZIP_MEMORY_TARGET = 0.10


def rom_like(size, seed):
    """Bytes that deflate to about half their size, as ROMs do: runs of one
    byte (padding, blank tiles) between stretches of noise (code, packed
    graphics)."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += bytes([rng.randrange(256)]) * rng.randrange(8, 256)
        out += rng.randbytes(rng.randrange(8, 256))
    return bytes(out[:size])


def bench_zip_set(exe, work, runs):
    """300 ROMs of 256 KiB, each deflated in a ZIP of its own, with a 1 MiB
    template: one batch over the ZIPs against one over the same ROMs
    unpacked. Returns both medians, the median ratio, both peaks and the
    ZIPs' size as a share of the ROMs'."""
    write_pattern(os.path.join(work, "vostrel.bin"), MIB, 1, (512 * KIB).to_bytes(4, "big"))
    zips = os.path.join(work, "zips")
    roms = os.path.join(work, "roms")
    os.mkdir(zips)
    os.mkdir(roms)
    zip_names, rom_names = [], []
    packed = unpacked = 0
    for i in range(COLLECTION_SIZE):
        stem = f"Game {i:03} (USA, Europe)"
        data = rom_like(256 * KIB, i)
        with open(os.path.join(roms, stem + ".sms"), "wb") as f:
            f.write(data)
        with zipfile.ZipFile(os.path.join(zips, stem + ".zip"), "w") as z:
            z.writestr(zipfile.ZipInfo(stem + ".sms", (2024, 1, 1, 0, 0, 0)), data,
                       compress_type=zipfile.ZIP_DEFLATED)
        zip_names.append(f"zips/{stem}.zip")
        rom_names.append(f"roms/{stem}.sms")
        packed += os.path.getsize(os.path.join(work, zip_names[-1]))
        unpacked += len(data)
    zip_dols = os.path.join(work, "dols-zip")
    rom_dols = os.path.join(work, "dols-rom")
    zip_batch = [exe, "-d", "dols-zip", *zip_names]
    rom_batch = [exe, "-d", "dols-rom", *rom_names]

    def clear():
        for folder in (zip_dols, rom_dols):
            shutil.rmtree(folder, ignore_errors=True)
            os.mkdir(folder)

    def timed(command, dols):
        return timed_collection(command, work, dols)

    # One untimed run of each warms the page cache; the two must make the
    # same DOLs, or the case measures something else.
    clear()
    timed(zip_batch, zip_dols)
    timed(rom_batch, rom_dols)
    names = sorted(os.listdir(rom_dols))
    same, _, _ = filecmp.cmpfiles(zip_dols, rom_dols, names, shallow=False)
    if same != names:
        raise SystemExit("the DOLs made from the ZIPs differ from those made from the ROMs")
    # Each run starts with no DOL of either on the disk.
    zip_times, rom_times = [], []
    for _ in range(runs):
        clear()
        zip_times.append(timed(zip_batch, zip_dols))
        clear()
        rom_times.append(timed(rom_batch, rom_dols))
    clear()
    zip_peak = peak_of(zip_batch, work)
    clear()
    rom_peak = peak_of(rom_batch, work)
    for folder in (zip_dols, rom_dols, zips, roms):
        shutil.rmtree(folder)
    ratios = [z / r for z, r in zip(zip_times, rom_times)]
    return (statistics.median(zip_times), statistics.median(rom_times),
            statistics.median(ratios), zip_peak, rom_peak, packed / unpacked)


def print_zip_set(zip_time, rom_time, ratio, zip_peak, rom_peak, share):
    print(f"| {COLLECTION_SIZE} ZIPs, each one deflated 256 KiB ROM ({share:.0%} of its size), "
          f"+ 1 MiB template, `-d` against the same ROMs unpacked | {milliseconds(zip_time)} "
          f"| {milliseconds(rom_time)} | {ratio:.2f} "
          f"| {'n/a' if zip_peak is None else f'{zip_peak} KiB'} "
          f"| {'n/a' if rom_peak is None else f'{rom_peak} KiB'} |", flush=True)
    print()
    met = "met" if ratio <= ZIP_TIME_TARGET else "NOT met"
    print(f"time target, at most {ZIP_TIME_TARGET}x the unpacked run: {ratio:.2f}x, {met}")
    if zip_peak is None or rom_peak is None:
        print("memory target: not measured (no GNU time)")
    else:
        growth = zip_peak / rom_peak - 1
        met = "met" if growth <= ZIP_MEMORY_TARGET else "NOT met"
        print(f"memory target, at most {ZIP_MEMORY_TARGET:.0%} above the unpacked run: "
              f"{growth:+.1%}, {met}")


# Collections of growing size, and their targets: a re-run into the filled
# folder within this many times the first run, the time per ROM at the
# largest size within this many times that at the smallest, and peak memory
# growing by at most this many bytes a ROM.
SCALING_SIZES = [300, 4000, 20000]
RERUN_TARGET = 1.5
FLAT_TARGET = 1.5
BYTES_PER_ROM_TARGET = 200
# A small template and ROM: each DOL still takes the template and 512 KiB.
SCALING_TEMPLATE = 4 * KIB
SCALING_ROM = 8 * KIB


def measured_run(command, work):
    """Wall seconds, user CPU seconds, system CPU seconds and peak RSS in
    KiB of one run. The times are the kernel's account of the run, to the
    microsecond (GNU time's own are in hundredths); the peak is GNU
    time's, the tool's own, where a forked Python would count its own
    pages."""
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report, *command], cwd=work,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    # The usage of GNU time includes that of the run it waited for.
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    check(proc, command[0])
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.remove(report)
    return wall, usage.ru_utime, usage.ru_stime, peak


def write_scaling_set(work, size):
    """The scaling case's template and `size` ROMs in work/roms; returns the
    ROMs' names, relative to `work`, or nothing, with a line, when the disk
    has no room for their DOLs."""
    need = size * (SCALING_TEMPLATE + 512 * KIB + SCALING_ROM) * 5 // 4
    if shutil.disk_usage(work).free < need:
        print(f"{size} ROMs: skipped, {need >> 30} GiB of free space needed", flush=True)
        return None
    write_pattern(os.path.join(work, "vostrel.bin"), SCALING_TEMPLATE, 1, (0).to_bytes(4, "big"))
    os.mkdir(os.path.join(work, "roms"))
    block = bytes((i * 131 + 7 + (i >> 12)) & 0xFF for i in range(SCALING_ROM + 256))
    names = []
    for i in range(size):
        name = f"roms/Game {i:05} (USA, Europe).sms"
        with open(os.path.join(work, name), "wb") as f:
            f.write(block[i % 256:i % 256 + SCALING_ROM])
        names.append(name)
    return names


def bench_scaling(exe, work, size):
    """One `-d` over `size` ROMs into an empty folder, then again into the
    folder that the first filled. Returns (wall, CPU, peak) of each, or
    nothing when the disk has no room for the DOLs."""
    names = write_scaling_set(work, size)
    if names is None:
        return None
    roms = os.path.join(work, "roms")
    dols = os.path.join(work, "dols")
    batch = [exe, "-d", "dols", *names]
    # A small collection's run takes milliseconds: the median of several.
    firsts, agains = [], []
    try:
        for _ in range(max(1, 3000 // size)):
            firsts.append(measured_run(batch, work))
            if len(os.listdir(dols)) != size:
                raise SystemExit(f"{size} ROMs made {len(os.listdir(dols))} DOLs")
            agains.append(measured_run(batch, work))
            shutil.rmtree(dols)
    finally:
        shutil.rmtree(dols, ignore_errors=True)
        shutil.rmtree(roms)
    def medians(runs):
        return tuple(statistics.median(run[k] for run in runs) for k in range(4))
    return medians(firsts), medians(agains)


def print_scaling(results):
    """The table of the collections by size, and whether the targets are
    met. The targets are judged on user CPU time, the tool's own work: the
    system's time is mostly the file system's, and a re-run's includes the
    flush that each replaced DOL gets, which a new DOL does not."""
    print("| ROMs | first run | per ROM (user) | peak RSS | re-run | per ROM (user) | peak RSS "
          "| re-run / first (user) |")
    print("|---|---|---|---|---|---|---|---|")
    for size, (first, again) in results.items():
        print(f"| {size} | {first[0]:.2f} s wall, {first[1]:.2f} s user, {first[2]:.2f} s sys "
              f"| {first[1] / size * 1e6:.1f} µs | {first[3]:.0f} KiB "
              f"| {again[0]:.2f} s wall, {again[1]:.2f} s user, {again[2]:.2f} s sys "
              f"| {again[1] / size * 1e6:.1f} µs | {again[3]:.0f} KiB "
              f"| {again[1] / max(first[1], 1e-9):.2f} |", flush=True)
    print()
    sizes = sorted(results)
    for size in sizes[1:]:
        first, again = results[size]
        ratio = again[1] / max(first[1], 1e-9)
        met = "met" if ratio <= RERUN_TARGET else "NOT met"
        print(f"re-run of {size} ROMs, at most {RERUN_TARGET}x the first run's user time: "
              f"{ratio:.2f}x, {met}")
    if len(sizes) > 1:
        small, large = sizes[0], sizes[-1]
        for run, label in ((0, "first run"), (1, "re-run")):
            per_small = results[small][run][1] / small
            per_large = results[large][run][1] / large
            ratio = per_large / max(per_small, 1e-12)
            met = "met" if ratio <= FLAT_TARGET else "NOT met"
            print(f"{label}: user time per ROM at {large} ROMs against {small}, at most "
                  f"{FLAT_TARGET}x: {ratio:.2f}x, {met}")
            growth = (results[large][run][3] - results[small][run][3]) * KIB / (large - small)
            met = "met" if growth <= BYTES_PER_ROM_TARGET else "NOT met"
            print(f"{label}: peak RSS growth from {small} to {large} ROMs, at most "
                  f"{BYTES_PER_ROM_TARGET} bytes a ROM: {growth:.0f} bytes, {met}")


def milliseconds(seconds):
    return f"{seconds * 1000:.2f} ms" if seconds < 0.01 else f"{seconds * 1000:.1f} ms"


def bench_case(exe, work, runs, template_size, prefix, rom_size, replace):
    write_pattern(os.path.join(work, "vostrel.bin"), template_size, 1, prefix.to_bytes(4, "big"))
    write_pattern(os.path.join(work, "rom.sms"), rom_size, 7)
    out = os.path.join(work, "out.dol")
    old = bytes(template_size // 2)

    def prepare():
        if replace:
            with open(out, "wb") as f:
                f.write(old)
                os.fsync(f.fileno())
        elif os.path.exists(out):
            os.remove(out)

    tool_times, cat_times, durable_times = [], [], []
    # One untimed round of each warms the page cache and the binaries.
    for timed in [False] + [True] * runs:
        prepare()
        tool = run_tool(exe, work)
        prepare()
        cat = run_cat(work, replace)
        # A replacement's peer is durable already.
        durable = cat
        if not replace:
            prepare()
            durable = run_cat(work, replace, durable=True)
        if timed:
            tool_times.append(tool)
            cat_times.append(cat)
            durable_times.append(durable)
    prepare()
    peak = peak_of([exe, "-o", "out.dol", "rom.sms"], work)
    ratios = [t / c for t, c in zip(tool_times, cat_times)]
    durable_ratios = [t / d for t, d in zip(tool_times, durable_times)]
    return (statistics.median(tool_times), statistics.median(cat_times),
            statistics.median(ratios), statistics.median(durable_times),
            statistics.median(durable_ratios), peak)


# The flush cases: what committing the DOLs costs, on a slow SD card and on
# ext4. The card is a stack of real parts over a model of the card's
# controller (bench/card): 10 ms per flush that commits written data, no
# cost per MiB.
CARD_PROFILE = (10000, 0)
FLUSH_RUNS = 5
CARD_RUNS = 3
# Targets against the baseline (today's program), as ratios of the
# run-by-run times, and the peak memory's growth over the baseline's.
CARD_REPLACE_TARGET = 0.5
EXT4_REPLACE_TARGET = 0.7
CARD_NEW_TARGET = 1.1
EXT4_NEW_TARGET = 1.6
ONE_DOL_TARGET = 1.0
FLUSH_MEMORY_TARGET = 0.10
# The README's sh loop with cat in the tool's place, into the folder $1.
CAT_LOOP_INTO = CAT_LOOP.replace('"dols/', '"$1/')


def timed_run(command, work):
    """Wall seconds of one run, with nothing in between."""
    start = time.perf_counter()
    proc = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    check(proc, command[0])
    return wall


def run_measured(command, work):
    """Wall seconds and peak RSS in KiB (None without GNU time) of one run."""
    if os.path.exists("/usr/bin/time"):
        wall, _, _, peak = measured_run(command, work)
        return wall, peak
    return timed_run(command, work), None


def sync_folder(folder):
    """`sync -f` of the file system that holds `folder`; returns its seconds."""
    start = time.perf_counter()
    subprocess.run(["sync", "-f", folder], check=True)
    return time.perf_counter() - start


class Runs:
    """What one program did in the runs of one case."""

    def __init__(self):
        self.walls, self.syncs, self.peaks, self.on_card, self.shares = [], [], [], [], []
        self.flushes = []  # (flush requests, committing ones) the card had in each run

    def totals(self):
        return [w + s for w, s in zip(self.walls, self.syncs)]

    def peak(self):
        peaks = [p for p in self.peaks if p is not None]
        return statistics.median(peaks) if peaks else None


def bench_flush_collection(programs, work, dols, runs, settle, card=None, replace=False):
    """Runs each of `programs` (label -> command making the DOLs in `dols`)
    alternately, `runs` times after one untimed round. A new collection
    starts each run from an empty folder and is followed by a `sync -f`,
    timed apart; a replacement finds the folder full of the DOLs. Each run
    starts with nothing left to write: `settle` sends and commits the last
    one's bytes. On the card, the model's counters are read as the run ends,
    before the sync. Returns label -> Runs."""
    results = {label: Runs() for label in programs}
    if replace:
        os.makedirs(dols, exist_ok=True)
    for is_timed in [False] + [True] * runs:
        for label, command in programs.items():
            if not replace:
                shutil.rmtree(dols, ignore_errors=True)
                os.mkdir(dols)
            settle()
            if card is not None:
                card.reset()
            wall, peak = run_measured(command, work)
            counters = card.counters() if card is not None else None
            sync = 0.0 if replace else sync_folder(dols)
            made = os.listdir(dols)
            if len(made) != COLLECTION_SIZE:
                raise SystemExit(f"{label} made {len(made)} DOLs")
            if not is_timed:
                continue
            result = results[label]
            result.walls.append(wall)
            result.syncs.append(sync)
            result.peaks.append(peak)
            if counters is not None:
                size = sum(os.path.getsize(os.path.join(dols, name)) for name in made)
                result.shares.append(counters["bytes_written"] / size)
                result.flushes.append((counters["fsyncs"], counters["commits"]))
                result.on_card.append(counters["uncommitted"] == 0
                                      and counters["bytes_written"] >= size)
    shutil.rmtree(dols)
    return results


def bench_one_dol(exe, baseline, work, runs):
    """One new DOL on the scratch folder's file system: `vostrel -o` against
    cat, and against cat followed by `sync FILE`, the durable peer. The peer's
    two programs are two subprocesses timed together, as a script runs them,
    without a shell's own start in the time. Returns label -> run times."""
    write_pattern(os.path.join(work, "vostrel.bin"), MIB, 1, (512 * KIB).to_bytes(4, "big"))
    write_pattern(os.path.join(work, "rom.sms"), 256 * KIB, 7)
    out = os.path.join(work, "out.dol")

    # Each program is timed alone, as cat is: GNU time would add a start.
    def tool(program):
        return lambda: timed_run([program, "-o", "out.dol", "rom.sms"], work)

    def cat(durable):
        return lambda: run_cat(work, False, durable)

    programs = {"vostrel": tool(exe)}
    if baseline:
        programs["today"] = tool(baseline)
    programs["cat"] = cat(False)
    programs["cat + sync FILE"] = cat(True)
    times = {label: [] for label in programs}
    for is_timed in [False] + [True] * runs:
        for label, run in programs.items():
            if os.path.exists(out):
                os.remove(out)
            sync_folder(work)
            elapsed = run()
            if is_timed:
                times[label].append(elapsed)
    os.remove(out)
    return times


def ratio_of(numerators, denominators):
    return statistics.median(a / b for a, b in zip(numerators, denominators))


def print_target(label, ratio, target):
    met = "met" if ratio <= target else "NOT met"
    print(f"{label}, at most {target}x: {ratio:.2f}x, {met}")


def print_flush_rows(case, results, baseline, total=False):
    """A row of the flush table: medians of the tool, of the baseline and of
    the peer, the ratios run by run, both peaks. `total` adds each run's
    `sync -f` to its time."""
    def times(label):
        return results[label].totals() if total else results[label].walls
    tool = times("vostrel")
    cells = [case, milliseconds(statistics.median(tool))]
    if baseline:
        today = times("today")
        cells += [milliseconds(statistics.median(today)), f"{ratio_of(tool, today):.2f}"]
    else:
        cells += ["", ""]
    if "cat loop" in results:
        loop = times("cat loop")
        cells += [milliseconds(statistics.median(loop)), f"{ratio_of(tool, loop):.2f}"]
    else:
        cells += ["", ""]
    for label in ("vostrel", "today"):
        peak = results[label].peak() if label in results else None
        cells.append("" if label not in results else "n/a" if peak is None else f"{peak:.0f} KiB")
    print("| " + " | ".join(cells) + " |", flush=True)


def run_flush(exe, baseline, work, runs, card_runs):
    """The flush cases: 300 DOLs replaced and 300 new, on the slow card
    (when it can be built here) and on the scratch folder's file system,
    and one new DOL there; with a baseline, the targets."""
    names = write_collection(work)

    def batch(program, dols):
        return [program, "-d", dols, *names]

    def programs(dols, peer):
        chosen = {"vostrel": batch(exe, dols)}
        if baseline:
            chosen["today"] = batch(baseline, dols)
        if peer:
            chosen["cat loop"] = ["sh", "-c", CAT_LOOP_INTO, "sh", dols]
        return chosen

    cases = {}
    reason = card_stack.missing()
    if reason is not None:
        print(f"slow card: skipped ({reason})", flush=True)
    else:
        with card_stack.mounted(os.path.join(work, "card")) as card:
            card.profile(*CARD_PROFILE)
            dols = os.path.join(card.mnt, "dols")
            print(f"slow card: exFAT (exfat-fuse) on {card.device} over the card's model, "
                  f"{CARD_PROFILE[0] / 1000:g} ms per committing flush, "
                  f"{CARD_PROFILE[1] / 1000:g} ms per MiB; {card_runs} runs each", flush=True)
            cases["card replace"] = bench_flush_collection(
                programs(dols, False), work, dols, card_runs, card.settle, card, replace=True)
            cases["card new"] = bench_flush_collection(
                programs(dols, True), work, dols, card_runs, card.settle, card)
    dols = os.path.join(work, "dols")
    settle = lambda: sync_folder(work)
    cases["ext4 replace"] = bench_flush_collection(programs(dols, False), work, dols, runs,
                                                   settle, replace=True)
    cases["ext4 new"] = bench_flush_collection(programs(dols, True), work, dols, runs, settle)
    shutil.rmtree(os.path.join(work, "roms"))
    one = bench_one_dol(exe, baseline, work, max(runs, 21))

    fs = fs_type(work)
    print()
    print("| case | vostrel median | today median | new / today | peer median | vostrel / peer "
          "| vostrel peak RSS | today peak RSS |")
    print("|---|---|---|---|---|---|---|---|")
    n = COLLECTION_SIZE
    rows = [("card replace", f"replacing {n} DOLs on the card", False),
            ("card new", f"{n} new DOLs on the card, the run", False),
            ("card new", f"{n} new DOLs on the card, the run + `sync -f`", True),
            ("ext4 replace", f"replacing {n} DOLs on {fs}", False),
            ("ext4 new", f"{n} new DOLs on {fs}, the run", False),
            ("ext4 new", f"{n} new DOLs on {fs}, the run + `sync -f`", True)]
    for key, case, total in rows:
        if key in cases:
            print_flush_rows(case, cases[key], baseline, total)
    tool = one["vostrel"]
    cells = [f"one new DOL on {fs}, `-o` against cat", milliseconds(statistics.median(tool))]
    if baseline:
        cells += [milliseconds(statistics.median(one["today"])), f"{ratio_of(tool, one['today']):.2f}"]
    else:
        cells += ["", ""]
    print("| " + " | ".join(cells + [milliseconds(statistics.median(one["cat"])),
                                      f"{ratio_of(tool, one['cat']):.2f}", "", ""]) + " |")
    durable = one["cat + sync FILE"]
    print("| " + " | ".join([f"one new DOL on {fs}, `-o` against cat + `sync FILE`", "", "", "",
                             milliseconds(statistics.median(durable)),
                             f"{ratio_of(tool, durable):.2f}", "", ""]) + " |")
    print()
    for key, case in (("card replace", f"replacing {n} DOLs"), ("card new", f"{n} new DOLs")):
        for label, result in cases.get(key, {}).items():
            every = sum(result.on_card)
            fsyncs = statistics.median(f for f, _ in result.flushes)
            commits = statistics.median(c for _, c in result.flushes)
            print(f"card, {case}, {label}: every byte on the card as the run ended in "
                  f"{every} of {len(result.on_card)} runs; the card received "
                  f"{statistics.median(result.shares):.0%} of the DOLs' bytes, {fsyncs:.0f} "
                  f"flushes, {commits:.0f} of them committing (medians)")
    if "card new" in cases:
        print()
    print(f"one DOL: cat median {milliseconds(statistics.median(one['cat']))}, "
          f"cat + sync FILE {milliseconds(statistics.median(durable))}")
    if not baseline:
        return
    print()

    def versus(key, total_today=False):
        result = cases[key]
        today = result["today"].totals() if total_today else result["today"].walls
        return ratio_of(result["vostrel"].walls, today)

    if "card replace" in cases:
        print_target(f"replacing {n} on the card, against today's", versus("card replace"),
                     CARD_REPLACE_TARGET)
    print_target(f"replacing {n} on {fs}, against today's", versus("ext4 replace"),
                 EXT4_REPLACE_TARGET)
    if "card new" in cases:
        on_card = all(cases["card new"]["vostrel"].on_card)
        print(f"{n} new on the card, every byte on the card as the run ends: "
              f"{'yes' if on_card else 'no'}, {'met' if on_card else 'NOT met'}")
        print_target(f"{n} new on the card, against today's run + `sync -f`",
                     versus("card new", True), CARD_NEW_TARGET)
    print_target(f"{n} new on {fs}, against today's run", versus("ext4 new"), EXT4_NEW_TARGET)
    print_target(f"one new DOL on {fs}, against cat + `sync FILE`", ratio_of(tool, durable),
                 ONE_DOL_TARGET)
    for key, result in cases.items():
        new, old = result["vostrel"].peak(), result["today"].peak()
        if new is None or old is None:
            print(f"peak RSS, {key}: not measured (no GNU time)")
            continue
        growth = new / old - 1
        met = "met" if growth <= FLUSH_MEMORY_TARGET else "NOT met"
        print(f"peak RSS, {key}, at most {FLUSH_MEMORY_TARGET:.0%} above today's: "
              f"{growth:+.1%}, {met}")


# The checks' cases. A dry run of the scaling case's largest collection
# within this many times the run's wall time, its peak memory within this
# fraction above the run's; --verify within this many times `cmp` over the
# same DOLs and a second copy of them, both read from the disk.
DRY_RUN_SIZE = 20000
DRY_RUN_TIME_TARGET = 0.2
DRY_RUN_MEMORY_TARGET = 0.10
VERIFY_TARGET = 1.3
CHECK_RUNS = 5
# Each round of the dry-run case writes and replaces 10 GiB.
LARGE_RUNS = 3
# `cmp` of each DOL with its expected copy, all in one shell, so that the
# peer pays one process a DOL and no more; it stops at the first that differs.
CMP_LOOP = """for dol in dols/*.dol; do
  cmp -s "$dol" "expected/${dol#dols/}" || exit 1
done"""


def drop_cached(paths):
    """Sends each file's pages to the disk, then drops them from the page
    cache, so that the next read of it comes from the disk. No root needed,
    and the rest of the machine's cache is left alone."""
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def cached_bytes(paths, work):
    """How many bytes of `paths` the page cache holds, from fincore, or
    nothing without it."""
    if shutil.which("fincore") is None:
        return None
    result = subprocess.run(["fincore", "-b", "-n", "-o", "RES", *paths], cwd=work,
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return sum(int(line) for line in result.stdout.split())


def seconds_cells(run):
    return f"{run[0]:.2f} s wall, {run[1]:.2f} s user, {run[2]:.2f} s sys"


def bench_dry_run(exe, work, runs):
    """`--dry-run -d` over the scaling case's largest collection, into an
    empty folder against the run itself, and over the folder that run filled
    against the re-run, in rounds of the four. Returns (dry run, run, ratios
    of their wall times) for each, runs as measured_run's, or nothing when
    the disk has no room."""
    size = DRY_RUN_SIZE
    names = write_scaling_set(work, size)
    if names is None:
        return None
    dols = os.path.join(work, "dols")
    batch = [exe, "-d", "dols", *names]
    dry = [exe, "--dry-run", "-d", "dols", *names]

    def measured(command, dols_before):
        # Each run starts with nothing of the last one left to write.
        sync_folder(work)
        run = measured_run(command, work)
        made = len(os.listdir(dols))
        if command is dry and made != dols_before:
            raise SystemExit(f"the dry run changed the folder: {made} files, not {dols_before}")
        if command is batch and made != size:
            raise SystemExit(f"{size} ROMs made {made} DOLs")
        return run

    rounds = {"new dry": [], "new": [], "again dry": [], "again": []}
    try:
        for _ in range(runs):
            shutil.rmtree(dols, ignore_errors=True)
            os.mkdir(dols)
            rounds["new dry"].append(measured(dry, 0))
            rounds["new"].append(measured(batch, 0))
            rounds["again dry"].append(measured(dry, size))
            rounds["again"].append(measured(batch, size))
    finally:
        shutil.rmtree(dols, ignore_errors=True)
        shutil.rmtree(os.path.join(work, "roms"))

    def medians(key):
        return tuple(statistics.median(run[k] for run in rounds[key]) for k in range(4))

    def case(key):
        ratios = [d[0] / r[0] for d, r in zip(rounds[key + " dry"], rounds[key])]
        return medians(key + " dry"), medians(key), statistics.median(ratios)

    return case("new"), case("again")


def print_dry_run(result):
    new, again = result
    n = f"{DRY_RUN_SIZE:,}"
    print("| case | dry run | run | dry run / run (wall) | dry run peak RSS | run peak RSS |")
    print("|---|---|---|---|---|---|")
    for label, (dry, run, ratio) in ((f"{n} ROMs into an empty folder, against the run", new),
                                     (f"{n} ROMs over the folder the run filled (every DOL "
                                      f"replaced), against the re-run", again)):
        print(f"| `--dry-run -d`, {label} | {seconds_cells(dry)} | {seconds_cells(run)} "
              f"| {ratio:.3f} | {dry[3]:.0f} KiB | {run[3]:.0f} KiB |", flush=True)
    print()
    for label, (dry, run, ratio) in (("into an empty folder, against the run", new),
                                     ("over the filled folder, against the re-run", again)):
        met = "met" if ratio <= DRY_RUN_TIME_TARGET else "NOT met"
        print(f"dry run {label}, at most {DRY_RUN_TIME_TARGET}x its wall time: {ratio:.3f}x, "
              f"{met}")
        growth = dry[3] / run[3] - 1
        met = "met" if growth <= DRY_RUN_MEMORY_TARGET else "NOT met"
        print(f"dry run {label}, peak RSS at most {DRY_RUN_MEMORY_TARGET:.0%} above its: "
              f"{growth:+.1%}, {met}")


def bench_verify_and_read_back(exe, work, runs):
    """The collection's 300 ROMs and template. `-d` into an empty folder
    with and without --read-back, alternately; then `--verify -d` of the
    DOLs that one `-d` made against the shell loop of `cmp`s over them and a
    second copy, alternately, with the pages of every file involved dropped
    before each run. Returns what print_checks takes."""
    names = write_collection(work)
    dols = os.path.join(work, "dols")
    expected = os.path.join(work, "expected")
    batch = [exe, "-d", "dols", *names]
    read_back = [exe, "--read-back", "-d", "dols", *names]

    def fresh(folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)

    def made(command):
        fresh(dols)
        sync_folder(work)
        return timed_collection(command, work, dols)

    plain_times, read_back_times = [], []
    for is_timed in [False] + [True] * runs:
        plain = made(batch)
        again = made(read_back)
        if is_timed:
            plain_times.append(plain)
            read_back_times.append(again)
    fresh(dols)
    plain_peak = peak_of(batch, work)
    fresh(dols)
    read_back_peak = peak_of(read_back, work)

    # The DOLs to verify, and the copy that cmp compares them with, made by
    # one run each and checked to be the same.
    made(batch)
    fresh(expected)
    timed_collection([exe, "-d", "expected", *names], work, expected)
    dol_names = sorted(os.listdir(dols))
    same, _, _ = filecmp.cmpfiles(dols, expected, dol_names, shallow=False)
    if same != dol_names:
        raise SystemExit("two runs over the same ROMs made different DOLs")
    files = [os.path.join(work, "vostrel.bin")]
    files += [os.path.join(work, name) for name in names]
    files += [os.path.join(folder, name) for folder in (dols, expected) for name in dol_names]
    total = sum(os.path.getsize(path) for path in files)
    drop_cached(files)
    left = cached_bytes(files, work)
    verify = [exe, "--verify", "-d", "dols", *names]
    cmp_loop = ["sh", "-c", CMP_LOOP]
    # The floor: the bytes that --verify reads, each once, by one process.
    floor = ["cat", *[os.path.join("dols", name) for name in dol_names], *names, "vostrel.bin"]
    verify_times, cmp_times, floor_times = [], [], []
    # The untimed round brings the programs themselves into the cache.
    for is_timed in [False] + [True] * runs:
        drop_cached(files)
        tool = timed_run(verify, work)
        drop_cached(files)
        peer = timed_run(cmp_loop, work)
        drop_cached(files)
        least = timed_run(floor, work)
        if is_timed:
            verify_times.append(tool)
            cmp_times.append(peer)
            floor_times.append(least)
    drop_cached(files)
    verify_peak = peak_of(verify, work)
    for folder in (dols, expected, os.path.join(work, "roms")):
        shutil.rmtree(folder)
    return {"plain": plain_times, "read back": read_back_times, "plain peak": plain_peak,
            "read back peak": read_back_peak, "verify": verify_times, "cmp": cmp_times,
            "verify peak": verify_peak, "floor": floor_times, "files": len(files), "total": total, "left": left}


def print_checks(result, fs):
    n = COLLECTION_SIZE

    def peak(key):
        return "n/a" if result[key] is None else f"{result[key]:.0f} KiB"

    print("| case | vostrel median | peer median | median ratio | vostrel peak RSS "
          "| peer peak RSS |")
    print("|---|---|---|---|---|---|")
    print(f"| {n} DOLs of the collection, `--verify -d` against `cmp` of each with its "
          f"expected copy (one sh loop), cold cache, {fs} "
          f"| {milliseconds(statistics.median(result['verify']))} "
          f"| {milliseconds(statistics.median(result['cmp']))} "
          f"| {ratio_of(result['verify'], result['cmp']):.2f} | {peak('verify peak')} | |")
    print(f"| the collection, `--read-back -d` against `-d`, into an empty folder, {fs} "
          f"| {milliseconds(statistics.median(result['read back']))} "
          f"| {milliseconds(statistics.median(result['plain']))} "
          f"| {ratio_of(result['read back'], result['plain']):.2f} | {peak('read back peak')} "
          f"| {peak('plain peak')} |", flush=True)
    print()
    left = result["left"]
    print(f"cold cache: the {result['files']} files' pages ({result['total'] / MIB:.0f} MiB) "
          f"dropped with posix_fadvise before each run; "
          + ("fincore not found, so not checked" if left is None else
             f"{left / KIB:.0f} KiB of them left in the page cache after a drop (fincore)"))
    print(f"floor: one `cat` of what --verify reads (the DOLs, the ROMs, the template) to "
          f"/dev/null, {milliseconds(statistics.median(result['floor']))}; --verify "
          f"{ratio_of(result['verify'], result['floor']):.2f}x it, the cmp loop "
          f"{ratio_of(result['cmp'], result['floor']):.2f}x")
    print_target(f"--verify of {n} DOLs, against the cmp loop",
                 ratio_of(result["verify"], result["cmp"]), VERIFY_TARGET)
    print(f"--read-back's cost: {ratio_of(result['read back'], result['plain']):.2f}x the run "
          f"without it (no target)")


def run_checks(exe, work, runs, large_runs):
    """The cases of --dry-run, --verify and --read-back."""
    fs = fs_type(work)
    print(f"--dry-run, --verify and --read-back: {large_runs} rounds of the {DRY_RUN_SIZE:,}-ROM "
          f"case, {runs} runs each of the rest", flush=True)
    if not os.path.exists("/usr/bin/time"):
        print(f"dry run of {DRY_RUN_SIZE:,} ROMs: not measured (no GNU time)")
    else:
        result = bench_dry_run(exe, work, large_runs)
        if result is not None:
            print_dry_run(result)
    print()
    print_checks(bench_verify_and_read_back(exe, work, runs), fs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default="build/default/vostrel")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--dir", help="scratch folder (default: a new one under the system temp)")
    parser.add_argument("--sizes", default=",".join(map(str, SCALING_SIZES)),
                        help="the collection sizes of the scaling case, comma-separated")
    parser.add_argument("--scaling-only", action="store_true",
                        help="only the collections of growing size")
    parser.add_argument("--flush-only", action="store_true",
                        help=f"only the flush cases: the slow card and its peers on the "
                             f"scratch folder (default --runs {FLUSH_RUNS})")
    parser.add_argument("--card-runs", type=int, default=CARD_RUNS,
                        help="runs of each slow-card case (a few seconds each)")
    parser.add_argument("--checks-only", action="store_true",
                        help=f"only the cases of --dry-run, --verify and --read-back "
                             f"(default --runs {CHECK_RUNS})")
    parser.add_argument("--large-runs", type=int, default=LARGE_RUNS,
                        help=f"rounds of the {DRY_RUN_SIZE:,}-ROM dry-run case (a minute or "
                             f"more each)")
    parser.add_argument("--baseline", metavar="EXE",
                        help="another vostrel (today's) to run alternately in the flush cases, "
                             "with the targets against it")
    args = parser.parse_args()
    if args.runs is None:
        args.runs = FLUSH_RUNS if args.flush_only else CHECK_RUNS if args.checks_only else 21
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    exe = os.path.abspath(args.exe)
    work = tempfile.mkdtemp(prefix="vostrel-bench-", dir=args.dir)
    try:
        print(f"machine: {platform.machine()}, {os.cpu_count()} cores, {platform.system()} "
              f"{platform.release()}")
        print(f"scratch folder file system: {fs_type(work)}; {args.runs} runs each, alternating")
        print()
        if args.scaling_only:
            run_scaling(exe, work, args.sizes)
            return
        if args.flush_only:
            run_flush(exe, baseline, work, args.runs, args.card_runs)
            return
        if args.checks_only:
            run_checks(exe, work, args.runs, args.large_runs)
            return
        print("| case | vostrel median | peer median | median ratio | durable peer median "
              "| median ratio to it | vostrel peak RSS |")
        print("|---|---|---|---|---|---|---|")
        for label, template_size, prefix, rom_size, replace in CASES:
            tool, cat, ratio, durable, durable_ratio, peak = bench_case(
                exe, work, args.runs, template_size, prefix, rom_size, replace)
            durable_cells = ("the peer | " if replace else f"{milliseconds(durable)} | ") + \
                f"{durable_ratio:.2f}"
            print(f"| {label} | {milliseconds(tool)} | {milliseconds(cat)} | {ratio:.2f} "
                  f"| {durable_cells} | {'n/a' if peak is None else f'{peak} KiB'} |", flush=True)
        tool, loop, ratio, peak, one = bench_collection(exe, work, args.runs)
        print(f"| {COLLECTION_SIZE} ROMs of 256 KiB + 1 MiB template, `-d` against the sh loop "
              f"| {milliseconds(tool)} | {milliseconds(loop)} | {ratio:.2f} | | "
              f"| {'n/a' if peak is None else f'{peak} KiB (one ROM: {one} KiB)'} |", flush=True)
        print("The durable peer of a new file is `cat` and `sync FILE`; a replacement's peer is "
              "durable already; the flush cases below weigh the collection's.")
        print()
        print("| case | ZIPs median | ROMs median | median ratio | ZIPs peak RSS "
              "| ROMs peak RSS |")
        print("|---|---|---|---|---|---|")
        print_zip_set(*bench_zip_set(exe, work, args.runs))
        print()
        run_scaling(exe, work, args.sizes)
        print()
        run_checks(exe, work, args.runs, args.large_runs)
        print()
        run_flush(exe, baseline, work, args.runs, args.card_runs)
    finally:
        shutil.rmtree(work)


def run_scaling(exe, work, sizes):
    if not os.path.exists("/usr/bin/time"):
        print("collections by size: not measured (no GNU time)")
        return
    results = {}
    for size in sorted(int(n) for n in sizes.split(",")):
        result = bench_scaling(exe, work, size)
        if result is not None:
            results[size] = result
    print_scaling(results)


def fs_type(path):
    """The type of the file system that holds `path`, as it is mounted
    (statfs can not tell ext4 from ext2/ext3: they share a magic number)."""
    try:
        result = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path],
                                capture_output=True, text=True)
        if result.returncode == 0 and result.stdout.strip():
            return result.stdout.strip()
        result = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
        return result.stdout.strip() or "unknown"
    except OSError:
        return "unknown"


if __name__ == "__main__":
    main()
