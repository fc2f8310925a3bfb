#!/usr/bin/env python3
"""Times vostrel against cat over the same bytes and reports peak memory.

Each case makes a template and a ROM in a scratch folder, then runs the tool
and its peer alternately, so that both see the same state of the machine,
and prints both medians, the median of the pairwise ratios (tool / peer, run
by run) and the tool's peak resident memory. The peer of a new file is
`cat vostrel.bin rom.sms > out.dol`; the peer of a replacement is what a
careful script does: cat into a temporary file, fsync it, rename it over the
old one. The collection case converts 300 ROMs with one `vostrel -d`
against the README's sh loop with `cat` in the tool's place, and compares
the batch's peak memory with that of a one-ROM batch. The ZIP set case
converts 300 ROMs, each deflated in a ZIP of its own, with one `vostrel -d`
against the same ROMs unpacked, and says whether its time and memory are
within the targets. A benchmark, not a test: it never fails on figures.

    python3 bench/bench.py [--exe build/default/vostrel] [--runs 21] [--dir DIR]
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


def run_cat(work, replace):
    """One run of the peer; returns its wall time in seconds. For a
    replacement the fsync and the rename are timed with it."""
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


def bench_collection(exe, work, runs):
    """300 ROMs of 256 KiB with a 1 MiB template: one batch against a loop."""
    write_pattern(os.path.join(work, "vostrel.bin"), MIB, 1, (512 * KIB).to_bytes(4, "big"))
    roms = os.path.join(work, "roms")
    os.mkdir(roms)
    block = bytes((i * 131 + 7 + (i >> 12)) & 0xFF for i in range(256 * KIB + COLLECTION_SIZE))
    names = []
    for i in range(COLLECTION_SIZE):
        name = f"roms/Game {i:03} (USA, Europe).sms"
        with open(os.path.join(work, name), "wb") as f:
            f.write(block[i:i + 256 * KIB])
        names.append(name)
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


def bench_scaling(exe, work, size):
    """One `-d` over `size` ROMs into an empty folder, then again into the
    folder that the first filled. Returns (wall, CPU, peak) of each, or
    nothing when the disk has no room for the DOLs."""
    need = size * (SCALING_TEMPLATE + 512 * KIB + SCALING_ROM) * 5 // 4
    if shutil.disk_usage(work).free < need:
        print(f"{size} ROMs: skipped, {need >> 30} GiB of free space needed", flush=True)
        return None
    write_pattern(os.path.join(work, "vostrel.bin"), SCALING_TEMPLATE, 1, (0).to_bytes(4, "big"))
    roms = os.path.join(work, "roms")
    os.mkdir(roms)
    block = bytes((i * 131 + 7 + (i >> 12)) & 0xFF for i in range(SCALING_ROM + 256))
    names = []
    for i in range(size):
        name = f"roms/Game {i:05} (USA, Europe).sms"
        with open(os.path.join(work, name), "wb") as f:
            f.write(block[i % 256:i % 256 + SCALING_ROM])
        names.append(name)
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

    tool_times, cat_times = [], []
    # One untimed round of each warms the page cache and the binaries.
    for timed in [False] + [True] * runs:
        prepare()
        tool = run_tool(exe, work)
        prepare()
        cat = run_cat(work, replace)
        if timed:
            tool_times.append(tool)
            cat_times.append(cat)
    prepare()
    peak = peak_of([exe, "-o", "out.dol", "rom.sms"], work)
    ratios = [t / c for t, c in zip(tool_times, cat_times)]
    return statistics.median(tool_times), statistics.median(cat_times), statistics.median(ratios), peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default="build/default/vostrel")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--dir", help="scratch folder (default: a new one under the system temp)")
    parser.add_argument("--sizes", default=",".join(map(str, SCALING_SIZES)),
                        help="the collection sizes of the scaling case, comma-separated")
    parser.add_argument("--scaling-only", action="store_true",
                        help="only the collections of growing size")
    args = parser.parse_args()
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
        print("| case | vostrel median | peer median | median ratio | vostrel peak RSS |")
        print("|---|---|---|---|---|")
        for label, template_size, prefix, rom_size, replace in CASES:
            tool, cat, ratio, peak = bench_case(exe, work, args.runs, template_size, prefix,
                                                rom_size, replace)
            print(f"| {label} | {milliseconds(tool)} | {milliseconds(cat)} | {ratio:.2f} "
                  f"| {'n/a' if peak is None else f'{peak} KiB'} |", flush=True)
        tool, loop, ratio, peak, one = bench_collection(exe, work, args.runs)
        print(f"| {COLLECTION_SIZE} ROMs of 256 KiB + 1 MiB template, `-d` against the sh loop "
              f"| {milliseconds(tool)} | {milliseconds(loop)} | {ratio:.2f} "
              f"| {'n/a' if peak is None else f'{peak} KiB (one ROM: {one} KiB)'} |", flush=True)
        print()
        print("| case | ZIPs median | ROMs median | median ratio | ZIPs peak RSS "
              "| ROMs peak RSS |")
        print("|---|---|---|---|---|---|")
        print_zip_set(*bench_zip_set(exe, work, args.runs))
        print()
        run_scaling(exe, work, args.sizes)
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
    """The file system's name as the kernel reports it (ext4 shows as
    ext2/ext3: they share a magic number)."""
    try:
        result = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
        return result.stdout.strip() or "unknown"
    except OSError:
        return "unknown"


if __name__ == "__main__":
    main()
