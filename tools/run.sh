#!/usr/bin/env bash
# Builds Orvex on this machine: installs what is missing, builds the plug-in (VST3 and standalone
# application) and the render tool in build/release, installs a copy of the VST3 bundle without its
# debug information where Linux hosts look for VST3 plug-ins (~/.vst3) and renders the built-in test
# signal through the installed plug-in into build/release/render/. The tests and benchmarks are
# built by tools/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
source tools/common.sh
mkdir -p build
build_tree build/release --target Orvex_VST3 --target Orvex_Standalone --target OrvexRender

bundle=$(find build/release/Orvex_artefacts -maxdepth 3 -type d -name Orvex.vst3 | head -n 1)
if [ -z "$bundle" ]; then
    echo "run: the build made no Orvex.vst3 bundle" >&2
    exit 1
fi

vst3_folder="$HOME/.vst3"
mkdir -p "$vst3_folder"
rm -rf "$vst3_folder/Orvex.vst3"
cp -R "$bundle" "$vst3_folder/"
# The build keeps the debug information; the installed copy goes without it.
find "$vst3_folder/Orvex.vst3" -name '*.so' -exec objcopy --strip-debug {} \;
echo "Built in build/release; installed $vst3_folder/Orvex.vst3."

mkdir -p build/release/render
build/release/tools/render/OrvexRender --plugin "$vst3_folder/Orvex.vst3" \
    --set punch=60 --set luster=40 --set air=40 --set subBoost=30 --set oversampling=2x \
    build/release/render/orvex-test-signal.wav
