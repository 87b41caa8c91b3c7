#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# SARVENA_SANITIZE=asan|tsan builds and tests with a sanitizer in build-asan/ or build-tsan/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build
flags=()
case "${SARVENA_SANITIZE:-}" in
  asan) build=build-asan; flags=(-DSARVENA_ASAN=ON -DSARVENA_BENCH=OFF) ;;
  tsan) build=build-tsan; flags=(-DSARVENA_TSAN=ON -DSARVENA_BENCH=OFF) ;;
esac
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 180
