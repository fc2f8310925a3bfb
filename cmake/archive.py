"""Packs an installed tree into a ZIP or a .tar.gz that is the same bytes
wherever and whenever it is made.

    archive.py OUTPUT TREE [TOP]

OUTPUT ends in .zip or .tar.gz. Entries come in name order, folders before
what they hold, each dated SOURCE_DATE_EPOCH and owned by root, with mode
755 for folders and programs and 644 for the rest, whatever the umask was.
TOP, when given, is a folder that holds everything in the archive.
"""

import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def entries(tree):
    """(path in the archive, path on disk, is a folder), in name order."""
    found = []
    for folder, folders, files in os.walk(tree):
        folders.sort()
        relative = os.path.relpath(folder, tree)
        if relative != ".":
            found.append((relative.replace(os.sep, "/"), folder, True))
        for name in sorted(files):
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, tree).replace(os.sep, "/"), path, False))
    return found


def mode_of(path, is_folder):
    if is_folder or os.stat(path).st_mode & stat.S_IXUSR:
        return 0o755
    return 0o644


def write_zip(output, items, epoch):
    # A ZIP's times are local times of two-second steps, from 1980 on.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for name, path, is_folder in items:
            info = zipfile.ZipInfo(name + "/" if is_folder else name, stamp)
            info.create_system = 3  # Unix, so that the modes below are read
            info.external_attr = (mode_of(path, is_folder) | (stat.S_IFDIR if is_folder else stat.S_IFREG)) << 16
            if is_folder:
                archive.writestr(info, b"")
                continue
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)


def write_tar_gz(output, items, epoch):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, path, is_folder in items:
            info = tarfile.TarInfo(name)
            info.mtime = epoch
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mode = mode_of(path, is_folder)
            if is_folder:
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
                continue
            info.size = os.path.getsize(path)
            with open(path, "rb") as source:
                archive.addfile(info, source)
    # No file name in the gzip header, and the epoch for its time.
    with open(output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", compresslevel=9,
                                                  fileobj=raw, mtime=epoch) as packed:
        packed.write(buffer.getvalue())


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    output, tree = sys.argv[1:3]
    top = sys.argv[3] if len(sys.argv) == 4 else None
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    items = entries(tree)
    if top:
        items = [(top, tree, True)] + [(f"{top}/{name}", path, is_folder)
                                       for name, path, is_folder in items]
    if output.endswith(".zip"):
        write_zip(output, items, epoch)
    elif output.endswith(".tar.gz"):
        write_tar_gz(output, items, epoch)
    else:
        sys.exit(f"archive.py: {output}: neither .zip nor .tar.gz")


if __name__ == "__main__":
    main()
