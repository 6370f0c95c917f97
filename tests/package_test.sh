#!/usr/bin/env bash
# Builds the three packages with cpack (.deb, .rpm, .tar.gz), checks what
# each declares, unpacks each into a scratch folder (dpkg -x, rpm2cpio | cpio,
# tar) and runs the unpacked binary: its Version command and a request for a
# file and a directory of the unpacked tree. The unpacked binary must be the
# built one, byte for byte (not stripped: stack frames need its symbols).
set -euo pipefail
build_dir=${1:?usage: package_test.sh BUILD_DIR CPACK}
cpack=${2:?usage: package_test.sh BUILD_DIR CPACK}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}

if ! log=$(cd "$build_dir" && "$cpack" -G "DEB;RPM;TGZ" -B "$scratch/out" 2>&1); then
  echo "$log" >&2
  fail "cpack failed"
fi
deb=$(ls "$scratch"/out/*.deb)
rpm=$(ls "$scratch"/out/*.rpm)
tgz=$(ls "$scratch"/out/*.tar.gz)
echo "packages: $(basename "$deb") $(basename "$rpm") $(basename "$tgz")"

# What the packages declare.
[ "$(dpkg-deb -f "$deb" Package)" = filesystem-plugin ] || fail ".deb: wrong package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail ".deb: wrong architecture"
[ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail ".deb: depends on $(dpkg-deb -f "$deb" Depends)"
[ "$(rpm -qp --qf '%{NAME} %{VERSION} %{ARCH}' "$rpm" 2>/dev/null)" = \
  "filesystem-plugin 1.0.369 $(uname -m)" ] || fail ".rpm: wrong name, version or architecture"
requires=$(rpm -qp --requires "$rpm" 2>/dev/null | grep -v '^rpmlib(' || true)
[ -z "$requires" ] || fail ".rpm: requires $(echo $requires)"

# Unpacked, each tree holds the four files under its prefix.
mkdir -p "$scratch/deb" "$scratch/rpm" "$scratch/tgz"
dpkg -x "$deb" "$scratch/deb"
(cd "$scratch/rpm" && rpm2cpio "$rpm" | cpio -idm --quiet)
tar -xzf "$tgz" -C "$scratch/tgz"
tgz_top=$(basename "$tgz" .tar.gz)

sample_config="$scratch/cfg.json"
printf '{"requestTimeout":"5s"}' >"$sample_config"

check_tree() {
  local kind=$1 prefix=$2
  local binary=$prefix/bin/filesystem-plugin
  local man=$prefix/share/man/man1/filesystem-plugin.1
  local share=$prefix/share/filesystem-plugin
  for f in "$binary" "$man" "$share/filesystem_agent_plugin_cfg.json" \
           "$prefix/share/doc/filesystem-plugin/copyright"; do
    [ -f "$f" ] || fail "$kind: missing ${f#"$scratch"/}"
  done
  cmp -s "$binary" "$build_dir/filesystem-plugin" || fail "$kind: binary differs from the build's"

  local report
  report=$("$binary" Version)
  case "$report" in
    '{"name":"filesystem-plugin","file_version":"1.0.369.0","product_version":"1.0.369",'*) ;;
    *) fail "$kind: unexpected version report: $report" ;;
  esac

  local reply size
  reply=$(printf 'POST /filesystem/command HTTP/1.1\r\nX-Request-Id: %s\r\nVelmora-Plugin-Task-Input: ["%s","%s"]\r\n\r\n' \
            "$kind" "$man" "$share" | "$binary" "$sample_config" 2>/dev/null)
  size=$(stat -c %s "$man")
  case "$reply" in
    "HTTP/1.1 200 OK"$'\r\n'*) ;;
    *) fail "$kind: unexpected reply: $reply" ;;
  esac
  [[ "$reply" == *"\"path\":\"$man\",\"exists\":true,\"platform\":\"linux\",\"attributes\":{\"sizeInBytes\":$size,"* ]] ||
    fail "$kind: the man page's entry is wrong: $reply"
  [[ "$reply" == *"\"path\":\"$share\",\"exists\":true,\"platform\":\"linux\",\"attributes\":{\"isDirectory\":true,"* ]] ||
    fail "$kind: the directory's entry is wrong: $reply"
  echo "$kind: files present, binary as built, Version and a request answered"
}

check_tree deb "$scratch/deb/usr"
check_tree rpm "$scratch/rpm/usr"
check_tree tgz "$scratch/tgz/$tgz_top"
echo "package test passed"
