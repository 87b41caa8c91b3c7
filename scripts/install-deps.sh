#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need; skips what is there already.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      libpugixml-dev zlib1g-dev qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
      libfftw3-dev libmuparser-dev libsodium-dev gettext
      libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth openbox xdotool x11-xkb-utils
      python3-numpy)  # python3-numpy: the independent model some tests compare against
# clang and its libFuzzer only for scripts/fuzz.sh
if [ -n "${SARVENA_FUZZ_DEPS:-}" ]; then pkgs+=(clang libclang-rt-14-dev); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
