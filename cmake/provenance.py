"""What a release build is made of, as Debian's package database tells it.

    provenance.py notices FLAVOUR OUTPUT COMPILER LINKER OBJCOPY ZLIB [RC]
    provenance.py web OUTPUT BUILD
    provenance.py buildinfo OUTPUT VERSION COMMIT TREE TOOLS...

`notices` runs when a release build is configured. FLAVOUR is windows (the
exe), static (the tarball's program) or dynamic (the Debian package's). It
fills the folder OUTPUT with
- THIRD-PARTY.md: the source's THIRD-PARTY.md, then a table of the
  libraries this build links in, each with the Debian binary and source
  package (and their versions) that the linked file came from;
- licenses/: the licence texts and notices that those libraries ask to go
  with the program;
- tools.txt: the Debian packages of the tools this build used, one
  "role: package version" line each.

`web` runs once the page's build in the folder BUILD is made, and fills
OUTPUT as `notices` does, for the page: THIRD-PARTY.md with a table of what
the page carries (emscripten's runtime and the system libraries compiled
into the core, zlib from the Debian source package the build unpacked, and
fflate from the npm registry at the version package-lock.json pins), the
licence texts in licenses/, and tools.txt.

`buildinfo` writes BUILDINFO.txt: the release's version, commit, tree state
and SOURCE_DATE_EPOCH, then every line of the builds' tools.txt files (in
order, none twice), then the tools the whole release uses.

Each file is found by asking the compiler where it is and dpkg which package
holds it, so what is listed is what was used, whichever version of GCC or
of Debian the machine has. A file no package holds stops the release: the
packages could not then say where its source is.
"""

import json
import os
import shutil
import subprocess
import sys
import textwrap

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What each flavour links in: (library, a file of it the compiler finds,
# its licence, the licence files to ship with the program). A licence file
# is "copyright" (the Debian copyright file of the package holding the
# library) or a name in /usr/share/common-licenses.
GCC_RUNTIME = "GPL-3.0-or-later with the GCC Runtime Library Exception 3.1"
LIBRARIES = {
    "windows": [
        ("GCC's C++ library (libstdc++)", "libstdc++.a", GCC_RUNTIME, []),
        ("libgcc, libgcc_eh and libssp", "libssp.a", GCC_RUNTIME, []),
        ("the mingw-w64 runtime (start-up code, libmingw32, libmingwex, the import libraries)",
         "libmingwex.a", "public domain and ZPL-2.1, with parts under BSD and MIT-style licences",
         ["copyright"]),
        ("winpthreads, the threads that GCC's posix build uses", "libwinpthread.a",
         "MIT-style (Expat), with parts under BSD-3-clause", ["copyright"]),
        ("zlib", None, "Zlib", []),
    ],
    "static": [
        ("the GNU C library (glibc)", "libc.a", "LGPL-2.1-or-later, with parts under other licences",
         ["copyright", "LGPL-2.1"]),
        ("GCC's C++ library (libstdc++)", "libstdc++.a", GCC_RUNTIME, []),
        ("libgcc and libgcc_eh", "libgcc.a", GCC_RUNTIME, []),
        ("zlib", None, "Zlib", []),
    ],
    "dynamic": [
        ("glibc's start-up files (the rest of glibc is the libc6 package)",
         "Scrt1.o", "LGPL-2.1-or-later with an exception that lets them be linked into any program",
         []),
        ("GCC's start-up files (libstdc++ and libgcc_s are the libstdc++6 and libgcc-s1 packages)",
         "crtbeginS.o", GCC_RUNTIME, []),
        ("zlib's headers (zlib itself is the zlib1g package)", None, "Zlib", []),
    ],
}


def owner(path):
    """(binary package, version, source package, source version) of the
    package that holds PATH."""
    # The name as given first (libz.so is zlib1g-dev's, what it points to
    # zlib1g's), then what it points to (/usr/bin/c++ is an alternative
    # that no package lists). With a merged /usr, dpkg knows a file under
    # the name its package gave it, with or without the /usr.
    candidates = []
    for name in (os.path.normpath(path), os.path.realpath(path)):
        candidates.append(name)
        if name.startswith("/usr/"):
            candidates.append(name[len("/usr"):])
    for candidate in candidates:
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:
            package = found.stdout.splitlines()[0].split(":")[0].strip()
            fields = subprocess.run(
                ["dpkg-query", "-W", "-f=${Package} ${Version} ${source:Package} ${source:Version}",
                 package], capture_output=True, text=True, check=True).stdout.split()
            return tuple(fields)
    sys.exit(f"provenance.py: no Debian package holds {path}, so the release can not say "
             "where its source is")


def compiler_file(compiler, name):
    found = subprocess.run([compiler, f"-print-file-name={name}"], capture_output=True, text=True,
                           check=True).stdout.strip()
    if not os.path.isabs(found):
        sys.exit(f"provenance.py: {compiler} does not know where {name} is")
    return found


def notices(flavour, output, compiler, linker, objcopy, zlib, rc=None):
    os.makedirs(os.path.join(output, "licenses"), exist_ok=True)
    with open(os.path.join(SOURCE, "THIRD-PARTY.md"), encoding="utf-8") as file:
        text = file.read()
    rows = []
    shipped = []
    for library, name, licence, files in LIBRARIES[flavour]:
        path = zlib if name is None else compiler_file(compiler, name)
        package, version, source, source_version = owner(path)
        names = []
        for licence_file in files:
            if licence_file == "copyright":
                origin = f"/usr/share/doc/{package}/copyright"
                target = f"{source}.txt"
            else:
                origin = f"/usr/share/common-licenses/{licence_file}"
                target = f"{licence_file}.txt"
            if target not in shipped:
                shutil.copyfile(origin, os.path.join(output, "licenses", target))
                shipped.append(target)
            names.append(f"`licenses/{target}`")
        rows.append(f"| {library} | {licence} | `{package}` {version} | `{source}` {source_version} "
                    f"| {', '.join(names) or 'none asked for'} |")
    title = {"windows": "vostrel.exe (the ZIP)", "static": "the tarball's static program",
             "dynamic": "the Debian package's program"}[flavour]
    text += (f"\n## What {title} was built with\n\n" + textwrap.fill(
        "Each library as this package's build linked it, with the Debian package that held the "
        "file and the source package it was built from (`apt-get source PACKAGE=VERSION`, or "
        "snapshot.debian.org for an older version):", width=76, break_on_hyphens=False) + "\n\n"
             "| Library | Licence | Binary package | Source package | Texts in this package |\n"
             "|---|---|---|---|---|\n" + "\n".join(rows) + "\n")
    with open(os.path.join(output, "THIRD-PARTY.md"), "w", encoding="utf-8") as file:
        file.write(text)

    prefix = {"windows": "windows", "static": "linux", "dynamic": "linux"}[flavour]
    tools = [("compiler", compiler), ("linker", linker), ("objcopy", objcopy), ("zlib", zlib)]
    if rc:
        tools.append(("resource compiler", rc))
    if flavour == "static":
        tools.append(("C library", compiler_file(compiler, "libc.a")))
    lines = []
    for role, path in tools:
        package, version = owner(path)[:2]
        lines.append(f"{prefix} {role}: {package} {version}\n")
    with open(os.path.join(output, "tools.txt"), "w", encoding="utf-8") as file:
        file.writelines(lines)


def cache_value(build, name):
    """A setting of the CMake cache in the folder BUILD."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as file:
        for line in file:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    sys.exit(f"provenance.py: {build} has no {name} in its CMake cache")


def em_config(name):
    return subprocess.run(["em-config", name], capture_output=True, text=True,
                          check=True).stdout.strip()


def llvm_tool(name):
    """The LLVM program that emcc runs as NAME, with the version suffix of
    its configuration (Debian's: clang-14, wasm-ld-14)."""
    folder, suffix = em_config("LLVM_ROOT"), em_config("LLVM_ADD_VERSION")
    path = os.path.join(folder, f"{name}-{suffix}" if suffix else name)
    if not os.path.exists(path):
        sys.exit(f"provenance.py: emcc would run {path}, which is missing")
    return path


def fflate_of(lock_path):
    """fflate's version and integrity as package-lock.json pins them."""
    with open(lock_path, encoding="utf-8") as file:
        entry = json.load(file)["packages"]["node_modules/fflate"]
    return entry["version"], entry["integrity"]


def web(output, build):
    os.makedirs(os.path.join(output, "licenses"), exist_ok=True)
    compiler = cache_value(build, "CMAKE_CXX_COMPILER")
    node = cache_value(build, "VOSTREL_NODE")
    zlib_source = cache_value(build, "VOSTREL_ZLIB_SOURCE")
    with open(os.path.join(zlib_source, ".debian-version"), encoding="utf-8") as file:
        zlib_package, zlib_version = file.read().split()
    fflate_version, fflate_integrity = fflate_of(os.path.join(SOURCE, "package-lock.json"))
    fflate_folder = os.path.join(SOURCE, "node_modules", "fflate")
    with open(os.path.join(fflate_folder, "package.json"), encoding="utf-8") as file:
        installed = json.load(file)["version"]
    if installed != fflate_version:
        sys.exit(f"provenance.py: node_modules holds fflate {installed}, package-lock.json pins "
                 f"{fflate_version}: run npm ci")
    emscripten, emscripten_version, emscripten_source, emscripten_source_version = owner(compiler)

    # (part, licence, where it came from, version, licence file, its origin)
    rows = [
        ("emscripten's runtime: the loader in `vostrel-core.js`, and the C library (musl), "
         "dlmalloc, compiler-rt, libc++ and libc++abi compiled into the core",
         "Expat or NCSA (emscripten), Expat with parts under other permissive licences (musl), "
         "Apache-2.0 with the LLVM exception (compiler-rt, libc++, libc++abi), public domain "
         "(dlmalloc)", f"Debian binary package `{emscripten}`", emscripten_version,
         "emscripten.txt", f"/usr/share/doc/{emscripten}/copyright"),
        ("zlib, compiled into the core to inflate ROMs in ZIP and gzip files", "Zlib",
         f"Debian source package `{zlib_package}`", zlib_version, "zlib.txt",
         os.path.join(zlib_source, "LICENSE")),
        ("fflate, which writes the ZIP of a download of several DOLs (`fflate.js`)", "MIT",
         "npm package `fflate`", fflate_version, "fflate.txt",
         os.path.join(fflate_folder, "LICENSE")),
    ]
    for _, _, _, _, target, origin in rows:
        shutil.copyfile(origin, os.path.join(output, "licenses", target))
    with open(os.path.join(SOURCE, "THIRD-PARTY.md"), encoding="utf-8") as file:
        text = file.read()
    text += ("\n## What the page was built with\n\n" + textwrap.fill(
        "Each part of others that the page carries, with where it came from and its version: "
        "a Debian package (`apt-get source PACKAGE=VERSION`, or snapshot.debian.org for an older "
        "version) or the npm registry (`npm pack PACKAGE@VERSION`):", width=76,
        break_on_hyphens=False) + "\n\n"
             "| Part | Licence | From | Version | Texts in this package |\n"
             "|---|---|---|---|---|\n" + "".join(
                 f"| {part} | {licence} | {origin} | {version} | `licenses/{target}` |\n"
                 for part, licence, origin, version, target, _ in rows))
    with open(os.path.join(output, "THIRD-PARTY.md"), "w", encoding="utf-8") as file:
        file.write(text)

    lines = []
    for role, path in (("compiler", compiler), ("clang", llvm_tool("clang")),
                       ("linker", llvm_tool("wasm-ld")),
                       ("optimizer", os.path.join(em_config("BINARYEN_ROOT"), "bin", "wasm-opt")),
                       ("node", node), ("acorn", "/usr/share/nodejs/acorn/package.json")):
        package, version = owner(path)[:2]
        lines.append(f"web {role}: {package} {version}\n")
    lines.append(f"web zlib source: {zlib_package} {zlib_version}\n")
    lines.append(f"web fflate: fflate {fflate_version} (npm, {fflate_integrity})\n")
    with open(os.path.join(output, "tools.txt"), "w", encoding="utf-8") as file:
        file.writelines(lines)


def buildinfo(output, version, commit, tree, tool_files):
    lines = [f"vostrel {version}\n", f"commit: {commit}\n", f"tree: {tree}\n",
             f"SOURCE_DATE_EPOCH: {os.environ['SOURCE_DATE_EPOCH']}\n"]
    for tool_file in tool_files:
        with open(tool_file, encoding="utf-8") as file:
            lines += [line for line in file if line not in lines]
    # What packs the release: cmake and cpack, dpkg for the Debian package,
    # Python's zipfile and gzip (with the zlib it was built on) for the
    # archives, gzip for the compressed documents.
    for role, path in (("cmake", shutil.which("cmake")), ("dpkg", shutil.which("dpkg-deb")),
                       ("python", os.path.realpath(sys.executable)),
                       ("gzip", shutil.which("gzip"))):
        package, package_version = owner(path)[:2]
        lines.append(f"{role}: {package} {package_version}\n")
    with open(output, "w", encoding="utf-8") as file:
        file.writelines(lines)


def main():
    job, arguments = (sys.argv[1], sys.argv[2:]) if len(sys.argv) > 1 else (None, [])
    if job == "notices" and len(arguments) in (6, 7):
        notices(*arguments)
    elif job == "web" and len(arguments) == 2:
        web(*arguments)
    elif job == "buildinfo" and len(arguments) >= 4:
        buildinfo(*arguments[:4], arguments[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
