#!/usr/bin/env bash
# Installs what the project needs, builds it, writes the sample data (with the public planet pictures of
# the packages install-deps.sh installs) and plays the sample tour:
# headless for half a minute, saving snapshots and the standard-output lines into ./out/, then, when
# a display is present, in a window until it is interrupted (Ctrl-C).
# The headless part starts at the Earth's first site (the saver itself starts at a random scene, which
# may be one long view) and moves on to the next scene every six seconds, so that each snapshot shows
# another scene of the tour.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=OFF -DNIMBREL_BENCHMARKS=OFF
cmake --build build -j "$(nproc)" --target nimbrel-saver nimbrel-sample-data
./build/tools/sample-data/nimbrel-sample-data build/demo

mkdir -p out
rm -f out/tour_*.png
./build/nimbrel-saver -saverAppPath build/demo/Nimbrel.app -headless 1 -startPlanet earth \
  -autoSwitch 4n,10n,16n,22n,28n -snapshotPath out/tour.png -snapshotAt 2,8,14,20,26,32 -snapshotQuit 1 \
  "$@" | tee out/stdout.txt
echo "demo: snapshots and standard-output lines in $(pwd)/out"

if [ -n "${DISPLAY:-}" ]; then
  ./build/nimbrel-saver -saverAppPath build/demo/Nimbrel.app -window 1 "$@"
fi
