#!/usr/bin/env bash
# Soak run of the service plug-ins' example: examples/services_vx3.sms sweeps continuously on the simulated
# VX3 for SOAK_SECONDS (600 by default), headless, and the script reports the sweeps per minute over the
# whole run and in its first and last minute. A continuous sweep that stops on the way shows as a last
# minute far below the first (or at 0).
#
#   bash scripts/soak-services.sh            (after a build in build/)
#   SOAK_SECONDS=120 SOAK_BUILD=build bash scripts/soak-services.sh
#
# The sweeps are counted where they start: the script adds to a copy of the example a text log
# ("soak_sweeps") behind the device plug-in's "data_reset" output, which logs one line for every chunk the
# device plug-in sends; the example's 1001-point sweep comes in one chunk, so a line stands for a sweep.
# Every run works in a new folder of its own (soak.XXXXXX in the build folder) that holds the copy of the
# scheme, the log and the host's user folders: the user's own folders (SARVENA_ROOT or the XDG ones, with
# their profiles, calibrations, kits and traces) are never written. The script removes that folder, and
# nothing else, after a run that went well; after a failed one it keeps it and says where, for its log.
# Exit code 0 when sweeps went on in the last minute, 1 otherwise, the host's own code when it failed.
set -euo pipefail
# A relative SOAK_BUILD is taken from the folder the script was started in; the example's
# own relative paths from the source tree, where the host runs.
caller="$PWD"
absolute() { case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$caller/$1" ;; esac; }
cd "$(dirname "$0")/.."
seconds="${SOAK_SECONDS:-600}"
if [ -n "${SOAK_BUILD:-}" ]; then build="$(absolute "$SOAK_BUILD")"; else build="$PWD/build"; fi
mkdir -p "$build"
work="$(mktemp -d "$build/soak.XXXXXX")"
root="$work/root"
mkdir -p "$root"

# The example with the counting log: one more reader of the device plug-in's start-of-sweep output.
scheme="$work/services_soak.sms"
sed -e 's|<output name="data"><link node="split" linkpoint="data" queue="50"/></output>|&<output name="data_reset"><link node="soak_sweeps" linkpoint="in" queue="50"/></output>|' \
    -e 's|</scheme>|\t<node name="soak_sweeps" class="TExTextLog"/>\n</scheme>|' \
    examples/services_vx3.sms >"$scheme"
grep -q '<output name="data_reset"><link node="soak_sweeps"' "$scheme" || {
  echo "soak: the example's sweeprig data wiring was not found; the script needs updating" >&2
  exit 2
}

log="$work/soak.log"
echo "soak: $seconds s of $scheme, log $log"
set +e
# Every line of the host's output gets the second it arrived.
SARVENA_ROOT="$root" \
  "$build/bin/SarvenaHost" --headless --plugins "$build/plugins" --seconds "$seconds" "$scheme" 2>&1 |
  while IFS= read -r line; do printf '%(%s)T %s\n' -1 "$line"; done >"$log"
code=${PIPESTATUS[0]}
set -e

# Minutes from the start of the run ("running for" line) to its stop ("stopping:" line).
result=0
awk '
  /running for/ && !t0 { t0 = $1 }
  /stopping:/ && !t1 { t1 = $1 }
  / soak_sweeps: / { n++; at[n] = $1 }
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
asserts=$(grep -c "Нарушено условие" "$log" || true)
[ "${asserts:-0}" -eq 0 ] || echo "soak: $asserts assertion lines in the log"
if [ "$code" -eq 0 ] && [ "$result" -eq 0 ] && [ "${asserts:-0}" -eq 0 ]; then
  rm -rf -- "$work"
else
  echo "soak: the run's folder is kept: $work"
fi
[ "$code" -eq 0 ] || exit "$code"
exit "$result"
