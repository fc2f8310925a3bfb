#!/bin/sh
# Runs a Windows program under wine, quietly, in a wine prefix of its own
# (WINEPREFIX when set, else one in the temporary folder), made on first use.
set -e
: "${WINEPREFIX:=${TMPDIR:-/tmp}/vostrel-wine-$(id -u)}"
export WINEPREFIX
export WINEDEBUG=-all
# Wine turns the arguments' bytes into UTF-16 through the locale.
export LC_ALL=C.UTF-8
wine=$(command -v wine64 || command -v wine)
mkdir -p "$WINEPREFIX"

# Wine's server and its background services outlive the program. Started by
# the program, they would inherit its standard handles and keep whoever
# reads them waiting until they exit; started here, they hold none. Several
# runs may start at once: one does the work, the others wait for it. The
# server stays a minute after the last program: one that shuts down just as
# a run starts takes that run with it, so a test session must not see it go.
flock -o "$WINEPREFIX/.vostrel-lock" sh -c '
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$1" wineboot -i </dev/null >/dev/null 2>&1
  fi
  if wineserver -p60 </dev/null >/dev/null 2>&1; then
    "$1" wineboot </dev/null >/dev/null 2>&1
  fi' sh "$wine"
exec "$wine" "$@"
