#!/usr/bin/env bash
# Sets up, builds the plugin (release build) and answers a sample request for
# a few real paths with the example configuration, printing the raw reply.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target filesystem-plugin

python3 scripts/plugin-request --request-id sample-1 /etc/hostname /usr/share/doc '$HOME' /nonexistent
