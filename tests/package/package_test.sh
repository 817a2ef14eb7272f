#!/usr/bin/env bash
# The Debian package from start to end: its desktop entry and AppStream data validate,
# scripts/package makes it against a development stack on loopback, lintian passes it, apt-get
# installs it, the installed program answers --version and runs on Xvfb (installed_app.mjs),
# its desktop entry, icons and metainfo are where menus look, and removing it leaves nothing.
#   package_test.sh <source root> <quorva-devstack> <e2e_close_window> <node>
#   package_test.sh --build-only <source root>   only the release build the test packs, so
#                                                that it can be made ahead of the test
# Installing needs root (or sudo without a password); otherwise the test is skipped (77).
set -euo pipefail
port=7880
api_base_url="http://127.0.0.1:$port/api"
if [[ "${1:-}" == --build-only ]]; then
    exec bash "$2/scripts/package" --api-base-url "$api_base_url" --build-only
fi
root="$1" devstack="$2" close_window="$3" node="$4"
step() { printf '== %s\n' "$*"; }
fail() {
    printf 'package test: %s\n' "$*" >&2
    exit 1
}

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo -n true 2>/dev/null || { echo "package test: skipped, installing needs root"; exit 77; }
    sudo_cmd=(sudo -n)
fi
# apt-get as root; it waits while another apt-get (a setup beside the test) holds the lock.
apt() {
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"
}

work="$(mktemp -d -t quorva-package-test.XXXXXX)"
installed=0
cleanup() {
    if ((installed)); then
        apt purge quorva-support >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step "desktop entry and AppStream data"
desktop-file-validate "$root/host/linux/quorva-support.desktop"
appstreamcli validate --no-net --explain "$root/host/linux/com.quorva.Support.metainfo.xml"

step "package"
started=$SECONDS
bash "$root/scripts/package" --api-base-url "$api_base_url" --out "$work" \
    --downloads "$work/downloads"
echo "made in $((SECONDS - started)) s"
packages=("$work"/quorva-support_*_amd64.deb)
((${#packages[@]} == 1)) && [[ -f ${packages[0]} ]] || fail "no package in $work"
package="${packages[0]}"
version="$(dpkg-deb --field "$package" Version)"
[[ "$(basename "$package")" == "quorva-support_${version}_amd64.deb" ]] || fail "misnamed $package"
[[ "$(readlink "$work/downloads/linux")" == "$(basename "$package")" ]] || fail "not published"
[[ "$(cat "$work/downloads/LATEST")" == "$version" ]] || fail "LATEST does not name $version"

step "package contents and dependencies"
depends="$(dpkg-deb --field "$package" Depends)"
echo "Depends: $depends"
# From the linked libraries, and the plug-ins named by hand.
for needed in libqt6widgets6 libgstreamer1.0-0 libxtst6 gstreamer1.0-plugins-bad gstreamer1.0-nice; do
    grep -q "\\b$needed\\b" <<<"$depends" || fail "Depends lacks $needed"
done
contents="$(dpkg-deb --contents "$package" | awk '{print $6}')"
grep -q '^./usr/include\|^./usr/bin/qs-protocol' <<<"$contents" && fail "development files packaged"

step "lintian"
lintian --fail-on error,warning --info "$package"

step "install"
apt install --no-install-recommends "$package" >/dev/null
installed=1
dpkg-query -W -f='${Status}\n' quorva-support | grep -q 'install ok installed' || fail "not installed"
files="$(dpkg-query -L quorva-support)"

step "installed files"
[[ "$(quorva-support --version)" == "quorva-support $version" ]] ||
    fail "--version printed: $(quorva-support --version)"
[[ "$(command -v quorva-support)" == /usr/bin/quorva-support ]] || fail "not in /usr/bin"
desktop=/usr/share/applications/quorva-support.desktop
desktop-file-validate "$desktop"
grep -qx 'Icon=quorva-support' "$desktop" || fail "the desktop entry names another icon"
appstreamcli validate --no-net /usr/share/metainfo/com.quorva.Support.metainfo.xml
for size in 16 24 32 48 64 128 256 512; do
    icon="/usr/share/icons/hicolor/${size}x${size}/apps/quorva-support.png"
    file "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon: $(file "$icon")"
done
[[ -f /usr/share/icons/hicolor/scalable/apps/quorva-support.svg ]] || fail "no scalable icon"

step "the installed program on Xvfb"
"$root/devstack/tests/interop/netns-run.sh" "$node" "$root/tests/package/installed_app.mjs" \
    --client /usr/bin/quorva-support --devstack "$devstack" --close-window "$close_window" \
    --downloads "$work/downloads" --package "$package" --port "$port"

step "removal"
apt purge quorva-support >/dev/null
installed=0
dpkg-query -W -f='${Status}\n' quorva-support 2>/dev/null | grep -q 'installed' &&
    fail "still installed"
while IFS= read -r path; do
    [[ -d "$path" || ! -e "$path" ]] || fail "$path is left after removal"
done <<<"$files"
[[ ! -e /usr/lib/x86_64-linux-gnu/quorva-support ]] || fail "the private library folder is left"
echo "package test: passed"
