#!/usr/bin/env bash
# The demo's headless part: one snapshot of each of a list of scenes of the tour, from a data root, and a
# contact sheet of them all labelled with the scenes' names.
#
#   tools/demo-snapshots.sh <build folder> <app folder> <output folder> [saver settings ...]
#
# Each scene plays in a headless run of its own, started at a moment of the scene chosen to show what
# it is named for (the "-startTime" setting); its snapshot is taken a second after the launch cover has
# revealed it, so it never shows the black of a scene still loading. Two runs go side by side, each
# rendering on half of the processor's cores. DEMO_SCENES replaces the list of scenes: blank-separated
# "<world>/<site>@<seconds into the site>". The snapshots are <output>/NN_<world>_<site>.png, their
# standard output and error <output>/NN_<world>_<site>.txt, the contact sheet <output>/tour-sheet.png.
set -euo pipefail

build=$1
app=$2
out=$3
shift 3

scenes=${DEMO_SCENES:-"earth/canyon@12 moon/rim@4 saturn/rings@10 titan/limb@8 io/vent@10 solar_system/storm@30
  earth/auroraOrbit@10 comet/nucleus@30 asteroid/boulders@30 moon/landing@6"}
mkdir -p "$out"
rm -f "$out"/[0-9][0-9]_*.png "$out"/[0-9][0-9]_*.txt "$out/tour-sheet.png"

cores=$(nproc)
threads=$(( cores > 1 ? cores / 2 : 1 ))

# One scene: its snapshot and its lines.
shoot() {
  local index=$1 scene=$2 world site time name
  shift 2
  world=${scene%%/*}
  site=${scene#*/}
  time=${site#*@}
  site=${site%@*}
  name=$(printf '%02d_%s_%s' "$index" "$world" "$site")
  LP_NUM_THREADS=$threads "$build/nimbrel-saver" -saverAppPath "$app" -headless 1 -width 960 -height 540 \
    -startPlanet "$world" -startSite "$site" -startTime "$time" -renderScale 1 \
    -snapshotPath "$out/$name.png" -snapshotAt 1 -snapshotQuit 1 "$@" >"$out/$name.txt" 2>&1 || true
  if [ -f "$out/$name.png" ]; then echo "demo: $world/$site"; else echo "demo: $world/$site gave no snapshot (see $out/$name.txt)"; fi
}

index=0
for scene in $scenes; do
  index=$((index + 1))
  shoot "$index" "$scene" "$@" &
  # Two runs at a time.
  if (( index % 2 == 0 )); then wait; fi
done
wait

# The contact sheet, each snapshot labelled with its scene's name as the tour shows it.
sheet=()
index=0
for scene in $scenes; do
  index=$((index + 1))
  world=${scene%%/*}
  site=${scene#*/}
  site=${site%@*}
  name=$(printf '%02d_%s_%s' "$index" "$world" "$site")
  title=$(sed -n 's/^Nimbrel saver: scene [^ ]* "\(.*\)" at .*/\1/p' "$out/$name.txt" | head -n 1)
  sheet+=("$out/$name.png" "${title:-$site} ($world)")
done
"$build/tools/pictures/nimbrel-picture" sheet "$out/tour-sheet.png" "${sheet[@]}"
echo "demo: contact sheet $out/tour-sheet.png"
