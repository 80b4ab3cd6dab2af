#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's packages. Safe to run again:
# when every package is already installed it does nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  ccache                                  # tools/test.sh: the sanitizer build reuses the optimised build's JUCE objects
  juce-modules-source juce-tools          # JUCE 7.0.5 modules, juceaide and the CMake package
  libcurl4-openssl-dev                    # JUCE's URL streams on Linux
  libgtest-dev libgmock-dev               # GoogleTest / GoogleMock
  libbenchmark-dev                        # Google Benchmark
  libhwy-dev                              # Google Highway: the DSP's vector code, SSSE3 to AVX-512 chosen at run time
  xvfb xauth x11-utils                            # a real X server for editor and host tests
  libxtst-dev xclip                       # real mouse input (XTest) and reading the X clipboard in tests
  clang libclang-rt-14-dev                # sanitizer runtimes and libFuzzer
  imagemagick                             # looking at editor snapshots
  fonts-dejavu-core                       # DejaVu Sans: JUCE's default sans-serif here, for the editor's text and snapshots
  python3                                 # the test HTTP server
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
