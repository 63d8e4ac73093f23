#!/usr/bin/env bash
# Builds a .deb of an installed package from what dpkg recorded of it: its files as
# they are on this machine, its control fields and its maintainer scripts. It lets a
# test install the package again with apt and no network.
# usage: repack-installed.sh <package> <output folder>   (writes <package>.deb there)
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <package> <output folder>" >&2; exit 2; }
package=$1
out=$2
info=/var/lib/dpkg/info
[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" = "install ok installed" ] ||
  { echo "repack-installed: $package is not installed" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/td-repack-XXXXXX")
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"
mkdir "$stage/DEBIAN"
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  # A folder the package ships may be reached through a link here (merged /usr).
  if [ -d "$path" ]; then
    mkdir -p "$stage$path"
  elif [ -L "$path" ] || [ -f "$path" ]; then
    mkdir -p "$stage$(dirname "$path")"
    cp -a "$path" "$stage$path"
  fi
done <"$info/$package.list"
dpkg-query -s "$package" | sed -e '/^Status:/d' -e '/^Conffiles:/,/^[^ ]/{/^Conffiles:/d;/^ /d;}' \
  >"$stage/DEBIAN/control"
for part in preinst postinst prerm postrm config templates conffiles; do
  if [ -f "$info/$package.$part" ]; then cp -a "$info/$package.$part" "$stage/DEBIAN/$part"; fi
done
dpkg-deb --root-owner-group -b "$stage" "$out/$package.deb" >/dev/null
