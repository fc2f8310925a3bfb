#!/usr/bin/env bash
# Builds the release twice more, from copies of this source tree in two
# other folders (of other lengths), one after the other, under another umask,
# time zone and locale, and checks that both copies give the packages and
# BUILDINFO.txt in DIST byte for byte. EPOCH_FILE holds the SOURCE_DATE_EPOCH that DIST was
# built with, which the copies are given too.
#
#   reproducible.sh DIST EPOCH_FILE
set -euo pipefail
dist=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd -P)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

SOURCE_DATE_EPOCH=$(cat "$2")
export SOURCE_DATE_EPOCH

# A copy of a tree that is its own git work tree is a clone, so that it
# has the same commit and the same uncommitted changes; any other tree is
# copied as it is, dated by SOURCE_DATE_EPOCH alone.
own_tree=false
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ]; then
  own_tree=true
fi

# build COPY UMASK TZ LOCALE: the release from a copy of the tree as it
# stands, committed or not, into COPY/dist.
build() {
  local copy=$1
  mkdir -p "$(dirname "$copy")"
  if $own_tree; then
    git clone -q --no-hardlinks "$source" "$copy"
    git -C "$source" ls-files -z --deleted | (cd "$copy" && xargs -0 rm -f --)
  else
    mkdir -p "$copy"
  fi
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    (cd "$source" && xargs -0 tar -cf - --ignore-failed-read --) | tar -xf - -C "$copy"
  (
    cd "$copy"
    umask "$2"
    export TZ=$3 LC_ALL=$4
    cmake --preset release >/dev/null
    cmake --build --preset release >build.log 2>&1 || { cat build.log; exit 1; }
  )
}

status=0
build "$scratch/a" 022 UTC C
build "$scratch/a much longer folder/b" 077 Pacific/Kiritimati C.UTF-8
for copy in "$scratch/a" "$scratch/a much longer folder/b"; do
  if cmp -s "$dist/SHA256SUMS" "$copy/dist/SHA256SUMS" &&
    (cd "$copy/dist" && sha256sum --quiet -c SHA256SUMS); then
    echo "same bytes from ${copy#"$scratch"/}"
  else
    echo "other bytes from ${copy#"$scratch"/}:"
    diff "$dist/SHA256SUMS" "$copy/dist/SHA256SUMS" || true
    status=1
  fi
done
exit $status
