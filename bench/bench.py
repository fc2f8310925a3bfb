#!/usr/bin/env python3
"""Times vostrel against cat over the same bytes and reports peak memory.

Makes a 64 MiB template and ROMs of 0 B, 512 KiB, 4 MiB and 64 MiB in a
scratch folder, then for each ROM runs the tool and `cat vostrel.bin ROM`
alternately, each writing a new file, and prints the median wall time, the
tool/cat ratio and the tool's peak resident memory. A benchmark, not a test:
it never fails on figures.

    python3 bench/bench.py [--exe build/default/vostrel] [--runs 7] [--dir DIR]
"""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import tempfile
import time

MIB = 1 << 20
ROM_SIZES = [("0 B", 0), ("512 KiB", 512 * 1024), ("4 MiB", 4 * MIB), ("64 MiB", 64 * MIB)]


def write_pattern(f, size, seed):
    """Writes `size` bytes that are neither zero nor sparse, a MiB at a time."""
    block = bytes((i * 131 + seed + (i >> 12)) & 0xFF for i in range(MIB))
    whole, rest = divmod(size, MIB)
    for _ in range(whole):
        f.write(block)
    f.write(block[:rest])


def timed(argv, cwd, stdin=None, stdout=None):
    """Runs argv and returns its wall time in seconds; stops the benchmark
    if it fails."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE if stdin else None,
                            stdout=stdout or subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin:
        proc.stdin.write(stdin)
        proc.stdin.close()
    proc.wait()
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"{argv[0]} failed with status {proc.returncode}")
    return elapsed


def peak_memory(exe, work):
    """The tool's peak resident set in KiB, from GNU time. A child's own
    rusage would include the pages of the process that forked it."""
    if not os.path.exists("/usr/bin/time"):
        return None
    report = os.path.join(work, "time.txt")
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, exe, "rom.sms"], cwd=work,
                          input=b"out.dol\n", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if proc.returncode != 0:
        raise SystemExit(f"{exe} failed with status {proc.returncode}")
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.remove(report)
    os.remove(os.path.join(work, "out.dol"))
    return peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default="build/default/vostrel")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", help="scratch folder (default: a new one under the system temp)")
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    work = tempfile.mkdtemp(prefix="vostrel-bench-", dir=args.dir)
    try:
        prefix_len = 32 * MIB
        with open(os.path.join(work, "vostrel.bin"), "wb") as f:
            f.write(prefix_len.to_bytes(4, "big"))
            write_pattern(f, 64 * MIB - 4, 1)
        print(f"machine: {platform.machine()}, {os.cpu_count()} cores, {platform.system()} "
              f"{platform.release()}, {platform.python_implementation()} harness")
        print(f"scratch folder file system: {fs_type(work)}; {args.runs} runs each, alternating")
        print()
        print("| ROM | vostrel median | cat median | ratio | vostrel peak RSS |")
        print("|---|---|---|---|---|")
        for label, size in ROM_SIZES:
            rom = os.path.join(work, "rom.sms")
            with open(rom, "wb") as f:
                write_pattern(f, size, 7)
            tool_times, cat_times = [], []
            out = os.path.join(work, "out.dol")
            for _ in range(args.runs):
                if os.path.exists(out):
                    os.remove(out)
                seconds = timed([exe, "rom.sms"], work, stdin=b"out.dol\n")
                tool_times.append(seconds)
                os.remove(out)
                with open(out, "wb") as sink:
                    seconds = timed(["cat", "vostrel.bin", "rom.sms"], work, stdout=sink)
                cat_times.append(seconds)
                os.remove(out)
            tool, cat = statistics.median(tool_times), statistics.median(cat_times)
            peak = peak_memory(exe, work)
            print(f"| {label} | {tool * 1000:.1f} ms | {cat * 1000:.1f} ms | {tool / cat:.2f} "
                  f"| {'n/a' if peak is None else f'{peak} KiB'} |")
    finally:
        shutil.rmtree(work)


def fs_type(path):
    try:
        result = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
        return result.stdout.strip() or "unknown"
    except OSError:
        return "unknown"


if __name__ == "__main__":
    main()
