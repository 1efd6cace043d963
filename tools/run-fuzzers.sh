#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (<build-dir>/fuzz/) for the given number of seconds each,
# starting from its seed files, and fails when any target finds a crash. Crash inputs are kept in
# <build-dir>/fuzz-artifacts/. Up to <parallel> targets (default 1) run at once, each on one thread.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 <build-dir> <seconds> [<parallel>]" >&2
  exit 2
fi
build=$1
seconds=$2
parallel=${3:-1}
fuzz_dir="$build/fuzz"
if [ ! -d "$fuzz_dir" ]; then
  echo "run-fuzzers: no fuzz targets in $fuzz_dir" >&2
  exit 1
fi
mkdir -p "$build/fuzz-artifacts"

# One target's run; its summary or its failure goes to standard output and error when it ends.
run_target() {
  local target=$1 name corpus seed_dir n pattern seed
  name=$(basename "$target")

  # A fresh corpus of the seed files: the first line of <name>.seeds is a folder, the others are name
  # patterns of the files under it.
  corpus="$build/fuzz-corpus/$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [ -f "$fuzz_dir/$name.seeds" ]; then
    seed_dir=$(head -n 1 "$fuzz_dir/$name.seeds")
    n=0
    while IFS= read -r pattern; do
      [ -n "$pattern" ] || continue
      while IFS= read -r -d '' seed; do
        n=$((n + 1))
        cp "$seed" "$corpus/seed-$n"
      done < <(find "$seed_dir" -type f -name "$pattern" -print0 | sort -z)
    done < <(tail -n +2 "$fuzz_dir/$name.seeds")
  fi

  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384
              -artifact_prefix="$build/fuzz-artifacts/$name-")
  if [ -f "$fuzz_dir/$name.dict" ]; then args+=(-dict="$fuzz_dir/$name.dict"); fi

  echo "run-fuzzers: $name for ${seconds} s ($(ls "$corpus" | wc -l) seed files)"
  if ! "$target" "${args[@]}" "$corpus" > "$build/fuzz-artifacts/$name.log" 2>&1; then
    echo "run-fuzzers: $name FAILED; its output:" >&2
    tail -n 60 "$build/fuzz-artifacts/$name.log" >&2
    return 1
  fi
  echo "run-fuzzers: $name: $(grep -E "^Done [0-9]+ runs" "$build/fuzz-artifacts/$name.log" || echo "done")"
}

status=0
ran=0
running=0
for target in "$fuzz_dir"/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
  ran=$((ran + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

if [ "$ran" -eq 0 ]; then
  echo "run-fuzzers: no fuzz targets in $fuzz_dir" >&2
  exit 1
fi
exit $status
