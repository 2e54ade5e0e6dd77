#!/usr/bin/env bash
# Runs the end-to-end journeys against the built program, each with its own X server,
# session bus and HOME. Usage: run_e2e.sh [--build-dir DIR] [journey...]
# Without journey names it runs them all. Exit status 0 only when every journey passed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$here/../../build"
if [ "${1:-}" = "--build-dir" ]; then
  build_dir="$2"
  shift 2
fi
build_dir="$(cd "$build_dir" && pwd)" || exit 2
if [ ! -x "$build_dir/orvu" ]; then
  echo "no program at $build_dir/orvu: build it first" >&2
  exit 2
fi

# Debian's python3 carries gi and the accessibility bindings; another python3 first on
# PATH may not.
python=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1
if [ $# -eq 0 ]; then
  mapfile -t journeys < <("$python" "$here/journeys.py" --list)
else
  journeys=("$@")
fi

passed=0
failed=0
for journey in "${journeys[@]}"; do
  if timeout --kill-after=10 240 "$python" "$here/journeys.py" --build-dir "$build_dir" "$journey"; then
    passed=$((passed + 1))
  else
    echo "FAIL $journey (evidence in $build_dir/e2e-failures/$journey)"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
