#!/usr/bin/env bash
# Fails unless the given binary is the one we ship to every Linux of the
# fleet: fully static (no program interpreter, no shared library, no glibc
# symbol version to satisfy), a position-independent executable (address-space
# randomisation), free of glibc's name-service and dynamic-loading entry
# points, and carrying the symbol table and debug information that stack
# frames are named from (functions, files and lines).
set -euo pipefail
binary=${1:?usage: check-binary.sh BINARY}
[ -x "$binary" ] || { echo "check-binary: $binary missing" >&2; exit 1; }

failures=0
fail() {
  echo "check-binary: $binary: $*" >&2
  failures=$((failures + 1))
}

# file(1) 5.44 says "static-pie linked" for a static PIE, older ones
# "statically linked".
description=$(file -b "$binary")
case "$description" in
  *"static-pie linked"* | *"statically linked"*) ;;
  *) fail "not statically linked: $description" ;;
esac
case "$description" in
  *"pie executable"*) ;;
  *) fail "not position-independent (no address-space randomisation): $description" ;;
esac

interpreter=$(readelf -lW "$binary" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
[ -z "$interpreter" ] || fail "has a program interpreter: $interpreter"
needed=$(readelf -dW "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -z "$needed" ] || fail "needs shared libraries: $(echo $needed)"
if readelf -SW "$binary" | grep -Eq '\.gnu\.version(_r)?[[:space:]]'; then
  fail "carries symbol versions: $(readelf -VW "$binary" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tr '\n' ' ')"
fi

# Functions that make a static glibc load shared libraries at run time. The
# link already refuses them (--fatal-warnings on glibc's link warnings); this
# catches a binary linked some other way.
symbols=$(nm "$binary" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ {print $3}')
runtime_loading='^(getpw(nam|uid|ent)(_r)?|getgr(nam|gid|ent|ouplist)(_r)?|getaddrinfo|getnameinfo|gethostbyname2?(_r)?|gethostbyaddr(_r)?|getservbyname(_r)?|getprotobyname(_r)?|getspnam(_r)?|initgroups|__nss_lookup_function)$'
bad=$(printf '%s\n' "$symbols" | grep -E "$runtime_loading" | sort -u || true)
[ -z "$bad" ] || fail "uses glibc functions that load shared libraries at run time: $(echo $bad)"

sections=$(readelf -SW "$binary")
for section in .symtab .debug_info .debug_line .debug_abbrev; do
  grep -q "[[:space:]]\\$section[[:space:]]" <<<"$sections" ||
    fail "has no $section section (stack frames would lose names, files or lines)"
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "check-binary: $binary: $description"
echo "check-binary: no interpreter, no shared library, no symbol versions, symbols and line tables present"
