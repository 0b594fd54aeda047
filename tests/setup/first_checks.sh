#!/bin/sh
# What run.sh and scripts/deps.sh say before they do any work, on a machine that cannot go
# on: no display (run.sh says so before it builds anything), and a user who is not root on a
# machine without sudo (deps.sh names the missing packages and what to run, instead of
# "sudo: not found"). Commands are stubbed in a PATH of the test's own, so nothing is built
# or installed. Usage: first_checks.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# A PATH with the shell's tools but none of cmake, sudo or apt-get; each stub records its call.
bin=$work/bin
mkdir -p "$bin"
for tool in sh cat grep echo mkdir sed awk tr ls dirname; do
    p=$(command -v "$tool") && ln -s "$p" "$bin/$tool"
done
for stub in cmake apt-get dpkg; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$stub" "$work" >"$bin/$stub"
    chmod +x "$bin/$stub"
done
# Nothing is installed, and the user is not root.
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
printf '#!/bin/sh\n[ "$1" = -u ] && echo 1000 || echo "uid=1000"\n' >"$bin/id"
chmod +x "$bin/dpkg-query" "$bin/id"

# case | command | what it must say | exit
while IFS='|' read -r name cmd expect want; do
    [ -n "$name" ] || continue
    rm -f "$work/calls"
    status=0
    (cd "$src" && env -i PATH="$bin" HOME="$work" sh -c "$cmd") >"$work/out" 2>&1 || status=$?
    [ "$status" -eq "$want" ] || fail "$name: exit $status, not $want: $(cat "$work/out")"
    grep -qF -- "$expect" "$work/out" || fail "$name: does not say '$expect': $(cat "$work/out")"
    if grep -q 'not found' "$work/out"; then fail "$name: $(cat "$work/out")"; fi
    [ ! -s "$work/calls" ] || fail "$name: went on to $(cat "$work/calls")"
    echo "PASS: $name"
done <<CASES
run.sh without a display|sh run.sh|No display to show the window on|1
deps.sh as a user without sudo|sh scripts/deps.sh build|su -c 'apt-get install cmake|1
run.sh on a display, as a user without sudo|DISPLAY=:99 sh run.sh|sudo is not installed|1
CASES
