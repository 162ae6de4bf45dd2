#!/usr/bin/env bash
# run_sanitized.sh SANITIZER BUILD_DIR MODULES TEST_TARGET GTEST_FILTER
# Builds TEST_TARGET with -fsanitize=SANITIZER from just MODULES and runs the
# matching tests; any sanitizer report fails the run.
set -euo pipefail
sanitizer=$1 build_dir=$2 modules=$3 target=$4 filter=$5
flags="-fsanitize=$sanitizer -fno-omit-frame-pointer -g -O1"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVEX_ONLY="$modules" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitizer" >/dev/null
cmake --build "$build_dir" --target "$target" -j "$(nproc)" >/dev/null
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="halt_on_error=1"
"$build_dir/tests/$target" --gtest_filter="$filter"
