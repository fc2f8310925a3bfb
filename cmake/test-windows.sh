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
