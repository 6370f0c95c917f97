#!/usr/bin/env bash
# Fails unless the given binary needs no shared library beyond glibc and
# carries line tables (so stack frames print files and lines).
set -euo pipefail
binary=${1:?usage: check-binary.sh BINARY}
[ -x "$binary" ] || { echo "check-binary: $binary missing" >&2; exit 1; }

allowed='^(libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1)$'
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
bad=$(printf '%s\n' "$needed" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "check-binary: $binary needs shared libraries beyond glibc:" >&2
  printf '  %s\n' $bad >&2
  exit 1
fi
if ! readelf -S "$binary" | grep -q '\.debug_line'; then
  echo "check-binary: $binary has no line tables" >&2
  exit 1
fi
echo "check-binary: $binary needs only: $(echo $needed)"
