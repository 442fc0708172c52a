#!/usr/bin/env bash
# Installs every Debian 12 package the project builds, tests and runs with. Idempotent.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build ccache pkg-config python3 git \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libgnutls28-dev libngtcp2-dev libngtcp2-crypto-gnutls-dev \
  nlohmann-json3-dev libssl-dev openssl libboost1.81-dev libcpp-httplib-dev \
  librtaudio-dev libasound2-dev librtmidi-dev libjack-jackd2-dev jackd2 liboscpack-dev \
  libebur128-dev libsndfile1-dev libsamplerate0-dev libopus-dev libfftw3-dev libsodium-dev \
  libavcodec-dev libavutil-dev \
  qt6-base-dev qt6-websockets-dev \
  sox espeak-ng ffmpeg fonts-dejavu-core \
  xvfb xauth xdg-utils desktop-file-utils libxcb1-dev \
  > /dev/null
