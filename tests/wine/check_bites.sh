#!/usr/bin/env bash
# The comparison must fail, and say where, when the stand-in host's module
# differs from the one Wine ran in one place, or when the driver's findings
# leave something out or report a problem. Each row of the first table
# changes one copy of a module (in a temporary folder) in one place: a byte
# string the build is known to contain, replaced by one of the same length.
# Each row of the second changes a copy of the findings.
#
#   check_bites.sh WINE_CHECK FINDINGS GAU_DIR
set -euo pipefail
wine_check=$1 findings=$2 gau_dir=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# module | what the report must name | bytes to find | bytes instead (perl
# string syntax; the find must match exactly once)
rows=(
  'mivoru.gau|callback|%05d|%04d'
  'hesparno.gau|version strings|h\0e\0s\0p\0a\0r\0n\0o\0\0|h\0e\0s\0p\0a\0r\0n\0a\0\0'
  'zunep.gau|mouse list|\x{d7}\x{00}\x{01}\x{00}|\x{d8}\x{00}\x{01}\x{00}'
)

failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r module expect from to <<< "$row"
  rm -rf "$scratch/gau"
  mkdir "$scratch/gau"
  cp "$gau_dir"/*.gau "$scratch/gau/"
  FROM=$from TO=$to perl -0777 -i -pe '
    BEGIN { $from = eval "\"$ENV{FROM}\""; $to = eval "\"$ENV{TO}\"" }
    $n = () = /\Q$from\E/g;
    die "found $n times, not once\n" unless $n == 1;
    s/\Q$from\E/$to/;' "$scratch/gau/$module" \
    || { echo "FAIL $module: the fixture no longer applies ($from)"; failed=1; continue; }
  status=0
  "$wine_check" compare "$findings" "$scratch/gau" > "$scratch/report" 2>&1 || status=$?
  if ((status == 0)); then
    echo "FAIL $module changed ($from -> $to): the comparison passed"
    failed=1
  elif ! grep -q "^$module .*$expect" "$scratch/report"; then
    echo "FAIL $module changed ($from -> $to): the report does not name $module and $expect:"
    head -n 20 "$scratch/report"
    failed=1
  else
    echo "ok   $module changed ($from -> $to):"
    grep -m 1 -A 2 "^$module .*$expect" "$scratch/report" | sed 's/^/       /'
  fi
done
# The driver's own findings, changed: what it did not report, or a problem
# it found by itself, fails the comparison too.
#   what the report must say | perl code run on each line of the findings
edits=(
  'did not report input|$_ = "" if /^pilwen\.gau\trelocated\t(fpcw=\S+ )?callback \d+ 3=/'
  'did not finish|$_ = "" if /^end$/'
  'the driver found: x87 control word|$_ .= "tarnok.gau\tpreferred\tproblem\tx87 control word 0x27f came back as 0x37f\n" if /^end$/'
)
for row in "${edits[@]}"; do
  IFS='|' read -r expect code <<< "$row"
  perl -pe "$code" "$findings" > "$scratch/findings"
  status=0
  "$wine_check" compare "$scratch/findings" "$gau_dir" > "$scratch/report" 2>&1 || status=$?
  if ((status == 0)); then
    echo "FAIL findings edited ($code): the comparison passed"
    failed=1
  elif ! grep -q "$expect" "$scratch/report"; then
    echo "FAIL findings edited ($code): the report does not say \"$expect\":"
    head -n 20 "$scratch/report"
    failed=1
  else
    echo "ok   findings edited ($code):"
    grep -m 1 "$expect" "$scratch/report" | sed 's/^/       /'
  fi
done
exit $failed
