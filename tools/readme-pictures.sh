#!/usr/bin/env bash
# Makes the README's pictures, 640 x 360 PNGs in docs/: snapshots of headless runs of the demo's sample
# data (its frames alone, at full render scale) at the tour's best moments (the canyon, the aurora from
# orbit, Saturn in its rings, the night's lights, Titan's limb, the Moon's rim under the comet), and one
# grab of the tour in a window of a private X server, where the overlay (title block, description card,
# labels) lies over Saturn's rings; and the demo's contact sheet at half its size.
set -euo pipefail
cd "$(dirname "$0")/.."

picture=build/tools/pictures/nimbrel-picture
mkdir -p docs

# The demo once (it installs, builds and writes the sample data), then one headless run per picture from
# <world>/<site>; its snapshot at the given second becomes docs/<name>.png.
env -u DISPLAY ./tools/demo.sh
cmake --build build -j "$(nproc)" --target nimbrel-picture
# The contact sheet at half its size: its width and height from the PNG's header.
read -r width height < <(od -An -tu1 -j16 -N8 out/tour-sheet.png |
  awk '{ print ($1 * 16777216 + $2 * 65536 + $3 * 256 + $4) / 2, ($5 * 16777216 + $6 * 65536 + $7 * 256 + $8) / 2 }')
"$picture" scale out/tour-sheet.png docs/tour-sheet.png "${width%.*}" "${height%.*}"
shot() {
  local frame
  frame=$(mktemp --suffix=.png)
  env -u DISPLAY build/nimbrel-saver -saverAppPath build/demo/Nimbrel.app -headless 1 -renderScale 1 \
    -startPlanet "$2" -startSite "$3" -snapshotPath "$frame" -snapshotAt "$4" -snapshotQuit 1 >/dev/null
  "$picture" scale "$frame" "docs/$1.png" 640 360
  rm -f "$frame"
}
shot tour-earth earth canyon 12
shot tour-aurora earth auroraOrbit 10
shot tour-saturn saturn rings 10
shot tour-night earth night 8
shot tour-titan titan limb 8
shot tour-moon moon rim 4

# The window grab: the tour covers the private server's one monitor; when its snapshot (the frame alone,
# thrown away) is written, the screen is grabbed, overlay and all.
work=$(mktemp -d)
number=$((90 + RANDOM % 400))
while [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
display=:$number
saver=
Xvfb "$display" -screen 0 960x540x24 -nolisten tcp >"$work/xvfb.txt" 2>&1 &
xvfb=$!
trap 'kill $saver $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -S "/tmp/.X11-unix/X$number" ] && break
  sleep 0.1
done
DISPLAY="$display" build/nimbrel-saver -saverAppPath build/demo/Nimbrel.app -renderScale 1 -startPlanet saturn \
  -startSite rings -snapshotPath "$work/moment.png" -snapshotAt 10 >"$work/out.txt" 2>&1 &
saver=$!
for _ in $(seq 3000); do
  [ -f "$work/moment.png" ] && break
  sleep 0.1
done
DISPLAY="$display" "$picture" grab docs/tour-overlay.png 640 360
echo "readme-pictures: docs/tour-{earth,aurora,saturn,night,titan,moon,overlay,sheet}.png"
