#!/usr/bin/env bash
# Installs what the Wine check needs when it is missing (as root, Debian 12's
# own packages): 32-bit Wine, the 64-bit Wine whose wineserver serves it, and
# user-mode QEMU, which runs the 32-bit Wine on a kernel that cannot run
# 32-bit programs itself. About 200 packages on a fresh machine.
set -euo pipefail

packages=(qemu-user wine wine32:i386 wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "installing for the Wine check: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
lock=(-o DPkg::Lock::Timeout=900)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get "${lock[@]}" update -qq
apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
