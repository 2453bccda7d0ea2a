#!/bin/sh
# The debug suite three times over on a machine with every core kept
# busy: a busy loop per core beside it and twice as many test jobs as
# cores, so that a test that waits for time instead of for the state it
# needs fails here. The loops end with the script, however it ends.
#   tools/test-busy.sh [ROUNDS]   (3)
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-3}
cores=$(nproc)
jobs=$((2 * cores))
loops=
# $loops is a list of process ids, one word each.
stop_loops() {
	# shellcheck disable=SC2086
	[ -z "$loops" ] || kill $loops 2>/dev/null || true
	loops=
}
trap stop_loops EXIT
trap 'exit 1' INT TERM HUP
i=0
while [ "$i" -lt "$cores" ]; do
	sh -c 'while :; do :; done' &
	loops="$loops $!"
	i=$((i + 1))
done
round=1
while [ "$round" -le "$rounds" ]; do
	echo "test-busy: round $round of $rounds: $cores busy loops, $jobs test jobs"
	tools/ctest.sh --preset debug -j "$jobs" ||
		{ echo "test-busy: round $round of $rounds failed" >&2; exit 1; }
	round=$((round + 1))
done
echo "test-busy: $rounds rounds passed beside $cores busy loops"
