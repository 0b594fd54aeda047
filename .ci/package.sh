#!/bin/sh
# CI for the packages: builds the Debian packages (tolvanectl and tolvane, Debian's flags, no
# tests), checks that the same source in another folder gives the same packages byte for
# byte, installs them with apt-get, runs the installed programs under Xvfb on the simulated
# card (in English and, for the error box of a missing port, in German), checks the
# hardening of every binary, validates the menu entry, the metainfo and the manual pages,
# runs lintian, purges the packages and checks nothing they installed is left; then tries
# them in a fresh minimal Debian root (tests/e2e/fresh_root.sh). Then builds the Windows zip
# (reusing build-win32 from .ci/windows.sh), unpacks it into a fresh folder and runs the Wine
# smoke test from there. Runs as root (or through sudo).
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
start=$(date +%s)

sh scripts/deps.sh build test packaging packagecheck

# The packages, built as package.sh builds them.
sh scripts/package.sh deb >"$work/debs" 2>&1 || { cat "$work/debs"; fail "the packages did not build"; }
# The last two lines name them, after the build's own output.
ctl_deb=$root/$(tail -n 2 "$work/debs" | grep '/tolvanectl_[^/]*\.deb$')
deb=$root/$(tail -n 2 "$work/debs" | grep '/tolvane_[^/]*\.deb$')
echo "=== $ctl_deb"
echo "=== $deb"

# Reproducible: the same source in a folder of another name gives the same bytes.
mkdir "$work/elsewhere"
git ls-files -z -co --exclude-standard | tar --null -cf - -T - | tar -xf - -C "$work/elsewhere"
(cd "$work/elsewhere" && sh scripts/package.sh deb >"$work/debs2" 2>&1) ||
    { cat "$work/debs2"; fail "the packages did not build in another folder"; }
for d in "$ctl_deb" "$deb"; do
    cmp "$d" "$work/elsewhere/build-deb/$(basename "$d")" ||
        fail "$(basename "$d") differs when built in another folder"
done
rm -rf "$work/elsewhere"
echo "=== the packages are the same from another folder ($(( $(date +%s) - start ))s)"

# A build from source where GoogleTest is not installed leaves the tests out by itself.
cmake -S . -B "$work/no-gtest" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/cmake.out" 2>&1 ||
    { cat "$work/cmake.out"; fail "the build does not configure without GoogleTest"; }
grep -qx 'TOLVANE_TESTS:BOOL=OFF' "$work/no-gtest/CMakeCache.txt" ||
    fail "without GoogleTest the tests are still on"
rm -rf "$work/no-gtest"

# Installed as a user would.
$sudo apt-get remove -y -q tolvane tolvanectl >/dev/null 2>&1 || true
$sudo apt-get install -y -q "$ctl_deb" "$deb" >/dev/null
dpkg-query -L tolvane tolvanectl >"$work/files"
id=org.quarn.Tolvane

sh tests/e2e/smoke.sh /usr/bin/tolvane /usr/bin/tolvane-relaycard
sh tests/e2e/ends.sh /usr/bin/tolvane
LANG=de_DE.UTF-8 sh tests/e2e/errorbox.sh /usr/bin/tolvane \
    "Serielle Schnittstelle kann nicht geöffnet werden (win error code: 2)"
if [ -e ctl/tolvanectl.1 ]; then
    sh tests/e2e/ctl_card.sh /usr/bin/tolvanectl /usr/bin/tolvane-relaycard
fi

# Hardening. Control-flow protection is compiled into all of the programs' own code, but the
# linker marks a binary only when every object has it, and this release's C start files
# (crt1.o, crti.o) have not: check the compiled code instead of the mark.
for bin in /usr/bin/tolvane /usr/bin/tolvanectl /usr/bin/tolvane-relaycard; do
    hardening-check --nocfprotection --quiet "$bin" || { hardening-check "$bin"; fail "$bin"; }
    case $(dpkg-architecture -qDEB_HOST_ARCH_CPU) in
    amd64 | i386)
        objdump -d --no-show-raw-insn "$bin" | grep -q 'endbr' ||
            fail "$bin: no control-flow protection in its code" ;;
    esac
    ! readelf -S "$bin" | grep -q '\.comment' || fail "$bin keeps its .comment section"
done

# The service: its unit, its user (in dialout), the examples; the example configuration
# loads, and the unit passes systemd's own check.
examples=/usr/share/doc/tolvanectl/examples
for f in /usr/lib/systemd/system/tolvanectl-serve@.service /usr/lib/sysusers.d/tolvanectl.conf \
         "$examples/serve.toml" "$examples/99-tolvane-card.rules"; do
    [ -f "$f" ] || fail "tolvanectl installs no $f"
done
if command -v systemd-sysusers >/dev/null 2>&1; then
    id -nG tolvane | tr ' ' '\n' | grep -qx dialout || fail "the user tolvane is not in dialout"
fi
/usr/bin/tolvanectl serve --config "$examples/serve.toml" --check >/dev/null ||
    fail "the example configuration does not load"
if command -v systemd-analyze >/dev/null 2>&1; then
    # The template as installed (the check takes an instance of it).
    out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no \
        /usr/lib/systemd/system/tolvanectl-serve@.service 2>&1 | grep -v 'ConditionPathExists' || true)
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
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
# Errors and warnings fail; the infos and pedantic tags that remain are printed.
lintian --fail-on error,warning --display-info --pedantic "$ctl_deb" "$deb"

$sudo apt-get purge -y -q tolvane tolvanectl >/dev/null
for p in tolvane tolvanectl; do
    dpkg-query -W "$p" >/dev/null 2>&1 && fail "$p is still known to dpkg after purge"
done
# What is left may only be folders other packages share.
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then
        continue
    fi
    fail "$path is left after purge"
done <"$work/files"
echo "PASS: the packages install, run, validate and purge without traces ($(( $(date +%s) - start ))s)"

# On a fresh minimal root with only what the packages pull in (the widget test from test.sh).
$sudo sh tests/e2e/fresh_root.sh "$ctl_deb" "$deb" "$root/build/tests/gui_tests"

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

# The Windows programs' resources: the icon, the version from the project's, the manifest.
version=$(basename "$zip" -win32.zip | sed 's/^Tolvane-//')
for exe in "$dir/Tolvane.exe" "$dir/tolvanectl.exe"; do
    name=$(basename "$exe")
    i686-w64-mingw32-objdump -p "$exe" | grep -q 'Resource Directory' ||
        fail "$name has no resource directory"
    wrestool -l "$exe" >"$work/resources"
    grep -q "type=14 --name='MAINICON'" "$work/resources" || fail "$name has no icon"
    grep -q -- '--type=16 ' "$work/resources" || fail "$name has no version resource"
    grep -q -- '--type=24 --name=1 ' "$work/resources" || fail "$name has no manifest"
    wrestool -x --raw -t 16 "$exe" | strings -el -n 1 | grep -A1 -x ProductVersion |
        grep -qxF "$version" || fail "$name's version resource is not $version"
    wrestool -x --raw -t 24 "$exe" >"$work/manifest"
    for want in Microsoft.Windows.Common-Controls dpiAwareness asInvoker; do
        grep -q "$want" "$work/manifest" || fail "$name's manifest lacks $want"
    done
done
for f in README.txt LICENSE.txt; do
    [ "$(tr -cd '\n' <"$dir/$f" | wc -c)" -eq "$(tr -cd '\r' <"$dir/$f" | wc -c)" ] ||
        fail "the zip's $f has no Windows line ends"
done
echo "PASS: the Windows programs carry their icon, version $version and manifest"

# The installer: built from the zip, run silently under Wine, the installed program on the
# simulated card, uninstalled silently without a trace.
setup=$(BUILD="$win32" sh scripts/package.sh setup | tail -n 1)
echo "=== $setup"
sh tests/wine/installer.sh "$setup" "$win32-host/tools/relaycard" "$win32-host/ptyshim.so"
echo "=== packages done after $(( $(date +%s) - start ))s"
