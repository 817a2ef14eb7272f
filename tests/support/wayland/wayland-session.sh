#!/usr/bin/env bash
# Runs a command inside a headless GNOME Wayland session of its own: a private D-Bus
# session bus, PipeWire and WirePlumber, mutter with one virtual monitor (1280x800 unless
# QUORVA_WAYLAND_MONITOR gives another size), and the desktop portals (xdg-desktop-portal
# with its GNOME backend, started by the bus when first called). Nothing is shared with the
# machine's own session; everything stops with the command, whose exit status this returns.
# Exits with 77 (a skipped test for CTest) where a part of the session is not installed.
# The command finds mutter's process id in QUORVA_WAYLAND_COMPOSITOR_PID.
#   wayland-session.sh <command> [args...]
set -euo pipefail

if [[ -z ${QUORVA_WAYLAND_SESSION_BUS:-} ]]; then
    for tool in dbus-run-session mutter pipewire wireplumber pw-cli gdbus \
        /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome; do
        if ! command -v "$tool" >/dev/null; then
            echo "wayland-session: $tool is missing (scripts/setup installs it): skipped" >&2
            exit 77
        fi
    done
    QUORVA_WAYLAND_SESSION_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

top="$(mktemp -d "${TMPDIR:-/tmp}/quorva-wayland.XXXXXX")"
export XDG_RUNTIME_DIR="$top/runtime" XDG_CONFIG_HOME="$top/config" XDG_DATA_HOME="$top/data" \
    XDG_CACHE_HOME="$top/cache" XDG_STATE_HOME="$top/state"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
    "$XDG_STATE_HOME"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME WAYLAND_DISPLAY=wayland-quorva \
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=0 GTK_A11Y=atspi
unset DISPLAY

pids=()
stop() {
    local status=$?
    trap - EXIT INT TERM
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    # The document portal mounts a file system in the runtime folder; it goes with the bus.
    if mountpoint -q "$XDG_RUNTIME_DIR/doc" 2>/dev/null; then
        fusermount3 -u -z "$XDG_RUNTIME_DIR/doc" 2>/dev/null || umount -l "$XDG_RUNTIME_DIR/doc" 2>/dev/null || true
    fi
    rm -rf "$top" 2>/dev/null || true
    exit "$status"
}
trap stop EXIT
trap 'exit 143' INT TERM

# Polls a command until it succeeds, for at most the given seconds.
wait_until() {
    local seconds=$1
    shift
    for ((tenths = 0; tenths < seconds * 10; tenths++)); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}
wireplumber_connected() {
    timeout 10 pw-cli ls Client | grep -q 'application.name = "WirePlumber"'
}

log="${QUORVA_WAYLAND_SESSION_LOG:-/dev/null}"
pipewire >>"$log" 2>&1 &
pids+=($!)
# WirePlumber gives up at once when PipeWire is not listening yet; without it no stream is
# ever linked to the compositor's screen cast.
if ! wait_until 120 test -S "$XDG_RUNTIME_DIR/pipewire-0"; then
    echo "wayland-session: PipeWire did not come up (set QUORVA_WAYLAND_SESSION_LOG)" >&2
    exit 1
fi
wireplumber >>"$log" 2>&1 &
pids+=($!)
if ! wait_until 120 wireplumber_connected; then
    echo "wayland-session: WirePlumber did not come up (set QUORVA_WAYLAND_SESSION_LOG)" >&2
    exit 1
fi
mutter --headless --wayland --no-x11 --virtual-monitor "${QUORVA_WAYLAND_MONITOR:-1280x800}" \
    --wayland-display="$WAYLAND_DISPLAY" >>"$log" 2>&1 &
pids+=($!)
export QUORVA_WAYLAND_COMPOSITOR_PID=$!

# The portal's GNOME backend is started by the bus: it needs to know the display.
dbus-update-activation-environment XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME \
    XDG_CACHE_HOME XDG_STATE_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP WAYLAND_DISPLAY \
    GSETTINGS_BACKEND GTK_A11Y
# mutter takes its bus names once its display and its screen-cast service are up.
for name in org.gnome.Mutter.ScreenCast org.gnome.Mutter.RemoteDesktop; do
    if ! gdbus wait --session --timeout 120 "$name"; then
        echo "wayland-session: mutter did not come up (set QUORVA_WAYLAND_SESSION_LOG)" >&2
        exit 1
    fi
done
if [[ ! -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]]; then
    echo "wayland-session: mutter gives no Wayland display" >&2
    exit 1
fi

"$@"
