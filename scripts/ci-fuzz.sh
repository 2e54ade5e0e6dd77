#!/usr/bin/env bash
# Runs every fuzz target for a bounded time (FUZZ_SECONDS, 60 by default) from its committed
# seed corpus in fuzz/corpus/<target>/, in the clang ASan+UBSan build of
# scripts/ci-sanitizers.sh (build-asan/, configured here when missing). New inputs go to
# build-asan/fuzz-corpus/, never into the committed seeds; a crash leaves its input in
# build-asan/fuzz-artifacts/ and fails the run. A found crash becomes a regression test in the
# owning module's suite, with its input.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
build=build-asan
targets=(agent_file_fuzzer widget_object_fuzzer settings_file_fuzzer event_stream_fuzzer markdown_fuzzer)

export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVU_SANITIZE=address -DORVU_BUILD_FUZZ=ON >/dev/null || exit 1
fi
cmake --build "$build" --target "${targets[@]}" -- -j2 || exit 1

mkdir -p "$build/fuzz-artifacts"
passed=0
failed=0
for target in "${targets[@]}"; do
  start=$SECONDS
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  # -close_fd_mask=3: the code's own console and log lines would drown libFuzzer's; its
  # reports and the sanitizers' still come through.
  if timeout --kill-after=10 $((seconds + 120)) "$build/fuzz/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$target-" \
      "$corpus" "fuzz/corpus/$target" >"$build/fuzz-artifacts/$target.log" 2>&1; then
    passed=$((passed + 1))
    echo "PASS $target: $(grep -E '^stat::number_of_executed_units' "$build/fuzz-artifacts/$target.log" | awk '{print $2}') runs in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    echo "FAIL $target after $((SECONDS - start)) s:"
    grep -v -E '^(#[0-9]+|INFO:|stat::)' "$build/fuzz-artifacts/$target.log" | tail -40
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
