#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the tree: the files git tracks plus new ones
# it does not ignore, as they are in the working tree (so no build folder or earlier package
# build leaks in). The .deb, its debug symbols and the .buildinfo/.changes end up in the
# output folder, out/deb by default, which is emptied first.
#
#   scripts/build-deb.sh [output folder]
#
# DEB_BUILD_OPTIONS defaults to "nocheck parallel=2"; set it to build otherwise.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$source_dir/out/deb}")
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-nocheck parallel=2}

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
rm -rf "$out"
tree=$out/src/orvu-$version
mkdir -p "$tree"

# Deleted files that git still tracks are skipped.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf -) | tar -xf - -C "$tree"

(cd "$tree" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 ||
  { tail -n 60 "$out/build.log" >&2; echo "dpkg-buildpackage failed; log: $out/build.log" >&2; exit 1; }
mv "$out"/src/*.deb "$out"/src/*.buildinfo "$out"/src/*.changes "$out"/
mv "$out"/src/*.ddeb "$out"/ 2>/dev/null || true
rm -rf "$out/src"
ls "$out"/*.deb
