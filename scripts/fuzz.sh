#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs them:
#
#   bash scripts/fuzz.sh [TARGET|all] [SECONDS]     every target (fuzz/*/), 60 s each, by default
#
# Each run starts from the target's seeds (fuzz/<target>/corpus/, read only, and the generated ones of
# build-fuzz/fuzz-seeds/<target>/) and keeps what it finds new in
# build-fuzz/corpus/<target>/; an input that crashes, hangs or goes beyond the limits of fuzz/run_limits (1 s, 256 MB
# resident, 256 MB in one allocation; CTest replays every corpus under the same) is written to
# build-fuzz/crashes/<target>/. SARVENA_FUZZ_JOBS sets the build jobs (4).
set -euo pipefail
cd "$(dirname "$0")/.."
SARVENA_FUZZ_DEPS=1 bash scripts/install-deps.sh
target="${1:-all}"
seconds="${2:-60}"
cmake -S . -B build-fuzz -G Ninja -DSARVENA_FUZZ=ON -DSARVENA_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "${SARVENA_FUZZ_JOBS:-4}" --target fuzz_targets
# The generated seeds (long inputs of known faults) join each target's own.
build-fuzz/bin/fuzz_seed_maker build-fuzz/fuzz-seeds
if [ "$target" = all ]; then
  targets=()
  for d in fuzz/*/; do [ -f "$d/CMakeLists.txt" ] && targets+=("$(basename "$d")"); done
else
  targets=("$target")
fi
# A small quarantine keeps the resident size near what the readers use, so that the 256 MB limit measures them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=20}"
status=0
top="$PWD"
for t in "${targets[@]}"; do
  [ -x "build-fuzz/bin/fuzz_$t" ] || { echo "no fuzz target \"$t\" (folders under fuzz/)"; exit 2; }
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t" "build-fuzz/work-$t"
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$top/build-fuzz/crashes/$t/")
  while read -r o; do if [[ "$o" == -* ]]; then args+=("$o"); fi; done <fuzz/run_limits
  [ -f "fuzz/$t/dict" ] && args+=(-dict="$top/fuzz/$t/dict")
  # fuzz/<target>/options: more libFuzzer settings, one a line (a longer -max_len for the document readers).
  if [ -f "fuzz/$t/options" ]; then while read -r o; do [ -n "$o" ] && args+=("$o"); done <"fuzz/$t/options"; fi
  seeds=()
  [ -d "build-fuzz/fuzz-seeds/$t" ] && seeds=("$top/build-fuzz/fuzz-seeds/$t")
  echo "== fuzz_$t: $seconds s"
  # Each target runs in a work folder of its own: files that inputs name relatively land there.
  (cd "build-fuzz/work-$t" && SARVENA_ROOT="$top/build-fuzz/root-$t" "$top/build-fuzz/bin/fuzz_$t" "${args[@]}" \
    "$top/build-fuzz/corpus/$t" "$top/fuzz/$t/corpus" "${seeds[@]}") \
    2>&1 | tee "build-fuzz/fuzz-$t.log" | grep -E '^#|ERROR|SUMMARY|stat::|Test unit written' || true
  grep -q 'Test unit written' "build-fuzz/fuzz-$t.log" && { echo "== fuzz_$t FOUND A FAULT: build-fuzz/crashes/$t/"; status=1; }
done
exit $status
