#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test: the full test suite, the tests
# labelled "sanitize" again under AddressSanitizer and UndefinedBehaviorSanitizer, one brief run of each
# benchmark, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# Each benchmark runs once briefly, so that none of them rots; their figures are read by hand.
while IFS= read -r benchmark; do
  echo "test.sh: $benchmark"
  NIMBREL_RESOURCE_DIR="$PWD/build/share/nimbrel" XDG_CONFIG_HOME="$PWD/build/test-home/config" \
    XDG_CACHE_HOME="$PWD/build/test-home/cache" XDG_DATA_HOME="$PWD/build/test-home/data" \
    "$benchmark" --benchmark_min_time=0.01 > /dev/null
done < <(find build/tests -type f -executable -name '*_benchmark' | sort)

# The sanitizer build compiles only the test executables labelled "sanitize".
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBREL_SANITIZE=ON -DNIMBREL_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs" --target nimbrel_sanitize_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L sanitize --output-on-failure -j "$jobs" --timeout 900

# Fuzz targets (clang's libFuzzer): a short run each; a crash fails the test run.
if grep -rqs "nimbrel_fuzz_target(" tests; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNIMBREL_FUZZ=ON -DNIMBREL_TESTS=OFF -DNIMBREL_BENCHMARKS=OFF
  cmake --build build-fuzz -j "$jobs" --target nimbrel_fuzz_targets
  ./tools/run-fuzzers.sh build-fuzz "${NIMBREL_FUZZ_SECONDS:-20}"
fi
echo "test.sh: all tests passed"
