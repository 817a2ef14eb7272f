#!/usr/bin/env bash
# Runs a command beside a headless sway of its own: a wlroots compositor with the layer
# shell, on wlroots' headless back end with software rendering and one 1280x800 output,
# no input devices and no Xwayland. The command gets WAYLAND_DISPLAY (an absolute socket
# path) and SWAYSOCK; everything stops with it, and its exit status is returned. Exits
# with 77 (a skipped test for CTest) where sway or grim is not installed.
#   sway-session.sh <command> [args...]
set -euo pipefail

for tool in sway swaymsg grim; do
    if ! command -v "$tool" >/dev/null; then
        echo "sway-session: $tool is missing (scripts/setup installs it): skipped" >&2
        exit 77
    fi
done

top="$(mktemp -d "${TMPDIR:-/tmp}/quorva-sway.XXXXXX")"
runtime="$top/runtime"
mkdir -m 700 "$runtime"
cat >"$top/config" <<'CONFIG'
xwayland disable
output HEADLESS-1 resolution 1280x800 position 0 0
default_border none
CONFIG

# sway refuses to run as root: there it runs as nobody, and the command, still root,
# reaches its sockets all the same.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
    chown -R 65534:65534 "$top"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

sway_pid=""
stop() {
    local status=$?
    trap - EXIT INT TERM
    if [[ -n $sway_pid ]]; then
        kill "$sway_pid" 2>/dev/null || true
        wait "$sway_pid" 2>/dev/null || true
    fi
    rm -rf "$top" 2>/dev/null || true
    exit "$status"
}
trap stop EXIT
trap 'exit 143' INT TERM

log="${QUORVA_SWAY_SESSION_LOG:-/dev/null}"
env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK XDG_RUNTIME_DIR="$runtime" HOME="$top" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${as_user[@]}" sway -c "$top/config" >>"$log" 2>&1 &
sway_pid=$!

# sway is up once both its display and its command socket are there.
display="" ipc=""
for _ in $(seq 600); do
    display="$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' | head -n 1)"
    ipc="$(find "$runtime" -maxdepth 1 -type s -name 'sway-ipc.*' | head -n 1)"
    if [[ -n $display && -n $ipc ]] && SWAYSOCK="$ipc" swaymsg -t get_outputs >/dev/null 2>&1; then
        break
    fi
    if ! kill -0 "$sway_pid" 2>/dev/null; then
        echo "sway-session: sway ended (set QUORVA_SWAY_SESSION_LOG)" >&2
        exit 1
    fi
    display="" ipc=""
    sleep 0.1
done
if [[ -z $display ]]; then
    echo "sway-session: sway did not come up within 60 s" >&2
    exit 1
fi

export WAYLAND_DISPLAY="$display" SWAYSOCK="$ipc"
unset DISPLAY
"$@"
