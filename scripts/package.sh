#!/bin/sh
# Builds installable packages in one command:
#   sh scripts/package.sh deb   build-deb/tolvanectl_<version>_<arch>.deb and
#                               build-deb/tolvane_<version>_<arch>.deb (Debian)
#   sh scripts/package.sh zip   build-win32/Tolvane-<version>-win32.zip (mingw-w64 cross build)
#   sh scripts/package.sh setup build-win32/Tolvane-<version>-setup.exe (NSIS installer)
# BUILD names another build folder. The Debian packages are built from a folder of their own
# with Debian's compiler flags (dpkg-buildflags: hardening, the source path mapped away so
# that the same source gives the same packages wherever it lies) and without the tests, so
# only what the programs need is installed. The zip reuses an existing build folder (after
# .ci/windows.sh only the zip itself is made).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
kind=${1:-deb}
case $kind in
deb)
    build=${BUILD:-build-deb}
    sh scripts/deps.sh build packaging
    # Every hardening feature, with stack-clash and (on x86) control-flow protection, which
    # this dpkg does not add yet; the path of this tree mapped to "." in all that is compiled
    # (fixfilepath and fixdebugpath: -ffile-prefix-map for the folder this runs in).
    export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=+fixfilepath,+fixdebugpath"
    extra="-fstack-clash-protection"
    case $(dpkg-architecture -qDEB_HOST_ARCH_CPU) in
    amd64 | i386) extra="$extra -fcf-protection" ;;
    esac
    export DEB_CXXFLAGS_MAINT_APPEND="$extra"
    # The packages' dates: the release's, from the changelog.
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
    export SOURCE_DATE_EPOCH
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DTOLVANE_TESTS=OFF \
          -DTOLVANE_WERROR="${TOLVANE_WERROR:-OFF}" \
          -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
          -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
    cmake --build "$build"
    rm -f "$build"/tolvane*_*.deb
    (cd "$build" && cpack --config CPackConfig.cmake -G DEB >/dev/null)
    ls "$build"/tolvanectl_*.deb "$build"/tolvane_*.deb
    ;;
zip)
    build=${BUILD:-build-win32}
    sh scripts/deps.sh build test windows
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DTOLVANE_GUI=ON >/dev/null
    cmake --build "$build"
    rm -f "$build"/Tolvane-*-win32.zip
    (cd "$build" && cpack --config CPackConfig.cmake -G ZIP >/dev/null)
    ls "$build"/Tolvane-*-win32.zip
    ;;
setup)
    # The installer, with the zip's files (stripped, as CPack makes them).
    build=${BUILD:-build-win32}
    case $build in /*) ;; *) build=$root/$build ;; esac
    zip=$(BUILD="$build" sh "$0" zip | tail -n 1)
    files=$build/setup-files
    rm -rf "$files" "$build"/Tolvane-*-setup.exe
    mkdir "$files"
    (cd "$files" && cmake -E tar xf "$zip")
    name=$(basename "$zip" -win32.zip)
    version=${name#Tolvane-}
    out=$build/$name-setup.exe
    # Four numbers for the version resource: 0.1 is 0.1.0.0.
    version4=$(echo "$version.0.0.0" | cut -d. -f1-4)
    makensis -V2 -DVERSION="$version" -DVERSION4="$version4" -DSOURCE="$root" \
        -DFILES="$files/$name-win32" -DOUTFILE="$out" packaging/tolvane.nsi
    rm -rf "$files"
    echo "$out"
    ;;
*)
    echo "usage: package.sh deb|zip|setup" >&2
    exit 2
    ;;
esac
