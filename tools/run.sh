#!/usr/bin/env bash
# Builds Orvex on this machine: installs what is missing and builds the plug-in and everything
# beside it in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
source tools/common.sh
mkdir -p build
build_tree build/release
echo "Built in build/release."
