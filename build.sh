#!/usr/bin/env bash
# Sets up and builds vostrel on Debian or Ubuntu.
#
#   ./build.sh demo   build the tool and run it on the bundled sample
#   ./build.sh test   build and run every test: the Linux build's, the page's
#                     in chromium, then the Windows build's under wine
#   ./build.sh web    build the page into build/web/web/page: the core in
#                     WebAssembly with Debian's emscripten, and the page's files
#   ./build.sh release
#                     build the release packages into dist/, with SHA256SUMS,
#                     and check them: their contents, and the same bytes from
#                     two more builds in other folders
#
# Installs with apt-get whatever the step needs and the machine lacks
# (through sudo when not root), and says what it installs.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  echo "usage: ./build.sh demo | test | web | release" >&2
  exit 2
}
[ $# -eq 1 ] || usage
step=$1

# package: the Debian package that provides what the check looks for.
missing=()
need() {
  local package=$1
  shift
  if ! "$@" >/dev/null 2>&1; then
    missing+=("$package")
  fi
}
need cmake command -v cmake
need ninja-build command -v ninja
need g++ command -v g++
# zlib inflates the ROMs in ZIP and gzip files.
need zlib1g-dev test -f /usr/include/zlib.h
# The page: Debian's emscripten, whose optimizer runs on node with Debian's
# acorn; zlib's source from Debian's archive (dpkg-source unpacks it); the
# ZIP writer from the npm registry.
need_web() {
  need emscripten command -v emcc
  need node-acorn test -d /usr/share/nodejs/acorn
  need dpkg-dev command -v dpkg-source
  need npm command -v npm
}
case $step in
  demo) ;;
  web) need_web ;;
  test)
    need libgtest-dev test -f /usr/include/gtest/gtest.h
    need python3 test -x /usr/bin/python3
    need python3-pytest /usr/bin/python3 -c 'import pytest'
    # The manual page is checked as man renders it.
    need man-db command -v man
    # Every source is analysed as it is compiled.
    need clang-tidy command -v clang-tidy
    # The Windows half: cross compiler, GoogleTest's sources, wine.
    need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
    need libz-mingw-w64-dev test -f /usr/x86_64-w64-mingw32/lib/libz.a
    need googletest test -f /usr/src/googletest/CMakeLists.txt
    need wine command -v wine
    need wine64 test -x /usr/lib/wine/wine64
    need util-linux command -v flock
    # setfacl, for the test that a replaced file keeps its ACL.
    need acl command -v setfacl
    # exFAT and FAT cards through FUSE, as Linux often mounts them.
    need exfatprogs test -x /usr/sbin/mkfs.exfat
    need exfat-fuse test -x /usr/sbin/mount.exfat-fuse
    need dosfstools test -x /usr/sbin/mkfs.vfat
    need fusefat command -v fusefat
    # The counterfeit card, whose writes past its real size wrap, is a FUSE
    # file system of the suite's own.
    need libfuse-dev test -f /usr/include/fuse/fuse.h
    need pkg-config command -v pkg-config
    # The case folding table is checked against Unicode's CaseFolding.txt.
    need unicode-data test -f /usr/share/unicode/CaseFolding.txt
    # The page's tests: the page built, and driven in Debian's chromium.
    need_web
    need chromium command -v chromium
    ;;
  release)
    need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
    need libz-mingw-w64-dev test -f /usr/x86_64-w64-mingw32/lib/libz.a
    need python3 test -x /usr/bin/python3
    need git command -v git
    # The Debian package: its dependencies from dpkg-shlibdeps, which cpack
    # runs on what file(1) says is a program.
    need dpkg-dev command -v dpkg-shlibdeps
    need file command -v file
    # The Debian package is checked as Debian checks its own.
    need lintian command -v lintian
    # The page's ZIP: the page built as ./build.sh web builds it (the
    # release runs npm ci itself).
    need_web
    ;;
  *) usage ;;
esac

if [ ${#missing[@]} -gt 0 ]; then
  if ! command -v apt-get >/dev/null; then
    echo "This machine has no apt-get. Install these (Debian names) and run again:" >&2
    echo "  ${missing[*]}" >&2
    exit 1
  fi
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's optimizer finds acorn where Debian keeps node's modules.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
web() {
  npm ci --no-audit --no-fund --silent
  cmake --workflow --preset web
}
case $step in
  demo | release) exec cmake --workflow --preset "$step" ;;
  web)
    web
    echo "The page: build/web/web/page/index.html"
    exit 0
    ;;
esac

# The Linux build, then the Windows one, each configured, built and tested
# in its own tree. Everything the Windows half needs was installed above, so
# it runs: it is never skipped.
cmake --workflow --preset test
# The page, against the console tool just built: the same DOLs and lines.
web
VOSTREL_COMMAND=build/test/vostrel node --test tests/web/
for tool in x86_64-w64-mingw32-g++-posix wine; do
  if ! command -v "$tool" >/dev/null; then
    echo "The Windows half can not run: $tool is missing." >&2
    exit 1
  fi
done
cmake --workflow --preset windows
