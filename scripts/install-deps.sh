#!/usr/bin/env bash
# Installs what building plyswap needs on Debian 12, and with --tests what
# its tests need too. Installs nothing on a machine that has it all.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  freeglut3-dev libglew-dev libgl-dev libgl1-mesa-dri libx11-dev libsdl2-dev
  console-data  # the code page 437 console font the build turns into the program's font
  xfonts-base   # X core fonts: without them the message boxes cannot be shown
)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(
    googletest libgtest-dev
    xvfb xdotool imagemagick
    x11-apps x11-utils  # xlogo, xev, xmessage, xdpyinfo: the end-to-end harness's own checks
    clang libclang-rt-14-dev  # libFuzzer
    locales  # locale sources: the number reader is checked under a decimal-comma locale
  )
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--tests]" >&2
  exit 2
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ "$status" == installed ]] || missing+=("$package")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "run as root (or install sudo)" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
