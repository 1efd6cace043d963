#!/usr/bin/env bash
# Plays the tour headless on the real clock in shuffle order, with a scene change every 30 to 40 s
# (an -autoSwitch script of random steps), and samples the process's resident memory every
# 30 s. At the end it prints the resident memory at 5, 30, 60 and 120 minutes (those the run reached),
# the growth over the second half of the run, the peak, and the last memory table the program logged.
#
#   tools/measure-memory.sh [-b build] [-m minutes] [-o folder] [-key value ...]
#   taskset -c 6,7 tools/measure-memory.sh -m 120 -o /tmp/mem-after
#
# Settings after the options go to the program. The run's standard output, its resident-memory
# samples (rss.txt: seconds, KiB) and its settings folder stay in the output folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
minutes=120
out=
while getopts "b:m:o:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    m) minutes=$OPTARG ;;
    o) out=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ -n "$out" ] || out=$(mktemp -d "${TMPDIR:-/tmp}/measure-memory.XXXXXX")
mkdir -p "$out/config"
seconds=$((minutes * 60))

script=$(python3 - "$seconds" <<'EOF'
import random, sys
end, t, items = int(sys.argv[1]), 0.0, []
while True:
    t += random.uniform(30, 40)
    if t >= end:
        break
    items.append(f"{t:.0f}n")
print(",".join(items))
EOF
)

export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe XDG_CONFIG_HOME="$out/config"
"$build/nimbrel-saver" -saverAppPath "$build/sample/Nimbrel.app" -headless 1 -width 960 -height 540 \
  -sceneOrder shuffle -autoSwitch "$script" -memoryStats 60 "$@" >"$out/stdout.txt" 2>&1 &
pid=$!
trap 'kill -INT $pid 2>/dev/null || true' EXIT
: >"$out/rss.txt"
start=$(date +%s)
while kill -0 "$pid" 2>/dev/null; do
  now=$(($(date +%s) - start))
  [ "$now" -ge "$seconds" ] && break
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$rss" ] && echo "$now $rss" >>"$out/rss.txt"
  sleep 30
done
kill -INT "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
trap - EXIT

python3 - "$out" <<'EOF'
import os, sys
out = sys.argv[1]
samples = [tuple(map(int, line.split())) for line in open(os.path.join(out, "rss.txt")) if line.strip()]
if not samples:
    sys.exit("no samples")
def at(minute):
    best = min(samples, key=lambda s: abs(s[0] - minute * 60))
    return best[1] / 1024 if abs(best[0] - minute * 60) <= 60 else None
for minute in (5, 30, 60, 120):
    value = at(minute)
    if value is not None:
        print(f"{minute:4d} min: {value:6.0f} MiB")
end = samples[-1][0]
half = min(samples, key=lambda s: abs(s[0] - end / 2))
print(f"second half ({half[0] // 60}-{end // 60} min): {(samples[-1][1] - half[1]) / 1024:+.0f} MiB")
print(f"peak: {max(s[1] for s in samples) / 1024:.0f} MiB")
table = []
for line in open(os.path.join(out, "stdout.txt"), errors="replace"):
    if line.startswith("MEM "):
        table = [line]
    elif table and line.startswith("MEM  "):
        table.append(line)
print("".join(table), end="")
EOF
