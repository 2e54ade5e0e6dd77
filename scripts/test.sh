#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a virtual X server and a private
# D-Bus session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir build --output-on-failure -j2
