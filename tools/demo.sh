#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs the program on the generated sample data.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=OFF -DNIMBREL_BENCHMARKS=OFF
cmake --build build -j "$(nproc)" --target nimbrel-saver nimbrel_sample_data
./build/nimbrel-saver -saverAppPath build/sample/Nimbrel.app "$@"
