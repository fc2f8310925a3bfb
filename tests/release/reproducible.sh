#!/usr/bin/env bash
# Builds the release twice more, from copies of this source tree in two
# other folders (of other lengths), one after the other, under another umask,
# time zone and locale, and checks that both copies give the packages in
# DIST byte for byte. EPOCH_FILE holds the SOURCE_DATE_EPOCH that DIST was
# built with, which the copies are given too.
#
#   reproducible.sh DIST EPOCH_FILE
set -euo pipefail
dist=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

SOURCE_DATE_EPOCH=$(cat "$2")
export SOURCE_DATE_EPOCH

# build COPY UMASK TZ LOCALE: the release from a copy of the tree as it
# stands, committed or not, into COPY/dist.
build() {
  local copy=$1
  mkdir -p "$copy"
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    (cd "$source" && xargs -0 tar -cf - --) | tar -xf - -C "$copy"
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
