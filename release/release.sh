#!/usr/bin/env bash
# Makes the two downloads of this version into build/dist/: gaugehost's
# Debian package (gaugehost_VERSION_ARCH.deb) and the gauges' archive
# (gauges-VERSION.zip), and prints lintian's findings on the package.
# Installs what only this needs (release/packages.sh) and builds with
# ./build.sh first, so it runs as root (or with sudo) like ./build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
release/packages.sh
./build.sh
cmake --build build -j"$(nproc)" --target release
echo
for f in build/dist/*.deb build/dist/*.zip; do
  printf '%-36s %9s  %s\n' "$(basename "$f")" "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)"
done
echo
echo "lintian:"
lintian --tag-display-limit 0 build/dist/*.deb   # an error fails the script
