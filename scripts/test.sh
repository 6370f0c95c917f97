#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, the
# AddressSanitizer+UndefinedBehaviorSanitizer build, and a ThreadSanitizer pass
# over the threaded tests. Also checks that the shipped binary is fully static
# and that every C++ source is clang-format clean. CTest's summary closes the
# output.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
for preset in release asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

bash scripts/check-binary.sh build/release/filesystem-plugin

status=0
bash scripts/check-format.sh || status=1
ctest --preset tsan || status=1
ctest --preset asan || status=1
ctest --preset release || status=1
exit $status
