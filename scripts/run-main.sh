#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/bin/SarvenaHost ] && [ -f examples/main.sms ]; then
  exec build/bin/SarvenaHost --headless --plugins build/plugins --seconds "${SARVENA_RUN_SECONDS:-3}" examples/main.sms
fi
# Until the host program exists the smallest real thing that works is the base libraries' self-test.
echo "The host program is not built yet; running the base libraries' tests instead."
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$(nproc)"
