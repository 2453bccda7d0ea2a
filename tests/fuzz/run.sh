#!/bin/sh
# Runs each fuzz target over its committed corpus, then for SECONDS more
# on new inputs (kept in a scratch copy of the corpus). Fails on a crash.
set -eu
build=${1:-build/fuzz}
seconds=${2:-60}
here=$(dirname "$0")
for target in reply hash endpoint; do
	work=$(mktemp -d)
	cp "$here/corpus/$target/"* "$work/"
	echo "fuzz_$target: $seconds s"
	"$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" \
		-max_len=4096 -close_fd_mask=3 -print_final_stats=1 \
		-artifact_prefix="$build/fuzz_$target-" "$work" 2>&1 |
		grep -E '^(stat::number_of_executed_units|==[0-9]+==|SUMMARY)' || true
	status=$(ls "$build/fuzz_$target-"* 2>/dev/null | wc -l)
	rm -rf "$work"
	if [ "$status" -ne 0 ]; then
		echo "fuzz_$target: crash, see $build/fuzz_$target-*" >&2
		exit 1
	fi
done
