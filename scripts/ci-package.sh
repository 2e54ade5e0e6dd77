#!/usr/bin/env bash
# The Debian package as apt would install it: built from a clean copy of the tree (the tests
# are not built), checked by lintian (an error or a warning fails: fix it, or override it in
# debian/orvu.lintian-overrides with a comment that says why), unpacked into a temporary root whose file list and libraries are
# checked against the package's Depends, and the unpacked program started in a fresh HOME under
# its own X server and session bus: it finds its style sheet and default agents relative to its
# own folder, seeds the agents folder and ends with status 0 on SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

step() { echo "--- package: $*"; }

scripts/install-deps.sh

step "build (scripts/build-deb.sh)"
scripts/build-deb.sh "$scratch/out"
deb=$(echo "$scratch"/out/orvu_*_"$(dpkg --print-architecture)".deb)

step "lintian"
lintian --fail-on error,warning --display-info "$scratch"/out/*.changes

step "files and libraries"
dpkg-deb -x "$deb" "$scratch/root"
python3 tests/package/check_deb.py "$source_dir" "$deb" "$scratch/root"

step "the unpacked program"
dbus-run-session -- tests/install/check_install.sh installed "$source_dir" "$scratch/root/usr"
tests/e2e/run_e2e.sh --build-dir "$scratch/root/usr/bin" style_sheet
