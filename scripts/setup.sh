#!/usr/bin/env bash
# Installs what geotally needs to build and test, then configures and builds
# it. Usage: scripts/setup.sh [release|asan|tsan]   (default: release)
# Prints the path of the build directory as its last line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavour=${1:-release}

# Each package and why:
#   g++, cmake, ninja-build, pkg-config  the toolchain
#   libisal-dev        fast raw-deflate decoding of .gz logs
#   libgtest-dev       the test suite
#   libbenchmark-dev   the micro-benchmarks under bench/
#   zlib1g-dev         the yardstick the inflate benchmark compares against
#   gzip, time         test fixtures and the throughput benchmark (bench/throughput.sh)
#   isal               igzip, the fastest plain gzip decoder: the benchmark's yardstick for .gz logs
packages=(g++ cmake ninja-build pkg-config libisal-dev libgtest-dev libbenchmark-dev zlib1g-dev gzip time isal)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2 || true
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  else
    echo "Missing packages. Run this once, then try again:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

case "$flavour" in
  release) options=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGEOTALLY_SANITIZE=address,undefined -DGEOTALLY_BENCH=OFF) ;;
  tsan) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGEOTALLY_SANITIZE=thread -DGEOTALLY_BENCH=OFF) ;;
  *) echo "unknown build flavour: $flavour (release, asan or tsan)" >&2; exit 2 ;;
esac

build="$root/build/$flavour"
cmake -S "$root" -B "$build" -G Ninja "${options[@]}" >&2
cmake --build "$build" >&2
echo "$build"
