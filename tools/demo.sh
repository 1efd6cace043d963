#!/usr/bin/env bash
# Installs what the project needs, builds it, writes the sample data (with the public planet pictures of
# the packages install-deps.sh installs) and plays the sample tour: headless first, one snapshot of each
# of ten scenes across the tour's worlds and a contact sheet of them all (tools/demo-snapshots.sh), with
# each run's standard-output lines, in ./out/; then, when a display is present, in a window until it is
# interrupted (Ctrl-C). Settings given to it ("-key value") go to every run of the program.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=OFF -DNIMBREL_BENCHMARKS=OFF
cmake --build build -j "$(nproc)" --target nimbrel-saver nimbrel-sample-data nimbrel-picture
./build/tools/sample-data/nimbrel-sample-data build/demo

rm -f out/tour_*.png out/stdout.txt
./tools/demo-snapshots.sh build build/demo/Nimbrel.app out "$@"
echo "demo: snapshots, their contact sheet (tour-sheet.png) and standard-output lines in $(pwd)/out"

if [ -n "${DISPLAY:-}" ]; then
  ./build/nimbrel-saver -saverAppPath build/demo/Nimbrel.app -window 1 "$@"
fi
