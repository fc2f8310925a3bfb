"""Checks what the release packages in DIST hold.

    packages.py DIST VERSION_FILE EPOCH_FILE

VERSION_FILE and EPOCH_FILE hold the version and the SOURCE_DATE_EPOCH that
the release target gave the packages; the release's builds are in the
folder that holds them.

Each archive must list exactly its entries, in order, with their modes,
owner and that time; the files the source has must be its bytes, and
Debian's compressed documents those bytes as gzip -9n packs them; the
programs must be built as promised (the exe with no link time in it, the
tarball's program static, the Debian package's dynamic with its libraries
as dependencies, each with Debian's hardening and no .comment section);
the page's ZIP must hold the page's files as the source and the release's
web build have them, the core's wasm inside its script; each package must
carry THIRD-PARTY.md with the packages it was built from at their
installed (or, for npm's, pinned) versions, and the licence texts it
names; BUILDINFO.txt must say what made the release; and SHA256SUMS must
name the four packages and BUILDINFO.txt with their hashes.
"""

import base64
import gzip
import hashlib
import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAINTAINER = "vostrel <vostrel@users.noreply.invalid>"
problems = []


def check(condition, message):
    if not condition:
        problems.append(message)


def source_bytes(name):
    with open(os.path.join(SOURCE, name), "rb") as file:
        return file.read()


def gzip_n(data):
    """DATA as `gzip -9n` packs it: the bytes dh_compress leaves."""
    return subprocess.run(["gzip", "-9n", "-c"], input=data, capture_output=True,
                          check=True).stdout


def unpacked(data):
    """What gzip data holds; nothing for no data."""
    return gzip.decompress(data) if data else b""


def installed_version(package):
    found = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                           text=True)
    return found.stdout if found.returncode == 0 else None


def elf_segments(program):
    """The program headers' types, or None for what is not a 64-bit ELF."""
    if program[:4] != b"\x7fELF":
        return None
    phoff, = struct.unpack_from("<Q", program, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", program, 0x36)
    return [struct.unpack_from("<IIQQQQ", program, phoff + index * phentsize)
            for index in range(phnum)]


def elf_interpreter(program):
    """The loader an ELF program asks for, or None for a static one."""
    for kind, _, offset, _, _, size in elf_segments(program) or []:
        if kind == 3:  # PT_INTERP
            return program[offset:offset + size].rstrip(b"\0").decode()
    return None


def saved(data, name):
    """DATA written to NAME in the release's build folder, for the tools
    that take a file: its path."""
    path = os.path.join(WORK, name)
    with open(path, "wb") as file:
        file.write(data)
    return path


def readelf(path, *options):
    return subprocess.run(["readelf", "-W", *options, path], capture_output=True, text=True,
                          check=True).stdout


def check_elf_hardening(where, path, dynamic):
    sections = readelf(path, "-S")
    check(".comment" not in sections, f"{where}: the program keeps its .comment section")
    check("GNU_RELRO" in readelf(path, "-l"), f"{where}: the program has no RELRO segment")
    if dynamic:
        check("BIND_NOW" in readelf(path, "-d"), f"{where}: the program is not linked -z now")
        symbols = readelf(path, "--dyn-syms")
        check("__stack_chk_fail" in symbols, f"{where}: the program has no stack protector")
        check(re.search(r"__\w+_chk\b", symbols.replace("__stack_chk_fail", "")) is not None,
              f"{where}: the program calls no fortified function")


def check_build_flags(build, elf):
    """The flags of Debian's hardening, on every object and on the link, as
    the build's ninja file gives them."""
    with open(os.path.join(WORK, build, "build.ninja"), encoding="utf-8") as file:
        blocks = file.read().split("\nbuild ")
    objects = [block for block in blocks if re.match(r"CMakeFiles/\S+\.(o|obj):", block)]
    check(objects, f"the {build} build's ninja file lists no objects")
    for block in objects:
        name = block.split(":")[0]
        check("-fstack-protector-strong" in block and "-D_FORTIFY_SOURCE=2" in block,
              f"the {build} build compiles {name} without the stack protector or fortify")
    link = [block for block in blocks if re.match(r"vostrel(\.exe)?:", block)]
    wanted = ["-fstack-protector-strong"] + (["-Wl,-z,relro,-z,now"] if elf else [])
    check(link and all(flag in link[0] for flag in wanted),
          f"the {build} build does not link with {' '.join(wanted)}")


def check_notices(where, text, shipped, flavour):
    """THIRD-PARTY.md as the package carries it, and the licence texts,
    by name, that it says the package carries."""
    source = source_bytes("THIRD-PARTY.md").decode()
    check(text.startswith(source), f"{where}: THIRD-PARTY.md does not start as the source's")
    rows = re.findall(r"^\| (.+?) \| (.+?) \| `(\S+)` (\S+) \| `(\S+)` (\S+) \| (.+) \|$",
                      text[len(source):], re.MULTILINE)
    expected = {"windows": {"g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix",
                            "mingw-w64-x86-64-dev", "libz-mingw-w64-dev"},
                "static": {"libc6-dev", "libstdc++-12-dev", "libgcc-12-dev", "zlib1g-dev"},
                "dynamic": {"libc6-dev", "libgcc-12-dev", "zlib1g-dev"}}[flavour]
    # The GCC packages are those of whichever GCC the machine has.
    names = {re.sub(r"-1[0-9]-dev$", "-12-dev", row[2]) for row in rows}
    check(names == expected, f"{where}: THIRD-PARTY.md lists {sorted(names)}")
    named = set()
    for library, _, package, version, source_package, _, texts in rows:
        check(installed_version(package) == version,
              f"{where}: THIRD-PARTY.md has {package} {version} for {library}, "
              f"but {installed_version(package)} is installed")
        for name in re.findall(r"`licenses/([^`]+)`", texts):
            named.add(name)
            # A library's Debian copyright file, or a licence Debian keeps.
            origin = (f"/usr/share/doc/{package}/copyright" if name == f"{source_package}.txt"
                      else f"/usr/share/common-licenses/{name[:-len('.txt')]}")
            with open(origin, "rb") as file:
                check(shipped.get(name) == file.read(), f"{where}: licenses/{name} is not {origin}")
    wanted = {"windows": {"mingw-w64.txt"}, "static": {"LGPL-2.1.txt", "glibc.txt"},
              "dynamic": set()}[flavour]
    check(named == wanted == set(shipped),
          f"{where}: THIRD-PARTY.md names {sorted(named)}, the package holds {sorted(shipped)}")


def check_zip(path, epoch):
    with zipfile.ZipFile(path) as archive:
        listing = [(info.filename, info.external_attr >> 16, info.date_time)
                   for info in archive.infolist()]
        # A ZIP keeps times in two-second steps.
        stamp = time.gmtime(epoch - epoch % 2)[:6]
        file, program, folder = 0o100644, 0o100755, 0o40755
        check(listing == [("CHANGELOG.md", file, stamp), ("LICENSE", file, stamp),
                          ("README.md", file, stamp), ("THIRD-PARTY.md", file, stamp),
                          ("vostrel.exe", program, stamp), ("licenses/", folder, stamp),
                          ("licenses/mingw-w64.txt", file, stamp)],
              f"{path} lists {listing}")
        names = archive.namelist()
        for name in ("CHANGELOG.md", "LICENSE", "README.md"):
            check(name in names and archive.read(name) == source_bytes(name),
                  f"{path}: {name} is not the source's")
        if "THIRD-PARTY.md" in names:
            check_notices(path, archive.read("THIRD-PARTY.md").decode(),
                          {name[len("licenses/"):]: archive.read(name) for name in names
                           if name.startswith("licenses/") and not name.endswith("/")}, "windows")
        exe = archive.read("vostrel.exe") if "vostrel.exe" in names else b""
    check(exe[:2] == b"MZ", f"{path}: vostrel.exe is not an exe")
    if exe[:2] == b"MZ":
        pe, = struct.unpack_from("<I", exe, 0x3C)
        check(exe[pe:pe + 4] == b"PE\0\0", f"{path}: vostrel.exe has no PE header")
        linked, = struct.unpack_from("<I", exe, pe + 8)
        check(linked == 0, f"{path}: vostrel.exe carries a link time, {linked}")
        # libssp, which the stack protector and fortify link in, says these.
        check(b"stack smashing detected" in exe and b"buffer overflow detected" in exe,
              f"{path}: vostrel.exe has no stack protector or fortified functions")


def check_tarball(path, version, epoch):
    top = f"vostrel-{version}-linux-x86_64"
    doc = f"{top}/share/doc/vostrel"
    expected = [
        (top, 0o755), (f"{top}/bin", 0o755), (f"{top}/bin/vostrel", 0o755),
        (f"{top}/share", 0o755), (f"{top}/share/bash-completion", 0o755),
        (f"{top}/share/bash-completion/completions", 0o755),
        (f"{top}/share/bash-completion/completions/vostrel", 0o644), (f"{top}/share/doc", 0o755),
        (doc, 0o755), (f"{doc}/CHANGELOG.md", 0o644), (f"{doc}/LICENSE", 0o644),
        (f"{doc}/README.md", 0o644), (f"{doc}/THIRD-PARTY.md", 0o644), (f"{doc}/licenses", 0o755),
        (f"{doc}/licenses/LGPL-2.1.txt", 0o644), (f"{doc}/licenses/glibc.txt", 0o644),
        (f"{top}/share/man", 0o755), (f"{top}/share/man/man1", 0o755),
        (f"{top}/share/man/man1/vostrel.1.gz", 0o644),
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

        for name in ("CHANGELOG.md", "LICENSE", "README.md"):
            check(read(f"share/doc/vostrel/{name}") == source_bytes(name),
                  f"{path}: {name} is not the source's")
        check(read("share/bash-completion/completions/vostrel")
              == source_bytes("completion/vostrel.bash"), f"{path}: the completion is not the source's")
        check(unpacked(read("share/man/man1/vostrel.1.gz"))
              == source_bytes("doc/vostrel.1"), f"{path}: the manual page is not the source's")
        check_notices(path, read("share/doc/vostrel/THIRD-PARTY.md").decode(),
                      {name: read(f"share/doc/vostrel/licenses/{name}")
                       for name in ("LGPL-2.1.txt", "glibc.txt")}, "static")
        program = read("bin/vostrel")
    interpreter = elf_interpreter(program)
    check(interpreter is None, f"{path}: bin/vostrel is not a static program ({interpreter})")
    program_file = saved(program, "program-under-check")
    check_elf_hardening(path, program_file, dynamic=False)
    # The version it says is the packages'.
    os.chmod(program_file, 0o755)
    said = subprocess.run([program_file, "--version"], capture_output=True, text=True).stdout
    check(said == f"vostrel {version}\n", f"{path}: bin/vostrel --version says {said!r}")
    with open(path, "rb") as file:
        header = file.read(10)
    check(header[3] & 0x08 == 0 and struct.unpack_from("<I", header, 4)[0] == epoch,
          f"{path}: the gzip header carries a name or another time")


def check_deb(path, version, epoch):
    def dpkg_deb(option, *arguments):
        # dpkg-deb lists times in the local time zone.
        return subprocess.run(["dpkg-deb", option, path, *arguments], capture_output=True,
                              check=True, env=dict(os.environ, TZ="UTC")).stdout

    fields = {name: dpkg_deb("--field", name).decode().strip()
              for name in ("Package", "Version", "Architecture", "Depends", "Maintainer")}
    check(fields["Package"] == "vostrel" and fields["Version"] == version
          and fields["Architecture"] == "amd64" and fields["Maintainer"] == MAINTAINER,
          f"{path} says {fields}")
    depends = [item.split()[0] for item in fields["Depends"].split(",")]
    check("libc6" in depends and "libstdc++6" in depends and "zlib1g" in depends,
          f"{path} does not depend on the C and C++ libraries and zlib: {fields['Depends']}")
    stamp = time.strftime("%Y-%m-%d %H:%M", time.gmtime(epoch))
    listing = [line.split() for line in dpkg_deb("--contents").decode().splitlines()]
    listing = [(words[0], words[1], words[3] + " " + words[4], words[5]) for words in listing]
    folder, file, program = "drwxr-xr-x", "-rw-r--r--", "-rwxr-xr-x"
    doc = "./usr/share/doc/vostrel/"
    names = [(folder, "./usr/"), (folder, "./usr/bin/"), (program, "./usr/bin/vostrel"),
             (folder, "./usr/share/"), (folder, "./usr/share/bash-completion/"),
             (folder, "./usr/share/bash-completion/completions/"),
             (file, "./usr/share/bash-completion/completions/vostrel"),
             (folder, "./usr/share/doc/"), (folder, doc), (file, doc + "README.Debian"),
             (file, doc + "README.md.gz"), (file, doc + "THIRD-PARTY.md.gz"),
             (file, doc + "changelog.gz"), (file, doc + "copyright"),
             (folder, "./usr/share/man/"), (folder, "./usr/share/man/man1/"),
             (file, "./usr/share/man/man1/vostrel.1.gz"), (folder, "./usr/share/vostrel/")]
    check(listing == [(mode, "root/root", stamp, name) for mode, name in names],
          f"{path} lists {listing}")

    with tarfile.open(fileobj=io.BytesIO(dpkg_deb("--fsys-tarfile"))) as tree:
        def read(name):
            try:
                return tree.extractfile(name).read()
            except (KeyError, AttributeError):
                return b""

        check(read(doc + "README.md.gz") == gzip_n(source_bytes("README.md")),
              f"{path}: README.md.gz is not the source's README as gzip -9n packs it")
        check(read(doc + "README.Debian") == source_bytes("doc/README.Debian"),
              f"{path}: README.Debian is not the source's")
        changelog = read(doc + "changelog.gz")
        check(changelog == gzip_n(unpacked(changelog)),
              f"{path}: changelog.gz is not packed as gzip -9n packs it")
        parsed = subprocess.run(["dpkg-parsechangelog", "--all", "-l",
                                 saved(unpacked(changelog), "changelog-under-check")],
                                capture_output=True, text=True)
        check(parsed.returncode == 0 and f"\nVersion: {version}\n" in parsed.stdout
              and f"\nMaintainer: {MAINTAINER}\n" in parsed.stdout,
              f"{path}: changelog.gz is not a Debian changelog of {version}: {parsed.stdout}"
              f"{parsed.stderr}")
        # Each item of the source's newest section is an item of the entry.
        newest = source_bytes("CHANGELOG.md").decode().split("\n## ")[1]
        items = [" ".join(item.split()) for item in re.split(r"\n- ", newest)[1:]]
        body = " ".join(parsed.stdout.replace("\n .\n", " ").split())
        check(items and all(item in body for item in items),
              f"{path}: changelog.gz leaves out items of CHANGELOG.md's newest section")
        notices = read(doc + "THIRD-PARTY.md.gz")
        check(notices == gzip_n(unpacked(notices)),
              f"{path}: THIRD-PARTY.md.gz is not packed as gzip -9n packs it")
        check_notices(path, unpacked(notices).decode(), {}, "dynamic")
        check_elf_hardening(path, saved(read("./usr/bin/vostrel"), "program-under-check"),
                            dynamic=True)


def pinned_fflate():
    """fflate's version and integrity as package-lock.json pins them."""
    with open(os.path.join(SOURCE, "package-lock.json"), encoding="utf-8") as file:
        entry = json.load(file)["packages"]["node_modules/fflate"]
    return entry["version"], entry["integrity"]


def zlib_source():
    """The Debian source package and version of the installed zlib, which
    the page's build unpacks and compiles."""
    return subprocess.run(["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", "zlib1g"],
                          capture_output=True, text=True, check=True).stdout


PAGE_SOURCES = ("icon.svg", "index.html", "page.js", "style.css")
WEB_LICENCES = {"emscripten.txt": "/usr/share/doc/emscripten/copyright",
                "fflate.txt": os.path.join(SOURCE, "node_modules", "fflate", "LICENSE"),
                "zlib.txt": None}  # the LICENSE of the zlib source the build unpacked


def check_web_notices(where, text, shipped):
    """The page's THIRD-PARTY.md: the source's, then one row for each part
    of others, at the version installed or pinned, with its licence text."""
    source = source_bytes("THIRD-PARTY.md").decode()
    check(text.startswith(source), f"{where}: THIRD-PARTY.md does not start as the source's")
    rows = re.findall(r"^\| (.+?) \| (.+?) \| (.+?) `(\S+)` \| (\S+) \| `licenses/([^`]+)` \|$",
                      text[len(source):], re.MULTILINE)
    zlib_package, zlib_version = zlib_source().split()
    expected = {("Debian binary package", "emscripten", installed_version("emscripten"),
                 "emscripten.txt"),
                ("Debian source package", zlib_package, zlib_version, "zlib.txt"),
                ("npm package", "fflate", pinned_fflate()[0], "fflate.txt")}
    found = {(origin, package, version, name) for _, _, origin, package, version, name in rows}
    check(found == expected and len(rows) == 3,
          f"{where}: THIRD-PARTY.md lists {sorted(found)}, not {sorted(expected)}")
    check(set(shipped) == set(WEB_LICENCES),
          f"{where}: the ZIP holds the licence texts {sorted(shipped)}")
    origins = dict(WEB_LICENCES, **{"zlib.txt": os.path.join(WORK, "web", "_deps", "zlib",
                                                             "LICENSE")})
    for name, origin in origins.items():
        with open(origin, "rb") as file:
            check(shipped.get(name) == file.read(), f"{where}: licenses/{name} is not {origin}")


def check_web_zip(path, version, epoch):
    top = f"vostrel-{version}-web"
    page = os.path.join(WORK, "web", "web")
    with zipfile.ZipFile(path) as archive:
        listing = [(info.filename, info.external_attr >> 16, info.date_time)
                   for info in archive.infolist()]
        stamp = time.gmtime(epoch - epoch % 2)[:6]
        file, folder = 0o100644, 0o40755
        names = [(f"{top}/", folder), (f"{top}/LICENSE", file), (f"{top}/THIRD-PARTY.md", file),
                 *[(f"{top}/{name}", file) for name in sorted(PAGE_SOURCES + (
                     "fflate.js", "vostrel-core.js"))],
                 (f"{top}/licenses/", folder),
                 *[(f"{top}/licenses/{name}", file) for name in sorted(WEB_LICENCES)]]
        check(listing == [(name, mode, stamp) for name, mode in names], f"{path} lists {listing}")

        def read(name):
            return archive.read(f"{top}/{name}") if f"{top}/{name}" in archive.namelist() else b""

        check(read("LICENSE") == source_bytes("LICENSE"), f"{path}: LICENSE is not the source's")
        for name in PAGE_SOURCES:
            check(read(name) == source_bytes(f"web/{name}"), f"{path}: {name} is not the source's")
        # The ZIP writer as npm ci installed it, at the version the lock pins.
        fflate_folder = os.path.join(SOURCE, "node_modules", "fflate")
        with open(os.path.join(fflate_folder, "package.json"), encoding="utf-8") as package:
            installed = json.load(package)["version"]
        check(installed == pinned_fflate()[0],
              f"node_modules holds fflate {installed}, not the {pinned_fflate()[0]} of the lock")
        with open(os.path.join(fflate_folder, "umd", "index.js"), "rb") as script:
            check(read("fflate.js") == script.read(), f"{path}: fflate.js is not fflate's")
        # The core: emcc's loader, then the wasm the release's web build
        # linked, in base64, and no path of the machine that built it.
        core = read("vostrel-core.js")
        with open(os.path.join(page, "vostrel-core-loader.js"), "rb") as loader, \
                open(os.path.join(page, "vostrel-core-loader.wasm"), "rb") as wasm:
            loader_bytes, wasm_bytes = loader.read(), wasm.read()
        embedded = re.search(rb'\nvar vostrelCoreWasm = "([A-Za-z0-9+/=]*)";\n$', core)
        check(core.startswith(loader_bytes) and embedded is not None
              and base64.b64decode(embedded.group(1)) == wasm_bytes
              and wasm_bytes[:4] == b"\0asm",
              f"{path}: vostrel-core.js is not the web build's loader and wasm")
        for where in (SOURCE, WORK):
            check(where.encode() not in core, f"{path}: vostrel-core.js names {where}")
        check_web_notices(path, read("THIRD-PARTY.md").decode(),
                          {name: read(f"licenses/{name}") for name in WEB_LICENCES
                           if f"{top}/licenses/{name}" in archive.namelist()})


def check_buildinfo(dist, version, epoch):
    with open(os.path.join(dist, "BUILDINFO.txt"), encoding="utf-8") as file:
        lines = file.read().splitlines()
    git = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--show-toplevel", "HEAD"],
                         capture_output=True, text=True)
    own = (git.returncode == 0 and
           os.path.realpath(git.stdout.split()[0]) == os.path.realpath(SOURCE))
    commit = git.stdout.split()[1] if own else (
        "none (the source folder is not the top of a git work tree of its own)")
    check(lines[:2] == [f"vostrel {version}", f"commit: {commit}"]
          and lines[3] == f"SOURCE_DATE_EPOCH: {epoch}",
          f"BUILDINFO.txt begins {lines[:4]}")
    check(lines[2] == "tree: clean" if own and "+" not in version else
          lines[2].startswith("tree: uncommitted changes to ") if own else lines[2] == "tree: unknown",
          f"BUILDINFO.txt says {lines[2]}")
    roles = {}
    for line in lines[4:]:
        role, _, rest = line.partition(": ")
        package, _, package_version = rest.partition(" ")
        roles[role] = package
        if role == "web zlib source":
            # The source package, which no binary package is named after.
            check(rest == zlib_source(),
                  f"BUILDINFO.txt has {line}, but zlib1g's source is {zlib_source()}")
        elif role == "web fflate":
            wanted = "fflate {} (npm, {})".format(*pinned_fflate())
            check(rest == wanted, f"BUILDINFO.txt has {line}, but the lock pins {wanted}")
        else:
            check(installed_version(package) == package_version,
                  f"BUILDINFO.txt has {line}, but {installed_version(package)} is installed")
    with open(os.path.join(WORK, "web", "_deps", "zlib", ".debian-version"),
              encoding="utf-8") as file:
        unpacked_zlib = file.read().strip()
    check(unpacked_zlib == zlib_source(),
          f"the web build unpacked {unpacked_zlib}, not zlib1g's source {zlib_source()}")
    for role in ("windows compiler", "windows linker", "windows zlib", "linux compiler",
                 "linux linker", "linux zlib", "linux C library", "web compiler", "web clang",
                 "web linker", "web optimizer", "web node", "web acorn", "web zlib source",
                 "web fflate", "cmake", "dpkg"):
        check(role in roles, f"BUILDINFO.txt has no {role}")


def main():
    global WORK
    dist, version_file, epoch_file = sys.argv[1:]
    WORK = os.path.dirname(os.path.abspath(epoch_file))
    with open(epoch_file, encoding="ascii") as file:
        epoch = int(file.read())
    with open(version_file, encoding="ascii") as file:
        version = file.read().strip()
    packages = [f"vostrel-{version}-win64.zip", f"vostrel-{version}-linux-x86_64.tar.gz",
                f"vostrel_{version}_amd64.deb", f"vostrel-{version}-web.zip", "BUILDINFO.txt"]
    for name in packages:
        if not os.path.isfile(os.path.join(dist, name)):
            sys.exit(f"packages.py: {dist} has no {name}")
    check_zip(os.path.join(dist, packages[0]), epoch)
    check_tarball(os.path.join(dist, packages[1]), version, epoch)
    check_deb(os.path.join(dist, packages[2]), version, epoch)
    check_web_zip(os.path.join(dist, packages[3]), version, epoch)
    check_buildinfo(dist, version, epoch)
    for build, elf in (("windows", False), ("linux", True), ("deb", True)):
        check_build_flags(build, elf)

    sums = []
    for name in packages:
        with open(os.path.join(dist, name), "rb") as file:
            sums.append(f"{hashlib.sha256(file.read()).hexdigest()}  {name}\n")
    with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as file:
        check(file.read() == "".join(sums), "SHA256SUMS is not the hashes of the four packages "
                                            "and BUILDINFO.txt")

    if problems:
        sys.exit("packages.py:\n  " + "\n  ".join(problems))
    print(f"{', '.join(packages)} and SHA256SUMS hold what they should")


if __name__ == "__main__":
    main()
