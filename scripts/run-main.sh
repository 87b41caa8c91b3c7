#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the scalar analyser (VX3) on the simulated
# instrument sweeps a band-pass filter and the trace recorder writes the sweep to a text file; then it says
# where the trace is and prints its first lines.
#
#   bash scripts/run-main.sh [SCHEME]      SCHEME defaults to examples/sweep_vx3.sms
#                                          (examples/sweep_vx7.sms: the same for the vector analyser)
#
# The host runs headless for SARVENA_RUN_SECONDS seconds (3 by default). Its user folders (traces, default
# profile) live under build/main/ unless SARVENA_ROOT says otherwise, so the trace of VX3 lands in
# build/main/data/Oltera/Sarvena/Traces/vx3.csv. The exit code is the host's (SarvenaHost --help lists
# them), or 1 when the scheme ran but wrote no trace.
set -euo pipefail
# A scheme given relative to the caller's folder; otherwise relative to the repository (or a scheme's name).
if [ $# -gt 0 ] && [ -f "$1" ]; then scheme=$(realpath "$1"); else scheme="${1:-examples/sweep_vx3.sms}"; fi
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only what the main job runs (no tests, no benchmarks), in the configuration scripts/test.sh uses as well.
source scripts/build-config.sh
configure_build
cmake --build build -j "$(nproc)" --target main_job

export SARVENA_ROOT="${SARVENA_ROOT:-$PWD/build/main}"
mkdir -p "$SARVENA_ROOT"
# A scheme with the hidden-frequency mode gets a fresh installation password (ten random digits), shown once.
if [ -f "$scheme" ] && grep -q 'class="THushmode"' "$scheme" && pw=$(build/bin/hushmode_setup); then
  echo "Hidden-frequency mode: installation password $pw (build/bin/Hushmode.ini)"
fi
log="$SARVENA_ROOT/host.log"
# tee ignores Ctrl+C, so the host's own clean stop still reaches the screen and the log.
set +e
build/bin/SarvenaHost --headless --plugins build/plugins --seconds "${SARVENA_RUN_SECONDS:-3}" "$scheme" \
  | tee -i "$log"
code=${PIPESTATUS[0]}
set -e
[ "$code" -eq 0 ] || exit "$code"

# The recorder logs every trace it wrote: '<module>: трасса записана: N точек, файл "<path>"'.
trace=$(sed -n 's/.*трасса записана: .*файл "\(.*\)"$/\1/p' "$log" | tail -n 1)
grep -qE '\((TTraceRecorder|TTraceDiagram)\)$' "$log" || exit 0  # a scheme without a recorder or diagram has nothing to show
if [ -z "$trace" ] || [ ! -f "$trace" ]; then
  echo "No trace was written (see $log)." >&2
  exit 1
fi
echo
echo "Trace: $trace ($(($(wc -l <"$trace") - 1)) points)"
head -n 6 "$trace"
echo "..."
