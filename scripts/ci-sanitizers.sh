#!/usr/bin/env bash
# The test suites again under sanitizers, zero reports allowed:
#  - address: one clang build with AddressSanitizer + UndefinedBehaviorSanitizer (halting on
#    the first report) of everything, in build-asan/. It carries libFuzzer's instrumentation
#    too, so scripts/ci-fuzz.sh runs its fuzz targets from the same build. Every suite runs
#    under a virtual X server and a private D-Bus session.
#  - thread: a ThreadSanitizer build of util, ogpt and agents (the modules with threads:
#    request queue, worker, hand-off queue, printing lock) with their suites, in build-tsan/.
# The end-to-end journeys and the real tray host run in the plain build only: tests labelled
# e2e or tray-host are left out here.
# Usage: scripts/ci-sanitizers.sh [address] [thread]   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
supp="$root/scripts/sanitizers"
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(address thread)

export CC=clang CXX=clang++
# Reports name functions and lines.
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}"
# Any report fails its test: ASan and UBSan stop the process, LSan and TSan make the exit
# status non-zero. ASan's own exit status is not 1, which the program uses after a normal
# shut-down.
asan_common="halt_on_error=1:exitcode=86:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export ASAN_OPTIONS="$asan_common:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"
# GLib's slice allocator hides allocations from the sanitizers.
export G_SLICE=always-malloc G_DEBUG=gc-friendly
# No tests here use the accessibility bridge, which leaks its bus address when it finds no
# accessibility bus; the journeys that need it run in the plain build.
export NO_AT_BRIDGE=1

timed() {
  local name="$1" start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

configure() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# ctest with label selections, under a virtual X server and a private session bus.
# -noreset: without it the X server resets whenever its last client leaves, and a test that
# connects during the reset finds no display.
run_ctest() {
  local dir="$1"
  shift
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$dir" --output-on-failure -j2 "$@"
}

run_address_suites() {
  # Our own code is built with frame pointers, so fast unwinding gives whole stacks here.
  timed "ASan+UBSan: util, ogpt, agents, store, markdown" run_ctest build-asan -L '^(util|ogpt|agents|store|markdown)$'
  # GTK, Pango and Fontconfig have no frame pointers in Debian's build: only the slow unwinder
  # sees past their first frame, and only a whole stack lets a suppression name the library
  # function that made the allocation (lsan.supp) rather than every allocation that passes
  # through the library.
  ASAN_OPTIONS="$asan_common:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=30" \
    timed "ASan+UBSan: ui" run_ctest build-asan -L '^ui$' -LE '^tray-host$'
  # The rest (the program started as a process, the installed tree) but the end-to-end
  # journeys, the real tray host and the format check, which run in the plain build only.
  # Leaks are not checked here: the slow unwinder would stretch the program's start-up past the
  # waits of these tests. They are checked in the ui suite, which builds the same windows and
  # widgets; here every other report of ASan and UBSan still fails the test.
  ASAN_OPTIONS="$asan_common:detect_leaks=0" \
    timed "ASan+UBSan: app, install" \
    run_ctest build-asan -LE '^(util|ogpt|agents|store|markdown|ui|e2e|tray-host|format)$'
}

for stage in "${stages[@]}"; do
  case "$stage" in
    address)
      configure build-asan -DORVU_SANITIZE=address -DORVU_BUILD_FUZZ=ON
      timed "ASan+UBSan build (clang)" cmake --build build-asan -- -j2
      run_address_suites
      ;;
    thread)
      configure build-tsan -DORVU_SANITIZE=thread -DORVU_BUILD_UI=OFF
      timed "TSan build of util, ogpt, agents (clang)" cmake --build build-tsan -- -j2
      timed "TSan: util, ogpt, agents" run_ctest build-tsan -L '^(util|ogpt|agents)$'
      ;;
    *)
      echo "unknown stage: $stage (address or thread)" >&2
      exit 2
      ;;
  esac
done
