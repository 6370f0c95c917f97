#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and runs the
# installed binary's Version command.
set -euo pipefail
build_dir=${1:?usage: package_test.sh BUILD_DIR CPACK}
cpack=${2:?usage: package_test.sh BUILD_DIR CPACK}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build_dir" && "$cpack" -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/*.deb)
echo "package: $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = filesystem-plugin ] || { echo "wrong package name"; exit 1; }
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || { echo "wrong architecture"; exit 1; }
[ "$(dpkg-deb -f "$deb" Depends)" = "libc6 (>= 2.34)" ] || { echo "unexpected dependencies"; exit 1; }

dpkg -x "$deb" "$scratch/root"
for f in usr/bin/filesystem-plugin usr/share/man/man1/filesystem-plugin.1 \
         usr/share/filesystem-plugin/filesystem_agent_plugin_cfg.json \
         usr/share/doc/filesystem-plugin/copyright; do
  [ -e "$scratch/root/$f" ] || { echo "missing $f"; exit 1; }
done

report=$("$scratch/root/usr/bin/filesystem-plugin" Version)
echo "Version: $report"
case "$report" in
  '{"name":"filesystem-plugin","file_version":"1.0.369.0","product_version":"1.0.369",'*) ;;
  *) echo "unexpected version report"; exit 1 ;;
esac
echo "package test passed"
