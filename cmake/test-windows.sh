#!/bin/sh
# The Windows half of the test run: cross-builds vostrel.exe with mingw-w64,
# checks that it needs no DLL beyond those Windows ships, and runs the unit
# and end-to-end tests against it under wine. Exits 77 (skipped) when the
# toolchain or wine is missing, or 1 when VOSTREL_REQUIRE_WINDOWS=1.
set -e
cd "$(dirname "$0")/.."
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine; do
  if ! command -v "$tool" >/dev/null; then
    if [ "${VOSTREL_REQUIRE_WINDOWS:-0}" = 1 ]; then
      echo "Windows half required (VOSTREL_REQUIRE_WINDOWS=1), but $tool is not installed"
      exit 1
    fi
    echo "Windows half skipped: $tool is not installed" \
      "(./build.sh test installs it)"
    exit 77
  fi
done

cmake --workflow --preset windows

# Only system DLLs may be imported: the exe must run from a bare folder.
dlls=$(x86_64-w64-mingw32-objdump -p build/windows/vostrel.exe | sed -n 's/^\s*DLL Name: //p')
echo "vostrel.exe imports: $(echo $dlls)"
for dll in $dlls; do
  case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | user32.dll | advapi32.dll) ;;
    *) echo "vostrel.exe needs a DLL that Windows does not ship: $dll"; exit 1 ;;
  esac
done

# The manifest (long paths, asInvoker) and the version information that
# Explorer shows must be in the exe.
/usr/bin/python3 - build/windows/vostrel.exe <<'PY'
import re, sys
exe = open(sys.argv[1], "rb").read()
u16 = lambda text: re.escape(text.encode("utf-16-le"))
wanted = {
    "manifest": b"<longPathAware",
    "asInvoker": b'level="asInvoker"',
    "version information": "VS_VERSION_INFO".encode("utf-16-le"),
}
# A value follows its key after padding to four bytes.
product = u16("ProductName") + b"(\\0\\0)+" + u16("vostrel")
missing = [what for what, marker in wanted.items() if marker not in exe]
if not re.search(product, exe):
    missing.append("product name")
if missing:
    sys.exit("vostrel.exe lacks its " + ", ".join(missing))
print("vostrel.exe carries its manifest and version information")
PY
