#!/usr/bin/env bash
# Runs a command inside a network namespace of its own: loopback plus a veth pair
# (10.77.0.1 and 10.77.0.2) that exists only there. Traffic never leaves it. The
# command is also the first process of a PID namespace: when it ends (or this script
# is killed), every process it started ends with it. /proc shows that namespace, so
# tools that look themselves up there (the leak checker among them) find the right process.
#   netns-run.sh <command> [args...]
set -euo pipefail
exec unshare --net --pid --fork --kill-child --mount-proc --map-root-user -- bash -c '
set -euo pipefail
ip link set lo up
ip link add qv0 type veth peer name qv1
ip addr add 10.77.0.1/24 dev qv0
ip addr add 10.77.0.2/24 dev qv1
ip link set qv0 up
ip link set qv1 up
exec "$@"' netns-run "$@"
