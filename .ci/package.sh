#!/bin/sh
# CI for the packages: builds the Debian package (reusing build/ from test.sh), installs it
# with apt-get, runs the installed programs under Xvfb on the simulated card (in English and,
# for the error box of a missing port, in German), validates the menu entry, the metainfo and
# the manual pages, runs lintian, purges the package and checks nothing it installed is left.
# Then builds the Windows zip (reusing build-win32 from .ci/windows.sh), unpacks it into a
# fresh folder and runs the Wine smoke test from there. Runs as root (or through sudo).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

sh scripts/deps.sh build test packaging

# The package, installed as a user would.
deb=$root/$(sh scripts/package.sh deb | tail -n 1)
echo "=== $deb"
$sudo apt-get remove -y -q tolvane >/dev/null 2>&1 || true
$sudo apt-get install -y -q "$deb" >/dev/null
dpkg-query -L tolvane >"$work/files"
id=org.quarn.Tolvane

sh tests/e2e/smoke.sh /usr/bin/tolvane /usr/bin/tolvane-relaycard
LANG=de_DE.UTF-8 sh tests/e2e/errorbox.sh /usr/bin/tolvane \
    "Serielle Schnittstelle kann nicht geöffnet werden (win error code: 2)"
if [ -e ctl/tolvanectl.1 ]; then
    sh tests/e2e/ctl_card.sh /usr/bin/tolvanectl /usr/bin/tolvane-relaycard
fi

desktop-file-validate "/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$id.metainfo.xml"
for page in /usr/share/man/man1/tolvane*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
done
for icon in 48x48/apps/$id.png 64x64/apps/$id.png 128x128/apps/$id.png scalable/apps/$id.svg; do
    [ -f "/usr/share/icons/hicolor/$icon" ] || fail "no icon $icon"
done
# Errors fail; the warnings and infos that remain are printed.
lintian --fail-on error --display-info "$deb"

$sudo apt-get purge -y -q tolvane >/dev/null
dpkg-query -W tolvane >/dev/null 2>&1 && fail "tolvane is still known to dpkg after purge"
# What is left may only be folders other packages share.
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then
        continue
    fi
    fail "$path is left after purge"
done <"$work/files"
echo "PASS: the package installs, runs, validates and purges without traces"

# The Windows zip, unpacked where nothing else is, on the simulated card under Wine.
win32=${WIN32_BUILD:-build-win32}
case $win32 in /*) ;; *) win32=$root/$win32 ;; esac
zip=$(BUILD="$win32" sh scripts/package.sh zip | tail -n 1)
echo "=== $zip"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
dir="$work/unpacked/$(basename "$zip" .zip)"
for f in Tolvane.exe locale/de/LC_MESSAGES/default.mo locale/de/LC_MESSAGES/cport.mo \
         README.txt LICENSE.txt; do
    [ -f "$dir/$f" ] || fail "the zip has no $f"
done
sh tests/e2e/smoke_wine.sh "$dir/Tolvane.exe" "$win32-host/tools/relaycard" \
    "$win32-host/ptyshim.so"
[ -f "$dir/tolvanectl.exe" ] || fail "the zip has no tolvanectl.exe"
# With the shim, as in the Wine suite: without it Wine's purge at close can drop a frame
# still on its way through the pty, which a real port would have sent.
sh tests/wine/ctl_wine.sh "$dir/tolvanectl.exe" "$win32-host/tools/relaycard" \
    "$win32-host/ptyshim.so"
