"""Checks what the release packages in DIST hold.

    packages.py DIST VERSION EPOCH_FILE

EPOCH_FILE holds the SOURCE_DATE_EPOCH that the release was built with.

Each archive must list exactly its entries, in order, with their modes,
owner and that time; the files the source has must be its bytes;
the programs must be built as promised (the exe with no link time in it,
the tarball's program static, the Debian package's dynamic with its
libraries as dependencies); and SHA256SUMS must name all three packages
with their hashes.
"""

import gzip
import hashlib
import os
import struct
import subprocess
import sys
import tarfile
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
problems = []


def check(condition, message):
    if not condition:
        problems.append(message)


def source_bytes(name):
    with open(os.path.join(SOURCE, name), "rb") as file:
        return file.read()


def elf_interpreter(program):
    """The loader an ELF program asks for, or None for a static one."""
    if program[:4] != b"\x7fELF":
        return "not ELF"
    phoff, = struct.unpack_from("<Q", program, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", program, 0x36)
    for index in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", program, phoff + index * phentsize)
        if kind == 3:  # PT_INTERP
            return program[offset:offset + size].rstrip(b"\0").decode()
    return None


def check_zip(path, epoch):
    with zipfile.ZipFile(path) as archive:
        listing = [(info.filename, info.external_attr >> 16, info.date_time)
                   for info in archive.infolist()]
        # A ZIP keeps times in two-second steps.
        stamp = time.gmtime(epoch - epoch % 2)[:6]
        check(listing == [("LICENSE", 0o100644, stamp), ("README.md", 0o100644, stamp),
                          ("vostrel.exe", 0o100755, stamp)],
              f"{path} lists {listing}")
        for name in ("LICENSE", "README.md"):
            check(archive.read(name) == source_bytes(name), f"{path}: {name} is not the source's")
        exe = archive.read("vostrel.exe") if "vostrel.exe" in archive.namelist() else b""
    check(exe[:2] == b"MZ", f"{path}: vostrel.exe is not an exe")
    if exe[:2] == b"MZ":
        pe, = struct.unpack_from("<I", exe, 0x3C)
        check(exe[pe:pe + 4] == b"PE\0\0", f"{path}: vostrel.exe has no PE header")
        linked, = struct.unpack_from("<I", exe, pe + 8)
        check(linked == 0, f"{path}: vostrel.exe carries a link time, {linked}")


def check_tarball(path, version, epoch):
    top = f"vostrel-{version}-linux-x86_64"
    expected = [
        (top, 0o755), (f"{top}/bin", 0o755), (f"{top}/bin/vostrel", 0o755),
        (f"{top}/share", 0o755), (f"{top}/share/bash-completion", 0o755),
        (f"{top}/share/bash-completion/completions", 0o755),
        (f"{top}/share/bash-completion/completions/vostrel", 0o644), (f"{top}/share/doc", 0o755),
        (f"{top}/share/doc/vostrel", 0o755), (f"{top}/share/doc/vostrel/LICENSE", 0o644),
        (f"{top}/share/doc/vostrel/README.md", 0o644), (f"{top}/share/man", 0o755),
        (f"{top}/share/man/man1", 0o755), (f"{top}/share/man/man1/vostrel.1.gz", 0o644),
    ]
    with tarfile.open(path) as archive:
        members = archive.getmembers()
        check([(member.name, member.mode) for member in members] == expected,
              f"{path} lists {[(member.name, oct(member.mode)) for member in members]}")
        for member in members:
            check((member.uid, member.gid, member.uname, member.gname, member.mtime)
                  == (0, 0, "root", "root", epoch),
                  f"{path}: {member.name} is not root's at the release's time")
            check(member.isdir() or member.isfile(), f"{path}: {member.name} is neither file nor folder")

        def read(name):
            try:
                return archive.extractfile(f"{top}/{name}").read()
            except (KeyError, AttributeError):
                return b""

        for name in ("LICENSE", "README.md"):
            check(read(f"share/doc/vostrel/{name}") == source_bytes(name),
                  f"{path}: {name} is not the source's")
        check(read("share/bash-completion/completions/vostrel")
              == source_bytes("completion/vostrel.bash"), f"{path}: the completion is not the source's")
        check(gzip.decompress(read("share/man/man1/vostrel.1.gz") or gzip.compress(b""))
              == source_bytes("doc/vostrel.1"), f"{path}: the manual page is not the source's")
        interpreter = elf_interpreter(read("bin/vostrel"))
    check(interpreter is None, f"{path}: bin/vostrel is not a static program ({interpreter})")
    with open(path, "rb") as file:
        header = file.read(10)
    check(header[3] & 0x08 == 0 and struct.unpack_from("<I", header, 4)[0] == epoch,
          f"{path}: the gzip header carries a name or another time")


def check_deb(path, version, epoch):
    def dpkg_deb(option, *arguments):
        return subprocess.run(["dpkg-deb", option, path, *arguments], capture_output=True,
                              text=True, check=True).stdout

    fields = {name: dpkg_deb("--field", name).strip()
              for name in ("Package", "Version", "Architecture", "Depends")}
    check(fields["Package"] == "vostrel" and fields["Version"] == version
          and fields["Architecture"] == "amd64", f"{path} says {fields}")
    depends = [item.split()[0] for item in fields["Depends"].split(",")]
    check("libc6" in depends and "libstdc++6" in depends and "zlib1g" in depends,
          f"{path} does not depend on the C and C++ libraries and zlib: {fields['Depends']}")
    stamp = time.strftime("%Y-%m-%d %H:%M", time.gmtime(epoch))
    listing = [line.split() for line in dpkg_deb("--contents").splitlines()]
    listing = [(words[0], words[1], words[3] + " " + words[4], words[5]) for words in listing]
    folder, file, program = "drwxr-xr-x", "-rw-r--r--", "-rwxr-xr-x"
    names = [(folder, "./usr/"), (folder, "./usr/bin/"), (program, "./usr/bin/vostrel"),
             (folder, "./usr/share/"), (folder, "./usr/share/bash-completion/"),
             (folder, "./usr/share/bash-completion/completions/"),
             (file, "./usr/share/bash-completion/completions/vostrel"),
             (folder, "./usr/share/doc/"),
             (folder, "./usr/share/doc/vostrel/"), (file, "./usr/share/doc/vostrel/README.md"),
             (file, "./usr/share/doc/vostrel/copyright"), (folder, "./usr/share/man/"),
             (folder, "./usr/share/man/man1/"), (file, "./usr/share/man/man1/vostrel.1.gz")]
    check(listing == [(mode, "root/root", stamp, name) for mode, name in names],
          f"{path} lists {listing}")


def main():
    dist, version, epoch_file = sys.argv[1:]
    with open(epoch_file, encoding="ascii") as file:
        epoch = int(file.read())
    packages = [f"vostrel-{version}-win64.zip", f"vostrel-{version}-linux-x86_64.tar.gz",
                f"vostrel_{version}_amd64.deb"]
    for name in packages:
        if not os.path.isfile(os.path.join(dist, name)):
            sys.exit(f"packages.py: {dist} has no {name}")
    check_zip(os.path.join(dist, packages[0]), epoch)
    check_tarball(os.path.join(dist, packages[1]), version, epoch)
    check_deb(os.path.join(dist, packages[2]), version, epoch)

    sums = []
    for name in packages:
        with open(os.path.join(dist, name), "rb") as file:
            sums.append(f"{hashlib.sha256(file.read()).hexdigest()}  {name}\n")
    with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as file:
        check(file.read() == "".join(sums), "SHA256SUMS is not the three packages' hashes")

    if problems:
        sys.exit("packages.py:\n  " + "\n  ".join(problems))
    print(f"{', '.join(packages)} and SHA256SUMS hold what they should")


if __name__ == "__main__":
    main()
