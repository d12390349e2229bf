#!/bin/sh
# Runs a test with a resolv.conf of its own: in a private mount namespace, /etc/resolv.conf
# is replaced by one naming only 127.0.0.9, a name server the test itself keeps silent (it
# binds UDP port 53 there and never answers). The machine's own resolver is not touched.
# Exits 77 (reported as skipped) where no mount namespace can be made (not root); 1 (failed)
# instead where KORVANE_REQUIRE_ALL_TIERS=1 says the machine was prepared for every tier.
set -eu
conf=$(mktemp)
trap 'rm -f "$conf"' EXIT
printf 'nameserver 127.0.0.9\n' >"$conf"
if ! unshare --mount true 2>/dev/null; then
    echo "SKIPPED: a private mount namespace needs root (unshare --mount failed)"
    if [ "${KORVANE_REQUIRE_ALL_TIERS:-}" = 1 ]; then
        echo "KORVANE_REQUIRE_ALL_TIERS=1, and this tier cannot run here"
        exit 1
    fi
    exit 77
fi
unshare --mount sh -c 'conf=$1; shift; mount --bind "$conf" /etc/resolv.conf && exec "$@"' sh "$conf" "$@"
