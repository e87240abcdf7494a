#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program in ./workspace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
mkdir -p workspace
cd workspace
exec ../build/src/cli/tilewright-cli --help
