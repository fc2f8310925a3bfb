"""A slow SD card for the bench, built of real parts:

    a backing file on /dev/shm
      <- model.c (FUSE: the card's controller, one device clock) as ctl/card.img
      <- a loop device over card.img (the card's block device)
      <- exFAT (mkfs.exfat), mounted with exfat-fuse at mnt

so that the page cache, the block layer and the exFAT driver decide what
reaches the card and when, and the model counts it.
"""

import contextlib
import mmap
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# The words of the shared file, in the order of struct card_stats.
FIELDS = ["flush_us", "mib_us", "writes", "bytes_written", "fsyncs", "commits", "uncommitted"]
COUNTERS = FIELDS[2:6]
TOOLS = ["losetup", "mkfs.exfat", "mount.exfat-fuse", "fusermount", "umount", "cc", "pkg-config"]


def missing():
    """Why the card can not be built here, or None when it can."""
    if os.geteuid() != 0:
        return "not root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if not os.path.isdir("/dev/shm"):
        return "no /dev/shm"
    absent = [tool for tool in TOOLS if shutil.which(tool) is None]
    if absent:
        return "no " + ", ".join(absent)
    if subprocess.run(["pkg-config", "--exists", "fuse"]).returncode != 0:
        return "no libfuse 2 to build the card's model with (libfuse-dev)"
    return None


class Card:
    """A mounted card: `mnt` is its file system, `device` its loop device."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.mnt = os.path.join(scratch, "mnt")
        self.ctl = os.path.join(scratch, "ctl")
        self.device = None
        self.model = None
        self.backing = None
        self._stats = None
        self._mounted = False

    def counters(self):
        """The model's settings and counters, as a dict."""
        return dict(zip(FIELDS, struct.unpack(f"{len(FIELDS)}Q", self._stats[:8 * len(FIELDS)])))

    def reset(self):
        """Zeroes the counters; the bytes not yet committed stay counted.
        Only between runs, when nothing writes to the card."""
        start = 8 * FIELDS.index(COUNTERS[0])
        self._stats[start:start + 8 * len(COUNTERS)] = bytes(8 * len(COUNTERS))

    def profile(self, flush_us, mib_us):
        self._stats[0:16] = struct.pack("2Q", flush_us, mib_us)

    def settle(self):
        """Sends everything written so far to the card and commits it, so
        that a run starts with nothing of the last one left to write."""
        subprocess.run(["sync", "-f", self.mnt], check=True)
        fd = os.open(self.device, os.O_RDONLY)
        try:
            os.fsync(fd)  # the block device's flush reaches the model as an fsync
        finally:
            os.close(fd)

    def _up(self, size):
        os.makedirs(self.scratch, exist_ok=True)
        model = os.path.join(self.scratch, "model")
        flags = subprocess.run(["pkg-config", "fuse", "--cflags", "--libs"], check=True,
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", model,
                        os.path.join(HERE, "model.c"), *flags], check=True)
        self.backing = tempfile.mkdtemp(prefix="vostrel-card-", dir="/dev/shm")
        image = os.path.join(self.backing, "card.img")
        with open(image, "wb") as f:
            f.truncate(size)
        stats = os.path.join(self.scratch, "stats")
        with open(stats, "wb") as f:
            f.write(bytes(8 * len(FIELDS)))
        with open(stats, "r+b") as f:
            self._stats = mmap.mmap(f.fileno(), 8 * len(FIELDS))
        os.mkdir(self.ctl)
        os.mkdir(self.mnt)
        # A session of their own: a Ctrl-C reaches the bench alone, which
        # then takes the stack down in order.
        self.model = subprocess.Popen([model, image, self.ctl, stats, "-f",
                                       "-o", "big_writes,fsname=vostrel-card"],
                                      start_new_session=True)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.ctl):
            if self.model.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the card's model did not mount")
            time.sleep(0.01)
        self.device = subprocess.run(["losetup", "--find", "--show",
                                      os.path.join(self.ctl, "card.img")],
                                     check=True, capture_output=True, text=True).stdout.strip()
        subprocess.run(["mkfs.exfat", self.device], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["mount.exfat-fuse", self.device, self.mnt], check=True,
                       stdout=subprocess.DEVNULL, start_new_session=True)
        self._mounted = True

    def _down(self):
        """Takes down whatever of the stack is up, top first; never raises."""
        if self._mounted:
            if subprocess.run(["umount", self.mnt]).returncode != 0:
                subprocess.run(["umount", "-l", self.mnt])
        if self.device:
            subprocess.run(["losetup", "-d", self.device])
            # The loop device lets go of card.img asynchronously.
            deadline = time.monotonic() + 10
            image = os.path.join(self.ctl, "card.img")
            while time.monotonic() < deadline and subprocess.run(
                    ["losetup", "-j", image], capture_output=True, text=True).stdout.strip():
                time.sleep(0.05)
        if self.model is not None:
            if os.path.ismount(self.ctl):
                if subprocess.run(["fusermount", "-u", self.ctl]).returncode != 0:
                    subprocess.run(["fusermount", "-u", "-z", self.ctl])
            try:
                self.model.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.model.kill()
                self.model.wait()
        if self._stats is not None:
            self._stats.close()
        if self.backing:
            shutil.rmtree(self.backing, ignore_errors=True)
        # What the stack made in the scratch folder goes too, so that the
        # folder can hold another card.
        for folder in (self.ctl, self.mnt):
            if os.path.isdir(folder) and not os.path.ismount(folder):
                with contextlib.suppress(OSError):
                    os.rmdir(folder)
        for name in ("model", "stats"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(self.scratch, name))


@contextlib.contextmanager
def mounted(scratch, size=1 << 30):
    """A card of `size` bytes in `scratch` (a folder of its own), taken
    down on the way out however the block ends, Ctrl-C included."""
    card = Card(scratch)
    try:
        card._up(size)
        yield card
    finally:
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            card._down()
        finally:
            signal.signal(signal.SIGINT, previous)
