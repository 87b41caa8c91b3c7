#!/usr/bin/env bash
# Soak run of the service plug-ins' example: examples/services_vx3.sms sweeps continuously on the simulated
# VX3 for SOAK_SECONDS (600 by default), headless, and the script reports the sweeps per minute over the
# whole run and in its first and last minute. A continuous sweep that stops on the way shows as a last
# minute far below the first (or at 0).
#
#   bash scripts/soak-services.sh            (after a build in build/)
#   SOAK_SECONDS=120 SOAK_BUILD=build bash scripts/soak-services.sh
#
# The sweeps are counted by a second trace recorder ("soak_sweeps") that the script adds to a copy of the
# example behind the S21 table, which comes once per sweep. The recorder writes at most 20 times a second
# (a write stands for the sweeps since the last one), so the figures are a floor on the sweeps, enough to
# see a sweep that stopped. Its per-write lines are data events, which the
# host's console does not show and SARVENA_LOG_STDERR sends to stderr. Exit code 0 when sweeps went on in
# the last minute, 1 otherwise, the host's own code when it failed.
set -euo pipefail
# A relative SOAK_BUILD or SARVENA_ROOT is taken from the folder the script was started in; the example's
# own relative paths from the source tree, where the host runs.
caller="$PWD"
absolute() { case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$caller/$1" ;; esac; }
cd "$(dirname "$0")/.."
seconds="${SOAK_SECONDS:-600}"
if [ -n "${SOAK_BUILD:-}" ]; then build="$(absolute "$SOAK_BUILD")"; else build="$PWD/build"; fi
if [ -n "${SARVENA_ROOT:-}" ]; then root="$(absolute "$SARVENA_ROOT")"; else root="$build/soak"; fi
rm -rf "$root"
mkdir -p "$root"

# The example with the counting recorder: one more reader of join21's output, and the recorder itself.
scheme="$root/services_soak.sms"
sed -e 's|<output name="matrix"><link node="switch" linkpoint="thread1" queue="50"/></output>|<output name="matrix"><link node="switch" linkpoint="thread1" queue="50"/><link node="soak_sweeps" linkpoint="data" queue="50"/></output>|' \
    -e 's|</scheme>|\t<node name="soak_sweeps" class="TTraceRecorder"><parameters file="[traces]/soak_sweeps.csv"/></node>\n</scheme>|' \
    examples/services_vx3.sms >"$scheme"
grep -q 'linkpoint="thread1" queue="50"/><link node="soak_sweeps"' "$scheme" || {
  echo "soak: the example's join21 wiring was not found; the script needs updating" >&2
  exit 2
}

log="$root/soak.log"
echo "soak: $seconds s of $scheme, log $log"
set +e
# Every line of the host's output and of the event log's stderr echo gets the second it arrived.
SARVENA_ROOT="$root" SARVENA_LOG_STDERR=1 \
  "$build/bin/SarvenaHost" --headless --plugins "$build/plugins" --seconds "$seconds" "$scheme" 2>&1 |
  while IFS= read -r line; do printf '%(%s)T %s\n' -1 "$line"; done >"$log"
code=${PIPESTATUS[0]}
set -e

# Minutes from the start of the run ("running for" line) to its stop ("stopping:" line).
result=0
awk '
  /running for/ && !t0 { t0 = $1 }
  /stopping:/ && !t1 { t1 = $1 }
  / soak_sweeps: трасса записана/ { n++; at[n] = $1 }
  END {
    if (!t0) { print "soak: the scheme did not start"; exit 1 }
    if (!t1) t1 = (n ? at[n] : t0)
    run = t1 - t0; if (run < 1) run = 1
    first = 0; last = 0
    for (i = 1; i <= n; i++) {
      if (at[i] < t0 + 60) first++
      if (at[i] >= t1 - 60) last++
    }
    printf "soak: %d sweeps in %d s: %.1f per minute overall, %d in the first minute, %d in the last minute\n",
           n, run, n * 60.0 / run, first, last
    exit (last > 0 ? 0 : 1)
  }' "$log" || result=1
# grep -c exits 1 when it finds nothing: a healthy run.
asserts=$(grep -c "Assertion failed" "$log" || true)
[ "${asserts:-0}" -eq 0 ] || echo "soak: $asserts assertion lines in the log"
[ "$code" -eq 0 ] || exit "$code"
exit "$result"
