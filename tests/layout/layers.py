"""Checks that the sources' includes go one way down the layers.

    layers.py SOURCE_DIR

app/ (the driver) may include system/, rules/ and dol/; system/ (the
platform's jobs) rules/ and dol/; rules/ (plain code) dol/; dol/ (the format
and the assembly) only itself. Each platform's folder under system/ leaves
the other's alone. Outside those two folders the only headers of others are
C++'s own and zlib's: a header of the operating system belongs in the
platform's code. The page's driver, web/core/, stands beside app/: it takes
rules/, dol/ and the lines app/ shares (vostrel_lines), never system/, and
of the others' headers emscripten's too. Every include that breaks this is
named with its file and line.
"""

import pathlib
import re
import sys

LAYERS = ["dol", "rules", "system", "app"]
PLATFORMS = ["system/posix", "system/windows"]
PAGE = "web/core"
# What the page's driver may take of app/: the lines that need no system.
SHARED_LINES = {"app/input_lines.hpp", "app/messages.hpp", "app/summary.hpp", "app/result.hpp"}
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>")
# C++'s own headers have no extension and no folder; zlib is the one
# library the portable code uses.
PORTABLE = re.compile(r"^[a-z_]+$|^zlib\.h$")


def layer_of(relative):
    top = relative.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def platform_of(relative):
    return next((p for p in PLATFORMS if relative.startswith(p + "/")), None)


def includes_in(root, path):
    """Each include of the source at `path`: where it is, the header it
    names, and whether that is one of the project's ("...") or of others
    (<...>)."""
    relative = path.relative_to(root).as_posix()
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        where = f"{relative}:{number}"
        project = PROJECT_INCLUDE.match(line)
        if project:
            yield where, project.group(1), True
            continue
        system = SYSTEM_INCLUDE.match(line)
        if system:
            yield where, system.group(1), False


def page_problems_in(root, path):
    found = []
    for where, included, ours in includes_in(root, path):
        if ours:
            top = included.split("/", 1)[0]
            if top == "system" or (top == "app" and included not in SHARED_LINES):
                found.append(f"{where}: {PAGE}/ includes {included}, which the page can not run")
        elif not (PORTABLE.match(included) or included == "emscripten.h"):
            found.append(f"{where}: {PAGE}/ includes <{included}>")
    return found


def problems_in(root, path):
    relative = path.relative_to(root).as_posix()
    layer = layer_of(relative)
    platform = platform_of(relative)
    found = []
    for where, included, ours in includes_in(root, path):
        if ours:
            target = layer_of(included)
            if target is not None and target > layer:
                found.append(f"{where}: {LAYERS[layer]}/ includes {included}, "
                             f"which is in {LAYERS[target]}/, a layer above it")
            other = platform_of(included)
            if platform and other and other != platform:
                found.append(f"{where}: {platform}/ includes {included}, the other platform's")
        elif platform is None and not PORTABLE.match(included):
            found.append(f"{where}: {relative.rsplit('/', 1)[0]}/ includes <{included}>, "
                         "which only a platform's folder may")
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: layers.py SOURCE_DIR")
    root = pathlib.Path(sys.argv[1]).resolve()
    found = []
    sources = 0
    for layer in LAYERS:
        for path in sorted((root / layer).rglob("*")):
            if path.suffix in (".cpp", ".hpp", ".h", ".c"):
                sources += 1
                found += problems_in(root, path)
    for path in sorted((root / PAGE).rglob("*")):
        if path.suffix in (".cpp", ".hpp"):
            sources += 1
            found += page_problems_in(root, path)
    if sources == 0:
        sys.exit(f"layers.py: no sources under {root}")
    for problem in found:
        print(problem)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
