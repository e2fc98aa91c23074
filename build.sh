#!/usr/bin/env bash
# Installs what is missing (Debian packages, as root), builds the gauge
# modules (one per folder under gauges/) and the stand-in host, and shows what
# was built. The tests and the benchmarks are built by ./test.sh and
# bench/bench.sh.
set -euo pipefail
cd "$(dirname "$0")"

tools/apt_install.sh \
  cmake make g++ clang \
  ninja-build \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 \
  libunicorn-dev libcapstone-dev libpng-dev libfreetype-dev libfontconfig-dev fonts-liberation2 \
  libcli11-dev libboost-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev \
  libwebp-dev

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > build-configure.log 2>&1 \
  || { cat build-configure.log; exit 1; }
rm -f build-configure.log
cmake --build build -j"$(nproc)" --target modules gaugehost gauge_list

echo
printf '%-16s %8s  %s\n' module bytes sha256
for f in build/gau/*.gau; do
  printf '%-16s %8s  %s\n' "$(basename "$f")" "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)"
done
echo "stand-in host: build/bin/gaugehost"

echo
tools/previews.sh build/preview
