#!/usr/bin/env bash
# Builds the stream-reader fuzz target with clang's libFuzzer and runs it for a while.
# Usage: scripts/fuzz.sh [seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

scripts/install-deps.sh
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'ok installed'; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLEXIWARD_FUZZ=ON -DBUILD_TESTING=OFF -DLEXIWARD_BUILD_BENCH=OFF -DLEXIWARD_WERROR=OFF
cmake --build build-fuzz --target fuzz_stream
work=build-fuzz/corpus
mkdir -p "$work"
cp -n fuzz/corpus/* "$work"/ 2>/dev/null || true
build-fuzz/fuzz/fuzz_stream "$work" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1
