#!/usr/bin/env bash
# Installs with apt-get (as root) those of the Debian packages named that are
# not installed yet; says which. Used by ./build.sh and by the tests' own
# package list (tests/serve/browser_packages.sh).
#
#   tools/apt_install.sh PACKAGE...
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another install in progress is waited for, not failed on.
  lock=(-o DPkg::Lock::Timeout=900)
  apt-get "${lock[@]}" update -qq
  apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
