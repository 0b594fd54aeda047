# Shell functions for running the Windows build under Wine on this machine, sourced by
# run-tests.sh (and by anything else that needs a prefix with the simulated card on COM3).
#
#   wine_prefix DIR          use DIR as the prefix, creating it (wineboot) when it is new
#   card_start RELAYCARD N   simulated card on a pty, linked as dosdevices/comN
#   card_stop                stop it again (its link goes with it)
#   run_wine TIMEOUT EXE...  run a Windows program, console output through, no display

WINEDEBUG=${WINEDEBUG:--all}
# A prefix for tests needs neither .NET nor Gecko; asking for them would wait for a download.
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG WINEDLLOVERRIDES

wine_prefix() {
    WINEPREFIX=$(mkdir -p "$1" && cd "$1" && pwd)
    export WINEPREFIX
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        env -u DISPLAY wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
}

card_pid=
card_start() {
    link="$WINEPREFIX/dosdevices/com$2"
    # wineboot links the first COM names to /dev/ttyS*: the card's link takes the place.
    rm -f "$link"
    card_log="$WINEPREFIX/relaycard-com$2.log"
    "$1" --prefix "$WINEPREFIX" --port "com$2" >"$card_log" 2>&1 &
    card_pid=$!
    # The card says "ready" once the link exists (in a Wine prefix, once it is registered
    # there too); it may not live to say it.
    tries=0
    until grep -q '^ready ' "$card_log" 2>/dev/null; do
        if ! kill -0 "$card_pid" 2>/dev/null || [ "$tries" -ge 600 ]; then
            echo "relaycard did not start:" >&2
            cat "$card_log" >&2
            return 1
        fi
        tries=$((tries + 1))
        sleep 0.05
    done
}

card_stop() {
    if [ -n "$card_pid" ]; then
        kill "$card_pid" 2>/dev/null || true
        wait "$card_pid" 2>/dev/null || true
        card_pid=
    fi
}

run_wine() {
    limit=$1
    shift
    # A Wine program that hangs may ignore the first signal.
    env -u DISPLAY timeout -k 10 "$limit" wine "$@"
}
