#!/usr/bin/env bash
# Runs a command in the network namespace it was started in by `unshare -n`: loopback up, plus
# one veth pair with a link-local address, since Chromium gathers no WebRTC candidates on
# loopback alone, and multicast routed onto it (launchers announce their rooms there). A suite
# may move the pair's other end into a second namespace of its own (tests/harness/neighbour.mjs).
# Nothing outside the namespace is reachable or touched.
set -euo pipefail
ip link set lo up
ip link add kd-rtc0 type veth peer name kd-rtc1
ip addr add 169.254.77.1/16 dev kd-rtc0
ip link set kd-rtc0 up
ip link set kd-rtc1 up
ip route add 224.0.0.0/4 dev kd-rtc0
exec "$@"
