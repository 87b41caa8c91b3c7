#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal build in build/, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/, whose tests include the replay of every
# fuzz target's corpus (this is what CI runs).
# SARVENA_SANITIZE=asan|tsan builds and tests only with that sanitizer (build-asan/ or build-tsan/);
# SARVENA_SANITIZE=none only the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs="${SARVENA_JOBS:-$(nproc)}"
run() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 180
}
# The normal build is the one scripts/run-main.sh makes (scripts/build-config.sh), so either command reuses the
# other's build/. Sanitizer reports only need line tables (-g1).
source scripts/build-config.sh
linetables=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
asan=(-DSARVENA_ASAN=ON -DSARVENA_BENCH=OFF "${linetables[@]}")
case "${SARVENA_SANITIZE:-}" in
  asan) run build-asan "${asan[@]}" ;;
  tsan) run build-tsan -DSARVENA_TSAN=ON -DSARVENA_BENCH=OFF "${linetables[@]}" ;;
  none) run build "${nodebug[@]}" ;;
  *) run build "${nodebug[@]}"; run build-asan "${asan[@]}" ;;
esac
