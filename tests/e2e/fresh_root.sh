#!/bin/sh
# The packages on a fresh minimal Debian, as a new user gets them: a debootstrap
# --variant=minbase root of this machine's release, from the mirror apt uses here, that has
# only what the packages pull in. tolvanectl's package alone must bring no Qt and give a
# working tolvanectl on the simulated card; then the window's package must bring the font
# its layout is measured in, so that every caption shows whole (the widget test of the
# captions, run there on Qt's offscreen platform, with the Qt test library beside it).
# Runs as root. Usage: fresh_root.sh TOLVANECTL_DEB TOLVANE_DEB GUI_TESTS
set -eu
ctl_deb=$1
window_deb=$2
gui_tests=$3
work=$(mktemp -d)
root=$work/root
mounted=""
cleanup() {
    for m in $mounted; do umount "$m" 2>/dev/null || umount -l "$m" || true; done
    # Never across a mount that is still there.
    if grep -q " $work/" /proc/mounts; then
        echo "fresh_root.sh: $work still has mounts; left in place" >&2
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

. /etc/os-release
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
         awk -v suite="$VERSION_CODENAME" '$2 == suite { print $1; exit }')
[ -n "$mirror" ] || fail "apt knows no mirror for $VERSION_CODENAME"
start=$(date +%s)
debootstrap --variant=minbase "$VERSION_CODENAME" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; fail "debootstrap failed"; }
echo "=== a minimal $VERSION_CODENAME root in $(( $(date +%s) - start ))s"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" && mounted="$root/proc $mounted"
# A pty instance of the root's own, for the simulated card.
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts" &&
    mounted="$root/dev/pts $mounted"
rm -f "$root/dev/ptmx"
ln -s pts/ptmx "$root/dev/ptmx"
mkdir -p "$root/debs" "$root/check"
cp "$ctl_deb" "$window_deb" "$root/debs/"
in_root apt-get -qq update
export DEBIAN_FRONTEND=noninteractive

# tolvanectl alone: no Qt, and it works on the simulated card.
in_root apt-get install -y -qq --no-install-recommends "/debs/$(basename "$ctl_deb")" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "tolvanectl did not install"; }
qt=$(in_root dpkg-query -W -f='${Package}\n' | grep -i qt || true)
[ -z "$qt" ] || fail "tolvanectl's package pulled in Qt: $qt"
echo "=== tolvanectl alone: $(in_root dpkg-query -W -f='.\n' | wc -l) packages in the root, no Qt"
cat >"$root/check/ctl.sh" <<'SCRIPT'
set -eu
export XDG_DATA_HOME=/check/data
tolvane-relaycard --prefix /check/data/tolvane --port com3 >/check/card.out 2>&1 &
card=$!
n=200
until grep -q '^ready' /check/card.out; do
    n=$((n - 1)); [ $n -gt 0 ] || { echo "the simulated card did not start:"; cat /check/card.out; exit 1; }
    sleep 0.05
done
status=0
tolvanectl relay 2 >/check/ctl.out 2>&1 || status=$?
kill $card
wait $card || true
[ $status -eq 0 ] || { echo "tolvanectl relay 2 ended with $status:"; cat /check/ctl.out; exit 1; }
grep -q '2=on' /check/card.out || { echo "the card did not get 43 02"; cat /check/card.out; exit 1; }
SCRIPT
in_root sh /check/ctl.sh || fail "tolvanectl on the simulated card, in the fresh root"

# Then the window, with the Qt test library the widget test needs.
in_root apt-get install -y -qq --no-install-recommends "/debs/$(basename "$window_deb")" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "tolvane did not install"; }
echo "=== with tolvane: $(in_root dpkg-query -W -f='.\n' | wc -l) packages in the root"
cp "$gui_tests" "$root/check/gui_tests"
mkdir -p "$root/check/lib"
for lib in $(in_root ldd /check/gui_tests | awk '/not found/ { print $1 }'); do
    found=$(ldd "$gui_tests" | awk -v lib="$lib" '$1 == lib { print $3 }')
    [ -n "$found" ] || fail "no $lib for the widget test"
    cp "$found" "$root/check/lib/"
done
in_root env LD_LIBRARY_PATH=/check/lib QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp \
    /check/gui_tests --gtest_filter='ProgramTest.EveryCaptionShowsWholeInTheWindowsFont' \
    >"$work/gui.out" 2>&1 || { cat "$work/gui.out"; fail "a caption is cut off in the fresh root"; }
grep -q '^\[  PASSED  \] 1 test' "$work/gui.out" || { cat "$work/gui.out"; fail "the caption test did not run"; }
echo "PASS: in a fresh minimal root tolvanectl works without Qt and the window shows every caption whole ($(( $(date +%s) - start ))s)"
