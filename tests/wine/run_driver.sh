#!/usr/bin/env bash
# Runs the Wine driver once on every module and leaves its findings in
# WORK/findings.txt for the comparison.
#
#   run_driver.sh WORK DRIVER_EXE WINE_CHECK GAU_DIR
#
# This kernel cannot run 32-bit programs, so the 32-bit Wine runs under
# user-mode QEMU (qemu-i386), with WINELOADERNOEXEC=1 (Wine would otherwise
# re-execute itself, which the kernel refuses). The 32-bit wineserver cannot
# run either: the native 64-bit one serves the 32-bit clients, so the prefix
# is a mixed 64/32-bit one. Wine sets up its 32-bit half by starting its
# 32-bit loader, which it looks for only next to its own 64-bit binary; the
# prefix is therefore made by the 64-bit Wine run from a private copy of its
# folder (WORK/wine-root), where "wine" is a script that starts the 32-bit
# loader under QEMU. The copy and the prefix stay in WORK, made once and
# reused; the system's folders are left as they are.
set -euo pipefail

work=$1 driver=$2 wine_check=$3 gau_dir=$4
prefix_limit=900   # seconds; a fresh prefix takes 1 to 2.5 minutes
run_limit=900      # seconds; a 32-bit start takes 40 to 75 s, the work itself under one

fail() { echo "wine_driver: $*" >&2; exit 1; }

for p in /usr/lib/wine/wine /usr/lib/wine/wine64 /usr/lib/wine/wineserver64; do
  [[ -x $p ]] || fail "$p is missing: tests/wine/install.sh installs Wine (./test.sh runs it)"
done
command -v qemu-i386 > /dev/null || fail "qemu-i386 is missing: tests/wine/install.sh installs it"
[[ -f $driver ]] || fail "no driver at $driver (built with the tests: cmake --build build --target wine_driver_exe)"

mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/wine-root
prefix=$work/prefix
qemu=(qemu-i386 -R 0xc0000000)   # a smaller guest space: fewer steps reserving it

export WINEPREFIX=$prefix
export WINEDEBUG=fixme-all   # Wine's errors stay, in the logs shown on failure
export WINELOADERNOEXEC=1
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko in the prefix
export WINESERVER=/usr/lib/wine/wineserver64
unset DISPLAY WAYLAND_DISPLAY

stop_server() { "$WINESERVER" -k 2> /dev/null || true; }
trap stop_server EXIT

# The private copy of the 64-bit Wine's folder, laid out as Wine expects to
# find its libraries and data from its binary: lib/wine, lib/<triplet>,
# share/wine.
if [[ ! -x $root/lib/wine/wine64 ]]; then
  rm -rf "$root"
  mkdir -p "$root/lib/wine" "$root/share"
  cp -a /usr/lib/wine/. "$root/lib/wine/"
  ln -s /usr/lib/x86_64-linux-gnu "$root/lib/x86_64-linux-gnu"
  ln -s /usr/lib/i386-linux-gnu "$root/lib/i386-linux-gnu"
  ln -s /usr/share/wine "$root/share/wine"
  rm "$root/lib/wine/wine"
  cat > "$root/lib/wine/wine" << SCRIPT
#!/bin/sh
exec ${qemu[*]} /usr/lib/wine/wine "\$@"
SCRIPT
  chmod +x "$root/lib/wine/wine"
fi

# The prefix, once: marked complete only when wineboot succeeded.
if [[ ! -f $prefix/.made-by-run-driver ]]; then
  rm -rf "$prefix"
  echo "making the Wine prefix in $prefix"
  start=$SECONDS
  if ! timeout -k 30 "$prefix_limit" "$root/lib/wine/wine64" wineboot --init > "$work/prefix.log" 2>&1; then
    cat "$work/prefix.log" >&2
    fail "making the prefix failed or took over ${prefix_limit} s"
  fi
  [[ -f $prefix/drive_c/windows/syswow64/kernel32.dll ]] \
    || { cat "$work/prefix.log" >&2; fail "the prefix has no 32-bit half"; }
  touch "$prefix/.made-by-run-driver"
  echo "prefix made in $((SECONDS - start)) s"
fi

# Unix paths as the prefix's drive Z: sees them.
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

"$wine_check" cases "$work/cases.txt"
modules=()
for f in "$gau_dir"/*.gau; do modules+=("$(winpath "$f")"); done
((${#modules[@]})) || fail "no modules in $gau_dir"

rm -f "$work/findings.txt" "$work/findings.partial"
start=$SECONDS
status=0
timeout -k 30 "$run_limit" "${qemu[@]}" /usr/lib/wine/wine "$(winpath "$driver")" \
  "$(winpath "$work/cases.txt")" "$(winpath "$work/findings.partial")" "${modules[@]}" \
  > "$work/driver.log" 2>&1 || status=$?
echo "driver run: $((SECONDS - start)) s, exit status $status"
if ((status != 0)); then
  cat "$work/driver.log" >&2
  ((status == 124)) && fail "the driver did not finish within ${run_limit} s"
  fail "the driver failed (exit status $status)"
fi
[[ -f $work/findings.partial ]] || { cat "$work/driver.log" >&2; fail "the driver wrote no findings"; }
mv "$work/findings.partial" "$work/findings.txt"
tail -n 2 "$work/findings.txt"
