#!/bin/sh
# An install made with cmake --install to one prefix and then moved to another still finds
# its catalogues: the installed tolvane shows its error box in German, and tolvanectl (when
# built) its error.
# Usage: moved_install.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
[ ! -e "$work/moved/bin/locale" ] || { echo "FAIL: the install has locale/ beside the program"; exit 1; }
german="Serielle Schnittstelle kann nicht geöffnet werden (win error code: 2)"
LANG=de_DE.UTF-8 sh "$here/errorbox.sh" "$work/moved/bin/tolvane" "$german"
if [ -x "$work/moved/bin/tolvanectl" ]; then
    said=$(XDG_DATA_HOME="$work" LANG=de_DE.UTF-8 "$work/moved/bin/tolvanectl" --port COM9 relay 1 2>&1) &&
        { echo "FAIL: tolvanectl on a missing port succeeded"; exit 1; }
    # The port's message first; a line in plain words follows it.
    [ "$(printf '%s\n' "$said" | head -n 1)" = "tolvanectl: $german" ] ||
        { echo "FAIL: tolvanectl says: $said"; exit 1; }
    echo "PASS: the moved tolvanectl said \"$german\""
fi
