#!/bin/sh
# Builds one fuzz target under AddressSanitizer and UndefinedBehaviorSanitizer
# and fuzzes it with libFuzzer.
#
#   fuzz/run.sh <target> <seconds> [libFuzzer options...]
#
# <target> names a fuzz/<target>_fuzz.cpp: http_request, router, task_input,
# config, duration, envref, json_writer, metadata or request_cycle. New inputs go to
# $BUILD/fuzz-work/<target>/corpus (the saved seeds in fuzz/corpus/<target>
# are read, never written); a crashing input is saved in
# $BUILD/fuzz-work/<target>/ and should be added to fuzz/corpus/<target> with
# a regression test once fixed.
#
# Environment: FSP_FUZZ_BUILD_DIR (default build/fuzz), CXX and CC (default
# the system's g++ and gcc; a clang++ that can build the project is used
# through -fsanitize=fuzzer). Two runs may start at once: the build is serialised by a
# lock, the fuzzing is not.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 <target> <seconds> [libFuzzer options...]" >&2
  echo "targets: $(cd "$(dirname "$0")" && ls -- *_fuzz.cpp | sed 's/_fuzz\.cpp$//' | tr '\n' ' ')" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FSP_FUZZ_BUILD_DIR:-$root/build/fuzz}
cxx=${CXX:-g++}
cc=${CC:-gcc}

# Coverage instrumentation is added by fuzz/CMakeLists.txt to the libraries
# under test only.
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"

mkdir -p "$build"
(
  flock 9
  if [ ! -f "$build/build.ninja" ]; then
    CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=OFF -DFSP_FUZZ=ON -DFSP_STATIC_RUNTIME=OFF \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  fi
  cmake --build "$build" --target "${target}_fuzz" -j2
) 9>"$build/.build-lock"

work=$build/fuzz-work/$target
mkdir -p "$work/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
exec "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/corpus" "$root/fuzz/corpus/$target"
