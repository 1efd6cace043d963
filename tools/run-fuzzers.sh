#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (<build-dir>/fuzz/) for the given number of seconds each,
# starting from its seed files, and fails when any target finds a crash. Crash inputs are kept in
# <build-dir>/fuzz-artifacts/.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <seconds>" >&2
  exit 2
fi
build=$1
seconds=$2
fuzz_dir="$build/fuzz"
if [ ! -d "$fuzz_dir" ]; then
  echo "run-fuzzers: no fuzz targets in $fuzz_dir" >&2
  exit 1
fi
mkdir -p "$build/fuzz-artifacts"

status=0
ran=0
for target in "$fuzz_dir"/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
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

  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384
        -artifact_prefix="$build/fuzz-artifacts/$name-")
  if [ -f "$fuzz_dir/$name.dict" ]; then args+=(-dict="$fuzz_dir/$name.dict"); fi

  echo "run-fuzzers: $name for ${seconds} s ($(ls "$corpus" | wc -l) seed files)"
  ran=$((ran + 1))
  if ! "$target" "${args[@]}" "$corpus" > "$build/fuzz-artifacts/$name.log" 2>&1; then
    echo "run-fuzzers: $name FAILED; its output:" >&2
    tail -n 60 "$build/fuzz-artifacts/$name.log" >&2
    status=1
  else
    grep -E "^Done [0-9]+ runs" "$build/fuzz-artifacts/$name.log" || true
  fi
done

if [ "$ran" -eq 0 ]; then
  echo "run-fuzzers: no fuzz targets in $fuzz_dir" >&2
  exit 1
fi
exit $status
