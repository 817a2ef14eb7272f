#!/usr/bin/env bash
# Runs a command on one side of an emulated link: two network namespaces of their own, a
# client's (10.77.0.2 on device qc0, where the command runs) and a server's (10.77.0.1 on
# qs0), joined by uplink_delay_line, which carries every packet across after a fixed
# one-way delay. The namespaces are separate so that the traffic really crosses the
# devices: between two addresses of one namespace it would go over loopback, which tc
# does not shape. The command finds the server's namespace (for nsenter) in
# QUORVA_UPLINK_SERVER_NETNS and the device of its uplink in QUORVA_UPLINK_DEVICE.
# Everything runs in a PID namespace: when the command ends, or this script is
# interrupted or terminated, the delay line, the namespaces and their devices go with it.
#   uplink-net.sh <uplink_delay_line> <one-way-ms> <command> [args...]
set -euo pipefail
unshare --net --pid --fork --kill-child --mount-proc --map-root-user -- bash -c '
set -euo pipefail
delay_line=$1
one_way_ms=$2
shift 2
helpers=()
cleanup() {
    if ((${#helpers[@]})); then
        kill "${helpers[@]}" 2>/dev/null || true
        wait "${helpers[@]}" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap "exit 130" INT TERM
ip link set lo up
# The server namespace lives as long as this process.
unshare --net -- sleep infinity &
helpers+=("$!")
server_netns=/proc/$!/ns/net
for _ in $(seq 500); do
    [[ $(readlink "$server_netns") != $(readlink /proc/$$/ns/net) ]] && break
    sleep 0.01
done
"$delay_line" qc0 "$server_netns" qs0 "$one_way_ms" >/dev/null &
helpers+=("$!")
for _ in $(seq 500); do
    ip link show qc0 >/dev/null 2>&1 && nsenter --net="$server_netns" ip link show qs0 \
        >/dev/null 2>&1 && break
    sleep 0.01
done
ip addr add 10.77.0.2 peer 10.77.0.1 dev qc0
ip link set qc0 up
nsenter --net="$server_netns" bash -c "ip link set lo up
ip addr add 10.77.0.1 peer 10.77.0.2 dev qs0
ip link set qs0 up"
status=0
QUORVA_UPLINK_SERVER_NETNS=$server_netns QUORVA_UPLINK_DEVICE=qc0 "$@" || status=$?
exit "$status"' uplink-net "$@" &
inside=$!
# unshare ignores SIGINT and SIGTERM; killing it makes the kernel end its namespace.
trap 'kill -KILL "$inside" 2>/dev/null || true' INT TERM HUP
status=0
# (Quiet: bash would print the whole script when it reaps the killed job.)
{ wait "$inside" || status=$?; } 2>/dev/null
while kill -0 "$inside" 2>/dev/null; do
    { wait "$inside" || status=$?; } 2>/dev/null
done
exit "$status"
