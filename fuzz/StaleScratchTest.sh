#!/usr/bin/env bash
# A fuzz run that ended without its exit handler (crash, time-out, out of memory) left its scratch folder: the
# next run of a target removes it, leaves the folder of a live process alone and removes its own at exit.
#   StaleScratchTest.sh FUZZ_BINARY INPUT
set -euo pipefail
bin="$1"
input="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
true & dead=$!
wait "$dead"
mkdir -p "$tmp/sarvena-fuzz-$dead/root"
mkdir -p "$tmp/sarvena-fuzz-$$/root"  # this shell's: alive
TMPDIR="$tmp" SARVENA_ROOT="$tmp/root" "$bin" "$input"
left="$(cd "$tmp" && ls -d sarvena-fuzz-* 2>/dev/null | tr '\n' ' ')"
if [ "$left" != "sarvena-fuzz-$$ " ]; then
  echo "scratch folders left: $left(expected only the live one, sarvena-fuzz-$$)"
  exit 1
fi
echo "stale scratch folder removed"
