#!/usr/bin/env bash
# Checks that every tracked C++ source (.h, .cpp) is formatted as the
# checked-in .clang-format says; fuzz corpus files are data, not source.
# Prints each offending place and exits 1 when any file is off; fixing is
# `clang-format -i <file>`. Needs clang-format 14 (Debian's clang-format
# package, which scripts/setup.sh installs).
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format not found (apt-get install clang-format)" >&2
  exit 2
fi
version=$("$format" --version)
if [[ $version != *" version 14."* ]]; then
  echo "check-format: want clang-format 14, found: $version" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.h' '*.cpp' ':!:fuzz/corpus/**')
if ((${#files[@]} == 0)); then
  echo "check-format: no C++ sources found" >&2
  exit 2
fi
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above are not clang-format clean" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files clean"
