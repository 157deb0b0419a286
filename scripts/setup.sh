#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test ZelkChat.
set -euo pipefail
PKGS=(cmake ninja-build g++ clang pkg-config
      qt6-base-dev libboost-dev
      libopencv-core-dev libopencv-imgproc-dev libopencv-videoio-dev
      libpng-dev libjpeg-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      clang-format
      xvfb xauth xdotool xclip imagemagick x11-apps x11-utils fonts-dejavu-core
      fonts-ipafont-mincho fonts-ipafont-gothic)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
