#!/bin/sh
# listen --reconnect notices a network peer that went silent without closing (a rig that
# lost power, a cable pulled) within seconds, not at the kernel's two-minute default: the
# card behind ser2net in a network namespace of its own, whose loopback then goes down.
#
#   deadpeer.sh TOLVANECTL RELAYCARD
set -eu
ctl=$1
card=$2
if ! unshare -n true 2>/dev/null; then
    echo "SKIP: no network namespace here (unshare -n needs root)"
    exit 77
fi
command -v ser2net >/dev/null || { echo "FAIL: ser2net missing (scripts/deps.sh test)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/inside.sh" <<'INSIDE'
set -eu
ctl=$1; card=$2; work=$3
ip link set lo up
# An address beside the loopback's, so that lookups asking for configured addresses
# (ser2net's) find 127.0.0.1 usable.
ip link add tv0 type veth peer name tv1
ip addr add 10.9.9.1/24 dev tv0
ip link set tv0 up
export XDG_DATA_HOME="$work/data"
"$card" --prefix "$XDG_DATA_HOME/tolvane" --port com9 >"$work/card.log" 2>&1 &
cardpid=$!
until grep -q ready "$work/card.log" 2>/dev/null; do sleep 0.05; done
slave=$(readlink "$XDG_DATA_HOME/tolvane/dosdevices/com9")
printf '%%YAML 1.1\n---\nconnection: &card\n  accepter: tcp,127.0.0.1,4001\n  connector: serialdev,%s,9600n81,local\n' \
    "$slave" >"$work/ser2net.yaml"
ser2net -n -d -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
serverpid=$!
until ss -ltn | grep -q '127.0.0.1:4001'; do sleep 0.05; done
"$ctl" -p socket://127.0.0.1:4001 listen --reconnect >"$work/out" 2>"$work/err" &
ctlpid=$!
until ss -tn state established | grep -q ':4001'; do sleep 0.05; done
# The peer goes silent: nothing reaches it any more, and nothing comes back.
ip link set lo down
start=$(date +%s)
status=0
until grep -q ' lost' "$work/err"; do
    if [ $(($(date +%s) - start)) -gt 60 ]; then
        echo "FAIL: a dead peer not noticed within a minute"; status=1; break
    fi
    sleep 0.1
done
took=$(($(date +%s) - start))
kill -TERM "$ctlpid" 2>/dev/null || true
wait "$ctlpid" || true
kill "$serverpid" "$cardpid" 2>/dev/null || true
[ "$status" -eq 0 ] && echo "PASS: a silent peer noticed after ${took} s: $(head -n 1 "$work/err")"
exit $status
INSIDE
unshare -n sh "$work/inside.sh" "$ctl" "$card" "$work"
