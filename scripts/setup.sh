#!/usr/bin/env bash
# Installs the Debian packages this project needs. Idempotent and
# non-interactive: when everything is present it does not touch apt-get.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git python3 time
  libgcc-12-dev            # the unwinder behind stack capture
  nlohmann-json3-dev       # JSON reading
  libre2-dev               # route patterns and the environment-reference pattern
  zlib1g-dev               # gzip-compressed log backups
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  clang-14 libclang-rt-14-dev   # libFuzzer targets
  clang-format             # the source-format check of the test command
  fuse3 python3-fusepy     # FUSE fixtures: a file system that never answers, a slow one
  rpm cpio file            # the RPM package (rpmbuild), unpacking it, checking the binary
  strace                   # the shared-walk test counts the listings of a request
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q </dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
