#!/bin/sh
# Installs, from Debian's packages, what one part of the work needs. The project's scripts all
# take their packages from here; each package is named once, in its group.
#
#   sh scripts/deps.sh [GROUP...]      (no group: build test)
#
#   build        compiler, CMake and Ninja, Qt 6 Widgets, gettext for the catalogues, the
#                window's fonts; for tolvanectl's service the MQTT client library
#                (libmosquitto), the HTTP server (cpp-httplib), the config parser (toml++),
#                and the JSON writer (nlohmann-json)
#   test         GoogleTest, locales, Xvfb and the X tools of the end-to-end test, man to
#                render the manual pages, the accessibility bus the window is read through,
#                ser2net and pyserial's RFC 2217 server (python3-serial) for the
#                network port tests, iproute2 for the network namespace of the silent-peer
#                test, hexdump (bsdextrautils) that listen --hex is compared with, the
#                service's and the lab commands' peers: the mosquitto broker and its clients
#                (and paho-mqtt), labgrid and pdudaemon
#   reliability  clang with the sanitizer and fuzzer runtime of the clang installed
#   windows      mingw-w64, Wine for 32-bit programs, a 32-bit C compiler for the pty shim,
#                NSIS for the installer
#   packaging    what building the Debian packages needs beyond build (the Windows zip and
#                installer need windows)
#   packagecheck the packages' checks: lintian, the menu entry's and metainfo's validators,
#                hardening-check, debootstrap for a fresh root, wrestool for the Windows
#                programs' resources
#   artwork      the icon's renderer (and the Windows icon's maker), the screenshot's X grabber
#   bench        the programs the benchmarks measure Tolvane against, and their X tools
#
# Runs as root, or through sudo.
set -eu

group_packages() {
    case $1 in
    build) echo "cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev gettext fonts-dejavu-core
                 fonts-liberation libmosquitto-dev libcpp-httplib-dev libtomlplusplus-dev
                 nlohmann-json3-dev" ;;
    test) echo "libgtest-dev googletest locales xvfb xauth xdotool x11-utils groff-base man-db
                dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 ser2net python3-serial
                iproute2 bsdextrautils mosquitto mosquitto-clients python3-paho-mqtt
                python3-labgrid pdudaemon" ;;
    reliability) echo "clang llvm" ;;
    windows) echo "g++-mingw-w64-i686 wine wine32 gcc-multilib nsis" ;;
    packaging) echo "dpkg-dev" ;;
    packagecheck) echo "lintian desktop-file-utils appstream devscripts debootstrap icoutils" ;;
    artwork) echo "librsvg2-bin imagemagick icoutils" ;;
    bench) echo "cutecom gtkterm libx11-dev libxtst-dev" ;;
    *) return 1 ;;
    esac
}

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
updated=""

update() {
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
    updated=yes
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Installs those of the packages named that are not installed yet.
install() {
    missing=""
    for p in "$@"; do
        installed "$p" || missing="$missing $p"
    done
    [ -n "$missing" ] || return 0
    if [ -n "$SUDO" ] && ! command -v sudo >/dev/null 2>&1; then
        echo "deps.sh: these packages are missing:$missing" >&2
        echo "deps.sh: installing them needs root, and sudo is not installed. Run as root:" >&2
        echo "  su -c 'apt-get install$missing'" >&2
        echo "or install sudo and add yourself to its group, then try again." >&2
        exit 1
    fi
    echo "Installing:$missing"
    [ -n "$updated" ] || update
    # shellcheck disable=SC2086
    $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $missing
}

# The runtime of clang's sanitizers and libFuzzer ships apart from clang, under a name that
# carries clang's major version (older releases had it in libclang-common-N-dev).
clang_runtime() {
    major=$(clang -dumpversion | cut -d. -f1)
    for tries in first again; do
        for p in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
            if installed "$p" || apt-cache show "$p" >/dev/null 2>&1; then
                install "$p"
                return 0
            fi
        done
        [ "$tries" = first ] && [ -z "$updated" ] && update
    done
    echo "deps.sh: no sanitizer runtime package for clang $major" >&2
    return 1
}

[ $# -gt 0 ] || set -- build test
packages=""
for group in "$@"; do
    if ! list=$(group_packages "$group"); then
        echo "deps.sh: unknown group '$group' (build test reliability windows packaging packagecheck artwork bench)" >&2
        exit 2
    fi
    packages="$packages $list"
done

# Wine for 32-bit programs needs the i386 architecture before its packages can be found.
case " $* " in
*" windows "*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
        updated=""
    fi
    ;;
esac

# shellcheck disable=SC2086
install $packages
case " $* " in
*" reliability "*) clang_runtime ;;
esac
