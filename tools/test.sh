#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test: the full test suite, the tests
# labelled "sanitize" again under AddressSanitizer and UndefinedBehaviorSanitizer, the tests labelled
# "thread" under ThreadSanitizer, one brief run of each benchmark, and a short run of each fuzz target.
# Warnings are errors in every build. At the end (or at a failure) it prints each stage's seconds.
#
# The sanitizer builds are there to find memory and thread faults: they run the tests of the code that
# handles memory, decodes files, runs threads and drives the GPU layer (the unit tests, the loaders,
# the GPU layer's own tests and one frame of every world kind), not the frames and tours of whole worlds
# or the program's own runs, which the plain build runs once (cmake/NimbrelTargets.cmake).
#
# Three build trees: the plain one (GCC), one for AddressSanitizer and UBSan that also holds the fuzz
# targets (clang, whose libFuzzer they need; its coverage instrumentation costs the tests little), and
# one for ThreadSanitizer. Every tree is a unity build linked by lld, with line tables only for debug
# information: enough for every stack trace a test or a sanitizer prints, at a fraction of the
# compile and link time of full debug information.
#
# A step is added as `begin "<name>"`, its commands, `end`.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Test runs start three times as many tests as there are cores (twice as many under the sanitizers,
# whose processes take several times the memory). Most tests spend much of their time waiting: for
# the program's real-time clock, for background loads, for a child process or a private X server.
# Every test is written to pass with three times as many jobs as cores on a busy machine.
test_jobs=$((jobs * 3))
sanitized_test_jobs=$((jobs * 2))
werror=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
lld=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
sanitizers="$PWD/tools/sanitizers"
# The three trees' tests share the GL driver's shader cache: the sanitized trees' tests then link what
# the plain tree's compiled instead of compiling every shader again under a slower process.
shader_cache=(-DNIMBREL_TEST_SHADER_CACHE="$PWD/build-shader-cache")

stage_lines=()
stage=""
stage_start=0
begin() {
  stage=$1
  stage_start=$SECONDS
  echo "test.sh: -- $stage"
}
end() {
  stage_lines+=("$(printf '%-24s %6d s' "$stage" $((SECONDS - stage_start)))")
  stage=""
}
report() {
  local status=$?
  if [ -n "$stage" ]; then stage_lines+=("$(printf '%-24s %6d s  (failed)' "$stage" $((SECONDS - stage_start)))"); fi
  echo "test.sh: seconds per stage"
  for line in "${stage_lines[@]}"; do echo "  $line"; done
  printf '  %-24s %6d s\n' "total" "$SECONDS"
  if [ "$status" -eq 0 ]; then echo "test.sh: all tests passed"; fi
}
trap report EXIT

# ctest under LeakSanitizer. Its tracer, which stops every thread of a test process at its end to scan
# for leaks, now and then crashes itself ("Tracer caught signal 11") when a thread of the GL driver is
# ending at that moment: no finding about the program, and rare (about one test run in six hundred).
# Only when every failure is that crash do those tests run once more; any other failure fails.
ctest_under_lsan() {
  local log failed crashed
  log=$(mktemp)
  if ctest "$@" 2>&1 | tee "$log"; then rm -f "$log"; return 0; fi
  failed=$(sed -n '/^The following tests FAILED:/,$p' "$log" | grep -c ' - ' || true)
  crashed=$(grep -c '^Tracer caught signal' "$log" || true)
  # Reports raised inside the software GL driver itself (its first two frames in swrast_dri.so), seen
  # only when pipelines are linked on several shared contexts at once; ours are never forgiven.
  reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:' "$log" || true)
  driver=$(awk '/ERROR: AddressSanitizer/ { open = 1; hit = 0; next }
    open && /^ *#[01] / { if ($0 ~ /swrast_dri[.]so/) hit = 1; if ($0 ~ /^ *#1 /) { n += hit; open = 0 } }
    END { print n + 0 }' "$log")
  if [ "$failed" -gt 0 ] && [ "$failed" -eq $((crashed + driver)) ] && [ "$reports" -eq "$driver" ]; then
    rm -f "$log"
    echo "test.sh: $failed test(s) lost to a crash of LeakSanitizer's tracer or of the GL driver; running them once more"
    ctest "$@" --rerun-failed
    return
  fi
  rm -f "$log"
  return 1
}

# On CI each build tree goes once its stage has run: the four trees together, with debug information,
# take more disk than a fresh machine may have free.
discard() {
  if [ "${CI:-}" = "true" ]; then rm -rf "$1"; fi
}

begin "install packages"
./tools/install-deps.sh
end

begin "build"
# The tests and benchmarks are asked for by name: the demo builds the same folder without them, and the
# cache would keep its choice.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" -DNIMBREL_TESTS=ON -DNIMBREL_BENCHMARKS=ON "${lld[@]}" \
  "${shader_cache[@]}" "${werror[@]}"
cmake --build build -j "$jobs"
end

begin "tests"
ctest --test-dir build --output-on-failure -j "$test_jobs" --timeout 600
end

# Each benchmark runs once briefly, so that none of them rots; their figures are read by hand. Each
# keeps its settings in an empty folder of its own, as every program a test runs does, and shares the
# caches.
begin "benchmarks"
while IFS= read -r benchmark; do
  echo "test.sh: $benchmark"
  config=$(mktemp -d)
  NIMBREL_RESOURCE_DIR="$PWD/build/share/nimbrel" XDG_CONFIG_HOME="$config" \
    XDG_CACHE_HOME="$PWD/build/test-home/cache" XDG_DATA_HOME="$PWD/build/test-home/data" \
    MESA_SHADER_CACHE_DIR="$PWD/build-shader-cache" "$benchmark" --benchmark_min_time=0.01 > /dev/null
  rm -rf "$config"
done < <(find build/tests -type f -executable -name '*_benchmark' | sort)
discard build
end

# The ASan/UBSan tree (clang) declares and compiles only the test executables labelled "sanitize" and
# the fuzz targets; optimised lightly, so that the tests' own code does not dominate their time. The leak
# suppressions name the system's OpenGL driver only.
begin "build asan"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DNIMBREL_SANITIZE=ON -DNIMBREL_FUZZ=ON -DNIMBREL_BENCHMARKS=OFF "${lld[@]}" "${shader_cache[@]}" "${werror[@]}"
cmake --build build-asan -j "$jobs" --target nimbrel_sanitize_tests nimbrel_fuzz_targets
end

# The X11 window tests run without leak detection: Mesa's X11 platform leaves two small blocks whose
# allocation stacks cannot be unwound (the driver has no frame pointers), so no suppression can name
# them.
# The quarantine of freed blocks is kept at 32 MB: the software driver's kernel dispatches allocate and
# free many blocks every frame, and with the default 256 MB a tour test grew to 6 GB of resident memory
# and was killed by the kernel's out-of-memory killer.
begin "tests asan"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=32 LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0" \
  ctest_under_lsan --test-dir build-asan -L sanitize -E '^X11ViewTest[.]' --output-on-failure -j "$sanitized_test_jobs" --timeout 900
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:quarantine_size_mb=32 \
  ctest --test-dir build-asan -R '^X11ViewTest[.]' --output-on-failure -j "$sanitized_test_jobs" --timeout 900
end

# Fuzz targets (clang's libFuzzer), from the ASan/UBSan tree: a short run each; a crash fails the test
# run.
begin "fuzz"
./tools/run-fuzzers.sh build-asan "${NIMBREL_FUZZ_SECONDS:-20}" "$jobs"
discard build-asan
end

# The ThreadSanitizer tree (clang) declares and compiles only the test executables labelled "thread": the
# dispatch queues and the GPU layer with its completion thread, build threads and shared contexts.
begin "build tsan"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DNIMBREL_SANITIZE=thread -DNIMBREL_BENCHMARKS=OFF "${lld[@]}" "${shader_cache[@]}" "${werror[@]}"
cmake --build build-tsan -j "$jobs" --target nimbrel_thread_tests
end

begin "tests tsan"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$sanitizers/tsan.supp" \
  ctest --test-dir build-tsan -L thread --output-on-failure -j "$sanitized_test_jobs" --timeout 900
discard build-tsan
discard build-shader-cache
end
