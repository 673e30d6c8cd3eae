#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and run its demo.
# Idempotent and non-interactive; run as root (or through sudo) on Debian 12.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config libglfw3-dev portaudio19-dev libgl1-mesa-dev libgl1-mesa-dri
  # tests: GoogleTest, headless display and input, headless sound, file checks
  libgtest-dev libgmock-dev libx11-dev xvfb xauth x11-utils xdotool imagemagick
  pulseaudio pulseaudio-utils libasound2-plugins sox python3-numpy
  # tools: filter design and the Terminus console font for the generator scripts
  python3-scipy console-setup-linux
  # benchmarks and their peer libraries
  libbenchmark-dev libfftw3-dev libliquid-dev
  # fuzzing: clang with libFuzzer and its sanitizer run-times (g++'s come with g++)
  clang-14 libclang-rt-14-dev
  # style: the C++ layout and the shell scripts' check
  clang-format shellcheck
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -o DPkg::Lock::Timeout=600
$sudo apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
