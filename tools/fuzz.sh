#!/bin/sh
# Runs each fuzz target the build lists (BUILD/tests/fuzz/targets.txt,
# written from tests/fuzz/CMakeLists.txt) over its committed corpus, then
# for SECONDS more on new inputs. Everything a run writes (the growing
# corpus, crash inputs, logs) goes under BUILD/fuzz-runs, emptied first,
# so no input left from an earlier run can fail this one. Fails on a crash or an input that takes
# over 10 s, naming the reproducer.
set -eu
build=${1:-build/fuzz}
seconds=${2:-60}
corpora=$(cd "$(dirname "$0")/../tests/fuzz/corpus" && pwd)

fail() { echo "fuzz: $*" >&2; exit 1; }

case $seconds in
'' | *[!0-9]* | 0) fail "SECONDS must be a whole number above 0, not '$seconds'" ;;
esac
[ -d "$build" ] || fail "no build directory $build (make fuzz builds it)"
list=$build/tests/fuzz/targets.txt
[ -f "$list" ] || fail "no list of fuzz targets $list (make fuzz writes it)"
targets=$(cat "$list")
[ -n "$targets" ] || fail "no fuzz target listed in $list"
runs=$(cd "$build" && pwd)/fuzz-runs
rm -rf "$runs"

# Every target and corpus is there before any run takes its time.
check_target() {
	[ -x "$build/tests/fuzz/fuzz_$1" ] || fail "no fuzz target $build/tests/fuzz/fuzz_$1"
	[ -n "$(ls -A "$corpora/$1" 2>/dev/null)" ] || fail "no seed inputs in $corpora/$1"
}

run_target() {
	binary=$build/tests/fuzz/fuzz_$1
	seeds=$corpora/$1
	work=$runs/$1
	mkdir -p "$work/corpus" "$work/artifacts"
	cp "$seeds"/* "$work/corpus/"
	status=0
	"$binary" -max_total_time="$seconds" -timeout=10 -max_len=4096 -close_fd_mask=3 \
		-print_final_stats=1 -artifact_prefix="$work/artifacts/" \
		"$work/corpus" >"$work/log" 2>&1 || status=$?
	if [ "$status" -ne 0 ]; then
		grep -E '^(==[0-9]+==|SUMMARY)' "$work/log" >&2 || true
		reproducer=
		for f in "$work/artifacts/"*; do
			[ -e "$f" ] && reproducer=$f && break
		done
		fail "fuzz_$1 failed (status $status); reproducer: ${reproducer:-none written}, log: $work/log; rerun with: $binary $reproducer"
	fi
	units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
	[ "${units:-0}" -gt 0 ] || fail "fuzz_$1 ran no input; log: $work/log"
	echo "fuzz_$1: $units inputs in $seconds s, no failure"
}

for target in $targets; do
	check_target "$target"
done
# A corpus that no target reads would be seeds nobody runs.
for seeds in "$corpora"/*; do
	echo "$targets" | grep -qx "$(basename "$seeds")" ||
		fail "corpus $seeds has no fuzz target in $list"
done
for target in $targets; do
	run_target "$target"
done
