#!/usr/bin/env bash
# Plays one site in a 1280 x 720 window under Xvfb on Mesa's llvmpipe (automatic device class, quality
# ladder on) and prints the median of Mesa's own frame-rate counter (GALLIUM_HUD=fps, dumped through
# GALLIUM_HUD_DUMP_DIR once a second) after the first 8 s of frames, then what the program played at:
# the path table's entries it took, render scale, detail tier, ground levels, clipmap coarseness, layer
# caches, the three costliest passes and every pass (GPU ms per frame from the per-pass timestamps; on
# llvmpipe the rasteriser's wall time), the busiest threads' share of a core (a drawing thread near 100 %
# bounds the frame however many rasteriser threads there are), and the reveal.
# With -p, the site is played again once for each pass that drew into the main render pass, with that
# pass's drawing left out (`-passesOff`): within one render pass llvmpipe works tile by tile through
# every pass, so its timers blur there, and the frame time saved without a pass is what it costs.
#
#   tools/measure-fps.sh [-b build] [-s seconds] [-p] PLANET SITE [-key value ...]
#   LP_NUM_THREADS=2 tools/measure-fps.sh earth canyon
#   tools/measure-fps.sh -p earth canyon -cpuPaths 0
#
# Settings after the site go to the program. The figures depend on how busy the machine is.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
seconds=30
without=0
while getopts "b:s:p" opt; do
  case $opt in
    b) build=$OPTARG ;;
    s) seconds=$OPTARG ;;
    p) without=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || { echo "usage: $0 [-b build] [-s seconds] [-p] PLANET SITE [-key value ...]" >&2; exit 2; }
planet=$1 site=$2
shift 2

out=$(mktemp -d "${TMPDIR:-/tmp}/measure-fps.XXXXXX")
trap 'rm -rf "$out"' EXIT

export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
export GALLIUM_HUD=fps GALLIUM_HUD_PERIOD=1

# The program's process among the descendants of process $1 (the run's own, never another's), or nothing.
saver_pid() {
  local child
  for child in $(pgrep -P "$1" || true); do
    if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = nimbrel-saver ]; then echo "$child"; return; fi
    saver_pid "$child"
  done
}

# Every thread of process $1 as "tid<TAB>name<TAB>CPU ticks" (user and system), into file $2: the name
# sits between the first "(" and the last ")" and may hold spaces; utime and stime are the 12th and 13th
# fields after it.
thread_ticks() {
  awk '{
    s = $0; lp = index(s, "("); rp = 0
    for (k = length(s); k > 0; --k) if (substr(s, k, 1) == ")") { rp = k; break }
    split(substr(s, rp + 2), f, " "); split(FILENAME, path, "/")
    print path[5] "\t" substr(s, lp + 1, rp - lp - 1) "\t" (f[12] + f[13])
  }' /proc/"$1"/task/*/stat >"$2" 2>/dev/null || true
}

# One run into the folder $1, with the program's settings after it.
play() {
  local dir=$1
  shift
  mkdir -p "$dir/hud"
  # The program's own window; its run ends by SIGINT, through its teardown.
  GALLIUM_HUD_DUMP_DIR="$dir/hud" xvfb-run -a -s "-screen 0 1280x720x24" \
    timeout -s INT -k 20 "$seconds" \
    "$build/nimbrel-saver" -saverAppPath "$build/sample/Nimbrel.app" -window 1 -width 1280 -height 720 \
    -startPlanet "$planet" -startSite "$site" -gpuCounters 1 "$@" </dev/null >"$dir/stdout.txt" 2>&1 &
  local run=$! pid=""
  # Each thread's CPU time over the measured span (from 8 s to 2 s before the end), which shows the
  # thread that bounds the frame: llvmpipe shades vertices on the drawing thread alone.
  sleep 8
  pid=$(saver_pid "$run")
  if [ -n "$pid" ]; then
    thread_ticks "$pid" "$dir/ticks-start.txt"
    sleep $((seconds > 11 ? seconds - 10 : 1))
    thread_ticks "$pid" "$dir/ticks-end.txt"
    echo $((seconds > 11 ? seconds - 10 : 1)) >"$dir/ticks-seconds.txt"
    echo "$pid" >"$dir/pid.txt"
  fi
  wait "$run" || true
}

# The summary of the run in folder $1; with a pass's name as $2, one line for the run without it.
summary() {
  python3 - "$1" "$planet" "$site" "${2:-}" <<'PY'
import glob, os, re, statistics, sys
out, planet, site, without = sys.argv[1:5]
fps = []
for path in glob.glob(os.path.join(out, "hud", "*")):
    if "fps" not in os.path.basename(path):
        continue
    for line in open(path):
        fields = line.split()
        try:
            fps.append(float(fields[-1]))
        except (ValueError, IndexError):
            pass
text = open(os.path.join(out, "stdout.txt"), errors="replace").read().splitlines()
after = fps[8:]  # one sample a second: the first 8 s are left out
median = statistics.median(after) if after else float("nan")
frame = 1000.0 / median if median > 0 else float("nan")
if without:
    print(f"  without {without}: median {median:.1f} fps, {frame:.1f} ms a frame")
    sys.exit(0)
threads = os.environ.get("LP_NUM_THREADS", "all")
print(f"{planet}/{site}: median {median:.1f} fps ({frame:.1f} ms a frame) over {len(after)} s after the first 8 s"
      f" (LP_NUM_THREADS={threads})")

def last(pattern):
    found = [m for m in (re.search(pattern, l) for l in text) if m]
    return found[-1] if found else None

paths = last(r"device class .* cpuPaths=(\S+)")
print(f"  cpuPaths {paths.group(1) if paths else 'none'}")
perf = last(r"PERF .* fps=([\d.]+) .* res=(\d+)x(\d+) .* tier=(\d+) .* ground=(\d+)")
if perf:
    scale = int(perf.group(2)) / 1280
    print(f"  render scale {scale:.2f} ({perf.group(2)}x{perf.group(3)}), tier {perf.group(4)}, ground {perf.group(5)}")
coarse = last(r"adaptive clipmap coarseness -> (\S+)")
print(f"  coarseness {coarse.group(1) if coarse else 'unchanged'}")
caches = sorted({m.group(0) for m in (re.search(r"LCACHE( color)? on", l) for l in text) if m})
print(f"  caches: {', '.join(c.replace('LCACHE', 'height').replace('height color', 'colour') for c in caches) or 'none'}")
# Per-pass GPU ms from the counters lines of the second half of the run.
passes = {}
lines = [l for l in text if l.startswith("GPU Frame [") and "gpu " in l]
for l in lines[len(lines) // 2:]:
    m = re.match(r"GPU Frame \[(.*?)\].* gpu ([\d.]+) ms", l)
    if m:
        passes.setdefault(m.group(1), []).append(float(m.group(2)))
costs = sorted(((statistics.median(v), k) for k, v in passes.items()), reverse=True)
print("  costliest passes: " + ", ".join(f"{k} {ms:.1f} ms" for ms, k in costs[:3]))
print("  every pass (ms): " + ", ".join(f"{k} {ms:.2f}" for ms, k in costs if ms >= 0.01))
# Each thread's share of a core over the measured span, the busiest first.
def ticks(name):
    path = os.path.join(out, name)
    if not os.path.exists(path):
        return {}
    rows = (line.rstrip("\n").split("\t") for line in open(path))
    return {(r[0], r[1]): int(r[2]) for r in rows if len(r) == 3}
start, end = ticks("ticks-start.txt"), ticks("ticks-end.txt")
if start and end:
    span = float(open(os.path.join(out, "ticks-seconds.txt")).read()) * os.sysconf("SC_CLK_TCK")
    shares = sorted(((end[k] - start.get(k, 0)) / span * 100.0, k) for k in end)
    busy = [(share, k) for share, k in reversed(shares) if share >= 1.0]
    raster = [share for share, (tid, name) in shares if name.startswith("llvmpipe-")]
    pid = open(os.path.join(out, "pid.txt")).read().strip()  # the main thread's id is the process's
    label = lambda tid, name: "main" if tid == pid else name
    print("  threads (% of a core): " + ", ".join(f"{label(tid, name)} {share:.0f}" for share, (tid, name) in busy[:6]))
    if raster:
        print(f"  llvmpipe fragment threads: {len(raster)}, mean {statistics.mean(raster):.0f} %, busiest {max(raster):.0f} %")
reveal = last(r"LAUNCH reveal ([\d.]+) s after the attach")
if reveal:
    print(f"  reveal {reveal.group(1)} s after the attach")
# The passes that drew into the main render pass, for the runs without each.
with open(os.path.join(out, "main-passes.txt"), "w") as f:
    for ms, k in costs:
        if not k.startswith("pre-") and k != "outside groups" and ms >= 0.01:
            f.write(k + "\n")
PY
}

play "$out/all" "$@"
summary "$out/all"
if [ "$without" = 1 ]; then
  while read -r pass; do
    play "$out/without-$pass" "$@" -passesOff "$pass"
    summary "$out/without-$pass" "$pass"
  done <"$out/all/main-passes.txt"
fi
