#!/usr/bin/env bash
# The Debian package of this build folder, installed as a player installs it: made with CPack,
# checked by lintian, appstreamcli and desktop-file-validate, installed with apt-get, its
# programs run, then removed, with the player's Zentavo.ini and staging folder untouched.
# Needs root and apt-get (skips with 77 otherwise); never touches a zentavo package that was
# installed before it started. apt-get only installs: every dependency must be installed
# already (scripts/install-deps installs them), nothing is downloaded.
# usage: PackageInstall.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

if [[ $(id -u) -ne 0 ]]; then
    echo "SKIPPED: installing a package needs root"
    exit 77
fi
if ! command -v apt-get >/dev/null || ! command -v dpkg-deb >/dev/null; then
    echo "SKIPPED: apt-get and dpkg-deb are needed (a Debian or Ubuntu system)"
    exit 77
fi
if dpkg-query -W -f='${Status}' zentavo 2>/dev/null | grep -q 'install ok installed'; then
    echo "SKIPPED: a zentavo package is installed on this machine; it is left alone"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zentavo-package.XXXXXX")
installed=0
cleanup() {
    if [[ $installed -eq 1 ]]; then
        apt-get remove -y -qq zentavo >/dev/null 2>&1 || dpkg --purge zentavo >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== cpack"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$work/package/zentavo_${version}_amd64.deb"
[[ -f $deb ]] || fail "no $deb: $(ls "$work/package")"

echo "== the package's files"
dpkg-deb -x "$deb" "$work/root"
files=$(cd "$work/root" && find . -type f | sort)
for file in ./usr/bin/zentavo ./usr/bin/zentavo-cli ./usr/share/applications/zentavo.desktop \
    ./usr/share/icons/hicolor/scalable/apps/zentavo.svg \
    ./usr/share/icons/hicolor/48x48/apps/zentavo.png \
    ./usr/share/metainfo/com.orlenta.zentavo.metainfo.xml \
    ./usr/share/man/man1/zentavo.1.gz ./usr/share/man/man1/zentavo-cli.1.gz \
    ./usr/share/bash-completion/completions/zentavo-cli ./usr/share/doc/zentavo/copyright; do
    grep -qxF "$file" <<<"$files" || fail "$file is not in the package"
done
# Only the product: two programs, nothing of the tests, the tools or the updater on its own.
programs=$(cd "$work/root" && find . -type f -perm -u+x | sort | tr '\n' ' ')
[[ $programs == "./usr/bin/zentavo ./usr/bin/zentavo-cli " ]] ||
    fail "the package's programs are $programs"
! grep -vE '^\./usr/(bin|share)/' <<<"$files" || fail "files outside /usr/bin and /usr/share"
for program in zentavo zentavo-cli; do
    ! readelf -S "$work/root/usr/bin/$program" | grep -q '\.debug_info' ||
        fail "$program is not stripped"
done
grep -qx "Exec=/usr/bin/zentavo" "$work/root/usr/share/applications/zentavo.desktop" ||
    fail "the desktop entry does not start /usr/bin/zentavo"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" \
    "$work/root/usr/share/metainfo/com.orlenta.zentavo.metainfo.xml" ||
    fail "the metainfo names no release $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libcurl4 libjsoncpp25 libpugixml1v5 libminizip1; do
    [[ $depends == *"$library "* || $depends == *"$library," ]] ||
        fail "Depends lacks $library: $depends"
done

echo "== desktop-file-validate, appstreamcli, lintian"
desktop-file-validate "$work/root/usr/share/applications/zentavo.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.orlenta.zentavo.metainfo.xml" ||
    fail "appstreamcli validate"
if command -v lintian >/dev/null; then
    # lintian says on stderr that it runs as root; what it finds goes to stdout.
    lintian --fail-on error "$deb" 2>/dev/null | tee "$work/lintian.txt" || fail "lintian found errors"
else
    echo "lintian is not installed: not checked (scripts/install-deps installs it)"
fi

echo "== a player's files"
home="$work/home"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export XDG_DOCUMENTS_DIR=$home/Documents XDG_CACHE_HOME=$home/.cache WINEPREFIX=$home/.wine
export XDG_RUNTIME_DIR=$work/runtime ZENTAVO_KEYRING=0
mkdir -p "$XDG_DOCUMENTS_DIR/Zentavo" "$XDG_DATA_HOME/Orlenta/Zentavo/download" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[setting]\r\nEULA2 = True\r\nifUpDataOnStart = false\r\n' \
    >"$XDG_DOCUMENTS_DIR/Zentavo/Zentavo.ini"
printf 'half a download\n' >"$XDG_DATA_HOME/Orlenta/Zentavo/download/Interface.zip"
snapshot() { (cd "$home" && find . -type f -exec sha256sum {} + | sort); }

echo "== apt-get install"
# The dependencies are installed already, so nothing is fetched: apt-get would install this
# package alone (apt's --no-download refuses a package file given by path).
others=$(apt-get install -s "$deb" 2>&1 | sed -n 's/^Inst \([^ ]*\).*/\1/p' | grep -vx zentavo || true)
[[ -z $others ]] || fail "installing would fetch packages first: $others (scripts/install-deps)"
apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install"; }
installed=1
dpkg-query -W -f='${Status}' zentavo | grep -q 'install ok installed' || fail "not installed"

echo "== zentavo-cli version, --help"
out=$(zentavo-cli version) || fail "zentavo-cli version"
[[ $out == "Zentavo $version"* ]] || fail "zentavo-cli version said: $out"
[[ $(command -v zentavo-cli) == /usr/bin/zentavo-cli ]] || fail "zentavo-cli is not /usr/bin's"
out=$(zentavo-cli --help) || fail "zentavo-cli --help"
[[ $out == "usage: zentavo-cli"* ]] || fail "zentavo-cli --help said: $out"
if command -v man >/dev/null; then
    [[ $(man -w zentavo-cli) == /usr/share/man/man1/zentavo-cli.1.gz ]] ||
        fail "man does not find zentavo-cli(1)"
fi

echo "== zentavo, offscreen, for a few seconds"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
status=0
timeout -s TERM 6 /usr/bin/zentavo >"$work/zentavo.log" 2>&1 || status=$?
# 124: still running when the time was up, as it should be.
[[ $status -eq 124 ]] || { cat "$work/zentavo.log" >&2; fail "zentavo ended with $status"; }
before=$(snapshot)
[[ $before == *"./Documents/Zentavo/Zentavo.ini"* ]] || fail "Zentavo.ini is gone"

echo "== apt-get remove"
apt-get remove -y -qq zentavo >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "remove"; }
installed=0
[[ ! -e /usr/bin/zentavo && ! -e /usr/bin/zentavo-cli ]] || fail "programs left behind"
[[ $(snapshot) == "$before" ]] || fail "the player's files changed when the package went"
echo "the package installs, runs and goes, and the player's files stay"
