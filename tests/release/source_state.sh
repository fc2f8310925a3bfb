#!/usr/bin/env bash
# A release says which source it is, in scratch copies of this tree:
# - a copy inside another git repository, without a .git of its own, is
#   refused unless SOURCE_DATE_EPOCH dates it, and is never dated by the
#   outer repository's commit; given the time, it is released, with no
#   commit in BUILDINFO.txt; a time past what a ZIP can date is refused;
# - a copy that is its own repository, with a change to a tracked file, is
#   refused with a line naming that file and a staged rename by both names
#   (an untracked file does not count), and with VOSTREL_ALLOW_DIRTY=1 it
#   is released as VERSION+dirty in every package, which the copy's own
#   package checks then pass (in a time zone far from UTC, which no listing
#   of a package may depend on).
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd -P)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset SOURCE_DATE_EPOCH VOSTREL_ALLOW_DIRTY
version=$(sed -n 's/^project(vostrel VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# copy FOLDER: the tree as it stands, committed or not, without .git.
copy() {
  mkdir -p "$1"
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    (cd "$source" && xargs -0 tar -cf - --) | tar -xf - -C "$1"
}

# release FOLDER: configures and builds its release; its output in
# FOLDER.log, its status returned.
release() {
  (cd "$1" && cmake --preset release >/dev/null && cmake --build --preset release) \
    >"$1.log" 2>&1
}

# refused FOLDER WHAT LINE: FOLDER's release must stop, with LINE among
# what it printed (as one line: CMake wraps its messages), and leave no
# package.
refused() {
  if release "$1"; then
    fail "$2 was released"
  elif ! tr '\n' ' ' <"$1.log" | tr -s ' ' | grep -qF "$3"; then
    fail "$2 was refused, but without \"$3\":"
    cat "$1.log"
  elif [ -n "$(ls -A "$1/dist" 2>/dev/null)" ]; then
    fail "$2 was refused, but left packages: $(ls "$1/dist")"
  else
    echo "refused: $2"
  fi
}

# commit FOLDER TIME: makes FOLDER a repository with one commit at TIME.
commit() {
  git -C "$1" init -q
  git -C "$1" add -A
  GIT_AUTHOR_DATE="@$2 +0000" GIT_COMMITTER_DATE="@$2 +0000" git -C "$1" commit -qm "$2"
}

# The nested tree: the outer repository's commit is of another time.
outer=$scratch/outer
mkdir -p "$outer"
echo outer >"$outer/README"
commit "$outer" 981173106
copy "$outer/vostrel"
refused "$outer/vostrel" "a tree inside another repository, without SOURCE_DATE_EPOCH" \
  "is not the top of a git work tree of its own, so no commit can date the release. Set SOURCE_DATE_EPOCH"
SOURCE_DATE_EPOCH=4354819200 refused "$outer/vostrel" "a SOURCE_DATE_EPOCH in 2108" \
  "SOURCE_DATE_EPOCH is 4354819200, after 2107, the last year a ZIP can date."
if ! SOURCE_DATE_EPOCH=1700000000 release "$outer/vostrel"; then
  fail "a tree inside another repository, with SOURCE_DATE_EPOCH, was not released:"
  cat "$outer/vostrel.log"
elif ! grep -qx "commit: none (the source folder is not the top of a git work tree of its own)" \
  "$outer/vostrel/dist/BUILDINFO.txt" ||
  ! grep -qx "SOURCE_DATE_EPOCH: 1700000000" "$outer/vostrel/dist/BUILDINFO.txt"; then
  fail "BUILDINFO.txt of the nested tree:"
  cat "$outer/vostrel/dist/BUILDINFO.txt"
elif [ "$(TZ=UTC tar -tvzf "$outer/vostrel/dist/vostrel-$version-linux-x86_64.tar.gz" | awk '{print $4}' | sort -u)" != 2023-11-14 ]; then
  fail "the nested tree's tarball is not dated by SOURCE_DATE_EPOCH"
else
  echo "released: a tree inside another repository, dated by SOURCE_DATE_EPOCH"
fi

# The tree with a change: its own repository, committed, then changed.
dirty=$scratch/dirty
copy "$dirty"
commit "$dirty" 1700000000
echo "A change." >>"$dirty/README.md"
git -C "$dirty" mv -- bench/README.md "bench/README é.md"
echo "Not tracked." >"$dirty/notes.txt"
refused "$dirty" "a tree with a changed tracked file (and an untracked one)" \
  "uncommitted changes to tracked files: README.md, bench/README é.md, bench/README.md. Commit them, or set VOSTREL_ALLOW_DIRTY=1"
if ! VOSTREL_ALLOW_DIRTY=1 release "$dirty"; then
  fail "a changed tree was not released with VOSTREL_ALLOW_DIRTY=1:"
  cat "$dirty.log"
elif ! out=$(TZ=Pacific/Kiritimati python3 "$dirty/tests/release/packages.py" "$dirty/dist" \
  "$dirty/build/release/VERSION" "$dirty/build/release/SOURCE_DATE_EPOCH" 2>&1); then
  fail "the +dirty release's packages: $out"
elif [ "$(cat "$dirty/build/release/VERSION")" != "$version+dirty" ] ||
  ! grep -qx "tree: uncommitted changes to README.md, bench/README é.md, bench/README.md" "$dirty/dist/BUILDINFO.txt"; then
  fail "the changed tree was released as $(cat "$dirty/build/release/VERSION"):"
  cat "$dirty/dist/BUILDINFO.txt"
else
  echo "released: a changed tree as $version+dirty, in every package ($out)"
fi
exit $status
