#!/bin/sh
# The manual page renders without a warning, and names every command and option that
# `tolvanectl --help` lists.
# Usage: manpage.sh TOLVANECTL PAGE
set -eu
ctl=$1
page=$2
status=0
out=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || status=1
[ -z "$out" ] || { echo "groff: $out"; status=1; }
out=$(man --warnings -l "$page" 2>&1 >/dev/null) || status=1
[ -z "$out" ] || { echo "man: $out"; status=1; }
text=$(groff -man -Tutf8 -rLL=200n -P-cbou "$page" 2>/dev/null)
for word in $("$ctl" --help | sed -n 's/^  \(-\{0,2\}[a-z][a-z-]*\).*/\1/p'); do
    printf '%s\n' "$text" | grep -q -- "^ *$word\b" || { echo "not in the page: $word"; status=1; }
done
[ "$status" -eq 0 ] && echo "PASS: $page"
exit $status
