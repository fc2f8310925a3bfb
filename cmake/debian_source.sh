#!/usr/bin/env bash
# Unpacks the source of the Debian package that provides PACKAGE, in the
# version installed here, into DEST: the same code the native builds link.
# apt fetches it with its own checks of the archive's signatures, through a
# list of its own, so the machine's apt set-up is left as it is.
#
#   cmake/debian_source.sh PACKAGE DEST
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PACKAGE DEST" >&2; exit 2; }
package=$1
dest=$2
source=$(dpkg-query -W -f '${source:Package}' "$package")
version=$(dpkg-query -W -f '${source:Version}' "$package")
[ -n "$source" ] || source=$package
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/src"
echo "deb-src http://deb.debian.org/debian $suite main" >"$work/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives"
  -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" -qq update
(cd "$work/src" && apt-get "${apt_options[@]}" -qq source --download-only "$source=$version")
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
# The .dsc's checksums were checked by apt against the signed index.
dpkg-source --no-check -x "$work"/src/*.dsc "$dest" >/dev/null
echo "$source $version" >"$dest/.debian-version"
