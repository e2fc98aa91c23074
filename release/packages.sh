#!/usr/bin/env bash
# Installs (as root) the Debian packages that only making the release needs:
# help2man (the manual page from gaugehost's own help), dpkg-dev
# (dpkg-shlibdeps, which CPack runs for the package's dependencies), zip (the
# gauges' download) and lintian (the package's check). Used by
# release/release.sh and ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/apt_install.sh help2man dpkg-dev zip lintian
