#!/bin/sh
# Installs what building, running and testing Tolvane needs, from Debian's packages (ser2net:
# the serial-port server the network port tests run against).
set -eu
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libgtest-dev googletest
gettext locales xvfb xauth xdotool x11-utils fonts-dejavu-core fonts-liberation groff-base man-db
dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 ser2net"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
