# Sourced by the end-to-end scripts and scripts/screenshot.sh where their work begins.
# Makes the folder $work, which goes at exit together with the program ($app, ended with
# $app_signal) and the simulated card ($card) when they run, and the processes in $others.
# A script may redefine fail_output (what fail prints after its message), cleanup_more (run
# at exit before $work goes) and fail itself.
work=$(mktemp -d)
card=""
app=""
app_signal=TERM
others=""
cleanup_more() { :; }
cleanup() {
    [ -n "$app" ] && kill -"$app_signal" "$app" 2>/dev/null || true
    [ -n "$card" ] && kill "$card" 2>/dev/null || true
    for pid in $others; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    cleanup_more
    rm -rf "$work"
}
trap cleanup EXIT
fail_output() {
    echo "--- card output"; cat "$work/card.out" || true
    echo "--- program output"; cat "$work/app.out" || true
}
fail() {
    echo "FAIL: $*"
    fail_output
    exit 1
}
wait_for() { # seconds, command...
    n=$(($1 * 20)); shift
    while ! "$@" >/dev/null 2>&1; do
        n=$((n - 1)); [ $n -gt 0 ] || return 1
        sleep 0.05
    done
}
# True while the program runs (a zombie waiting for this shell has ended).
app_runs() {
    state=$(ps -o stat= -p "$app" 2>/dev/null) || return 1
    case $state in Z*) return 1 ;; esac
}
# Waits until a visible window whose title matches NAME shows and sets $window to its id. A
# program still starting (slow under a sanitizer on a loaded machine) is waited for; one
# that ends first fails. The limit only stops a hang, short of the test's own.
wait_window() { # name, what it is (for the failure)
    n=1800
    while :; do
        window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && return 0
        app_runs || fail "the program ended before $2 showed"
        n=$((n - 1)); [ $n -gt 0 ] || fail "$2 did not show"
        sleep 0.05
    done
}
# The simulated card on com3 of the prefix, its output in $work/card.out, up when it says so.
start_card() { # relaycard, prefix, option...
    card_program=$1 card_prefix=$2
    shift 2
    "$card_program" --prefix "$card_prefix" --port com3 "$@" >"$work/card.out" 2>&1 &
    card=$!
    wait_for 10 grep -q '^ready' "$work/card.out" || fail "the simulated card did not start"
}
# Ends the program as a session would, with TERM; it must end with status 0.
end_app() {
    kill -TERM "$app"
    status=0
    wait "$app" || status=$?
    app=""
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
}
