#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
# Skips the install when everything is present already.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config git python3
  qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev libxcb-shm0-dev libpulse-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  xvfb x11-xserver-utils xdotool iproute2 util-linux
  mpv imagemagick pulseaudio pulseaudio-utils
  # The desktop side of the installed program: opening files and pages, the
  # preset type, and checking and launching the desktop entry.
  xdg-utils libfile-mimeinfo-perl shared-mime-info desktop-file-utils libglib2.0-bin libxml2-utils
  # A window manager that prevents focus stealing, for the hand-over from the desktop.
  metacity
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y "${missing[@]}"
fi
