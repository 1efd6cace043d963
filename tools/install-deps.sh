#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need (Debian 12, as root or with sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev lld
  # libraries
  nlohmann-json3-dev libglm-dev libepoxy-dev libegl-dev libgl-dev
  libopenblas-serial-dev
  libgl1-mesa-dri libegl-mesa0 libpng-dev libx11-dev libxrandr-dev libxext-dev
  # the overlay's bitmaps and text, and a font family for them
  libcairo2-dev libpango1.0-dev fonts-dejavu-core
  # the options window
  libgtk-3-dev
  # music: playbin and the null output (base), the MP4 demuxer (good), the AAC decoder and, for the
  # sample tracks, its encoder (libav); the ALSA and PulseAudio outputs for a desktop's speakers
  libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  gstreamer1.0-alsa gstreamer1.0-pulseaudio
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev liberfa-dev glslang-tools
  # monitor power (DPMS) for the screen-saver host
  libxext-dev
  # the system's sleep from the login manager and its power profile from the power-profiles daemon on
  # the system bus (sd-bus), and a private bus for their tests
  libsystemd-dev dbus-daemon
  xvfb
  # the screen-saver host tested under a real XScreenSaver daemon
  xscreensaver
  # sample data: the Bright Star Catalogue of the sample sky (a built-in table stands in without it)
  xplanet
  # the demo's sample data: public planet maps (synthetic colours stand in without them), read with libjpeg
  xplanet-images openuniverse-common libjpeg62-turbo-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
