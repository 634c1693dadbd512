#!/usr/bin/env bash
# Installs what geotally needs to build and test, then configures and builds
# it. Usage: scripts/setup.sh [release|asan|tsan|fuzz|tools]   (default: release)
# The tools flavour installs and builds only what running the programs needs
# (scripts/demo.sh): no tests, benchmarks or packaging.
# Prints the path of the build directory as its last line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavour=${1:-release}

# Each package and why:
#   g++, cmake, ninja-build, pkg-config  the toolchain
#   libisal-dev        fast raw-deflate decoding of .gz logs
#   libmaxminddb-dev   opening and checking MaxMind DB (.mmdb) databases and decoding their records
#   libzstd-dev, liblzma-dev, libbz2-dev  decoding .zst, .xz and .bz2 logs, and the
#                      test fixtures in those formats
#   libsimdjson-dev    reading JSON access logs (Caddy, Traefik, --log-format=json:...)
#   libgtest-dev       the test suite
#   libbenchmark-dev   the micro-benchmarks under bench/
#   zlib1g-dev         the yardstick the inflate benchmark compares against, and
#                      reading the browser test's screenshot
#   gzip, time         test fixtures and the throughput benchmark (bench/throughput.sh)
#   zstd               the throughput benchmark's yardstick for .zst logs
#   dpkg-dev, file     the Debian package: dpkg-shlibdeps works out its dependencies,
#                      and CPack uses file to find the programs to examine
#   man-db             the package test renders the installed manual pages
#   lintian            the package test checks the package against Debian's policy
#   isal               igzip, the fastest plain gzip decoder: the benchmark's yardstick for .gz logs
#   chromium           the browser test of geotally-html's page (headless; skipped without it)
#   python3-distributed, openssl  geotally-dask, and its test's own Dask cluster with TLS certificates
#   clang-format       scripts/format-check.sh: the C++ sources kept in the layout .clang-format says
packages=(g++ cmake ninja-build pkg-config libisal-dev libmaxminddb-dev libzstd-dev liblzma-dev libbz2-dev
  libsimdjson-dev libgtest-dev libbenchmark-dev zlib1g-dev gzip time zstd dpkg-dev file man-db lintian
  chromium isal python3-distributed openssl clang-format)
# The fuzz flavour (scripts/fuzz.sh) also needs:
#   clang-16           the compiler with coverage-guided fuzzing built in
#   libfuzzer-16-dev   libFuzzer, the engine that drives the fuzz targets
#   libclang-rt-16-dev clang's sanitizer and fuzzer runtimes, which the targets link
#   (zlib1g-dev from above: the gzip target's second opinion)
if [[ "$flavour" == fuzz ]]; then
  packages+=(clang-16 libfuzzer-16-dev libclang-rt-16-dev)
fi
# The tools flavour needs the toolchain and the libraries the programs link alone.
if [[ "$flavour" == tools ]]; then
  packages=(g++ cmake ninja-build pkg-config libisal-dev libmaxminddb-dev libzstd-dev liblzma-dev libbz2-dev
    libsimdjson-dev)
fi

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

# Our own builds treat warnings as errors; a packager's build need not.
targets=()
case "$flavour" in
  release) options=(-DCMAKE_BUILD_TYPE=Release -DGEOTALLY_BENCH=ON) ;;
  asan) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGEOTALLY_SANITIZE=address,undefined -DGEOTALLY_BENCH=OFF) ;;
  tsan) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGEOTALLY_SANITIZE=thread -DGEOTALLY_BENCH=OFF) ;;
  # Only the fuzz targets: the suite is the other flavours' job.
  fuzz) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 -DGEOTALLY_FUZZ=ON
                 -DGEOTALLY_BENCH=OFF)
        targets=(--target fuzz_targets) ;;
  tools) options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DGEOTALLY_BENCH=OFF)
         targets=(--target geotally geotally-html make-geodb sample_database) ;;
  *) echo "unknown build flavour: $flavour (release, asan, tsan, fuzz or tools)" >&2; exit 2 ;;
esac
options+=(-DGEOTALLY_WERROR=ON)

build="$root/build/$flavour"
cmake -S "$root" -B "$build" -G Ninja "${options[@]}" >&2
cmake --build "$build" "${targets[@]}" >&2
echo "$build"
