#!/bin/sh
# Start-up and exchange cost of the shipped binary, as ratios to a plain C
# client of the project's own (bench/reference.c) that does what trellmox
# does on these runs and no more, built with the release build's flags
# and libraries and measured in the same run: user-space instructions of
# the whole process (valgrind --tool=callgrind) on the usage path and on
# a full SHA-1 exchange against the loopback test server, and the peak
# resident memory of that exchange, read at exit with address
# randomisation off, which otherwise moves it by a tenth (bench/peak.c).
# Ratios survive a toolchain update that moves both programs alike. Exits
# 1 when a ratio is over its budget.
#
# Both run under one fixed environment that the bench sets itself, with
# the same arguments and a program name of the same length: the loader
# and the C library walk the environment and the arguments at start-up,
# so their size adds the same instructions and stack pages to the client
# and to the reference, and a ratio would move with the shell that
# started the bench. What still depends on the machine: the size of
# /etc/services and /etc/protocols, which both read, the C library's name
# service (nsswitch.conf and its modules), the C library, the loader and
# valgrind themselves, and the kernel's start-up of a process (its
# auxiliary vector, the page size) for the memory figure. What moves with
# each build of either program: where the names it imports fall in its
# string table, which the loader compares at every lookup.
set -eu
if [ "${1:-}" != --fixed-environment ]; then
	exec env -i PATH=/usr/bin:/bin sh "$0" --fixed-environment "$@"
fi
shift
# --keep DIR leaves the callgrind output of each run in DIR
# (tools/profile.sh reads it).
keep=
if [ "${1:-}" = --keep ]; then
	keep=$2
	shift 2
fi
# shellcheck source=tools/server.sh
. "$(dirname "$0")/server.sh"
client=${1:-build/release/trellmox}
server=${2:-build/debug/tests/permit_server}
reference=${3:-build/release/bench_reference}
peak=${4:-build/release/bench_peak}
# Budgets in thousandths of the reference's figure: the client costs no
# more than the reference on any figure. Measured here the client is at
# 975 on the usage path, 999 on the exchange and 992 on memory
# (PERFORMANCE.md). Both instruction counts move by up to 2,600 with where
# the names fall in each program's string table (the loader's strcmp()
# is slower for a name that starts in the last 15 bytes of a 64-byte
# line), and memory by a page with where the C library's pages fault in:
# the exchange's margin is less than either.
usage_budget=1000
exchange_budget=1000
rss_budget=1000
# Bounds on each wait, in seconds, beside the server's own 5 for its
# port; a run under callgrind is slow.
prompt_wait=20
run_wait=60

fail() { echo "bench: $*" >&2; exit 1; }

for f in "$client" "$server" "$reference" "$peak"; do
	[ -x "$f" ] || fail "no executable $f"
done

work=$(mktemp -d)
server_pid=
client_pid=
# shellcheck disable=SC2317
cleanup() {
	for pid in $server_pid $client_pid; do
		kill "$pid" 2>/dev/null || true
	done
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

instructions() {
	n=$(sed -n 's/^summary: //p; s/^totals: //p' "$1" | head -n 1)
	[ -n "$n" ] || fail "no instruction count in $1"
	echo "$n"
}

# Polls until FILE holds TEXT; fails after SECONDS naming WHAT.
await() {
	tries=$(($2 * 10))
	until grep -q "$3" "$1" 2>/dev/null; do
		tries=$((tries - 1))
		[ "$tries" -gt 0 ] || fail "$4 did not appear within $2 s"
		sleep 0.1
	done
}

# Runs the command on a pseudo-terminal against a fresh server, typing the
# password once the prompt is shown.
exchange() {
	: >"$work/tty"
	start_server "$work/port" "$server" bench bench timeout "$run_wait" ||
		fail "the test server's port did not appear within 5 s"
	rm -f "$work/in"
	mkfifo "$work/in"
	SHELL=/bin/sh timeout "$run_wait" script -q -e -c "$* bench@127.0.0.1:$port" /dev/null \
		<"$work/in" >"$work/tty" 2>&1 &
	client_pid=$!
	exec 3>"$work/in"
	await "$work/tty" "$prompt_wait" 'Your password: ' "the password prompt"
	printf 'bench\n' >&3
	exec 3>&-
	status=0
	wait "$client_pid" || status=$?
	client_pid=
	[ "$status" -ne 124 ] || fail "the client did not end within $run_wait s"
	wait "$server_pid" || status=$?
	server_pid=
	grep -q '^OK ' "$work/tty" || { cat "$work/tty" >&2; fail "no OK verdict (status $status)"; }
}

# Each program runs as trellmox, from a directory of the same length.
mkdir "$work/c" "$work/r"
cp "$client" "$work/c/trellmox"
cp "$reference" "$work/r/trellmox"

# Counts the instructions of the program in directory $1 on both paths;
# sets usage and full.
measure() {
	prog=$work/$1/trellmox
	status=0
	valgrind --tool=callgrind --callgrind-out-file="$work/$1.usage.cg" \
		"$prog" -x >"$work/$1.usage" 2>&1 || status=$?
	[ "$status" -eq 1 ] ||
		fail "the usage path of $1/trellmox ended with status $status, not 1"
	usage=$(instructions "$work/$1.usage.cg")
	exchange valgrind --tool=callgrind \
		--callgrind-out-file="$work/$1.exchange.cg" "$prog"
	full=$(instructions "$work/$1.exchange.cg")
	[ -z "$keep" ] || cp "$work/$1.usage.cg" "$work/$1.exchange.cg" "$keep"
}

measure c
c_usage=$usage c_full=$full
measure r

# Peak memory, read as each program exits (bench/peak.c), twice each in
# turn: the figure is exact, and the bench fails when a second run reads
# another.
for _ in 1 2; do
	for d in c r; do
		exchange "$peak" "$work/$d.rss" "$work/$d/trellmox"
		cat "$work/$d.rss" >>"$work/$d.rss-runs"
		cp "$work/tty" "$work/$d.tty"
	done
done
for d in c r; do
	[ "$(sort -u "$work/$d.rss-runs" | wc -l)" -eq 1 ] ||
		fail "the peak memory of $d/trellmox moved between runs:" \
			"$(tr '\n' ' ' <"$work/$d.rss-runs")"
done
c_rss=$(head -n 1 "$work/c.rss-runs")
rss=$(head -n 1 "$work/r.rss-runs")
# The yardstick counts only while it says what the client says; what
# valgrind says of each run (its lines begin with "==pid==") is left out.
grep -v '^==' "$work/c.usage" | sed "s|$work/c/||" >"$work/c.text"
grep -v '^==' "$work/r.usage" | sed "s|$work/r/||" >"$work/r.text"
cmp -s "$work/c.text" "$work/r.text" ||
	fail "the reference's usage differs from the client's"
cmp -s "$work/c.tty" "$work/r.tty" ||
	fail "the reference's exchange shows what the client's does not"

over=0
# A ratio to three places, rounded up, so that one over its budget never
# prints as within it.
ratio() {
	permille=$((($1 * 1000 + $2 - 1) / $2))
	printf '%d.%03d' $((permille / 1000)) $((permille % 1000))
}
row() {
	verdict=ok
	[ $(($2 * 1000)) -le $(($3 * $4)) ] || { verdict=OVER; over=1; }
	printf '%-30s %10s %10s %7s x %7s x  %s\n' "$1" "$2" "$3" \
		"$(ratio "$2" "$3")" "$(ratio "$4" 1000)" "$verdict"
}
printf '%-30s %10s %10s %9s %9s\n' measure client reference ratio budget
row "usage path, instructions" "$c_usage" "$usage" "$usage_budget"
row "SHA-1 exchange, instructions" "$c_full" "$full" "$exchange_budget"
row "SHA-1 exchange, peak RSS (KiB)" "$c_rss" "$rss" "$rss_budget"
exit "$over"
