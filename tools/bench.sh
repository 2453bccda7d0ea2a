#!/bin/sh
# Start-up and exchange cost of the shipped binary, as ratios to a minimal
# C program built and measured in the same run, beside their budgets:
# user-space instructions of the whole process (valgrind --tool=callgrind)
# and peak resident memory (/usr/bin/time), for the usage path and for a
# full SHA-1 exchange against the loopback test server. Ratios survive a
# toolchain update that moves every figure alike. Exits 1 when a ratio is
# over its budget.
#
# Both run under one fixed environment that the bench sets itself: the
# loader and the C library walk the environment at start-up, so its size
# adds the same instructions and stack pages to the client and to the
# baseline, and a ratio would move with the shell that started the bench
# (a login's environment against an empty one). Fixing the environment
# keeps the ratios; budgets stated as instructions above the baseline
# would hold across environments but move with every toolchain update.
# What still depends on the machine: the size of /etc/services and
# /etc/protocols, which the client reads, the C library's name service
# (nsswitch.conf and its modules), the C library, the loader and valgrind
# themselves, and the kernel's start-up of a process (its auxiliary
# vector, the page size) for the memory figure.
set -eu
if [ "${1:-}" != --fixed-environment ]; then
	exec env -i PATH=/usr/bin:/bin sh "$0" --fixed-environment "$@"
fi
shift
# shellcheck source=tools/server.sh
. "$(dirname "$0")/server.sh"
client=${1:-build/release/trellmox}
server=${2:-build/debug/tests/permit_server}
# Budgets in thousandths of the baseline's figure. The hardened build
# binds every symbol at start-up (-z now), which the short usage path
# feels most: about 38,000 instructions more than lazy binding.
usage_budget=2050
exchange_budget=5600
rss_budget=1900
# Bounds on each wait, in seconds, beside the server's own 5 for its
# port; a run under callgrind is slow.
prompt_wait=20
run_wait=60

fail() { echo "bench: $*" >&2; exit 1; }

for f in "$client" "$server"; do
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

printf '#include <stdio.h>\nint main(void) { puts("baseline"); return 0; }\n' >"$work/base.c"
cc -O2 -o "$work/base" "$work/base.c"
valgrind --tool=callgrind --callgrind-out-file="$work/base.cg" "$work/base" >/dev/null 2>&1
base=$(instructions "$work/base.cg")
/usr/bin/time -o "$work/base.rss" -f %M "$work/base" >/dev/null
base_rss=$(tail -n 1 "$work/base.rss")

status=0
valgrind --tool=callgrind --callgrind-out-file="$work/usage.cg" \
	"$client" -x >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the usage path ended with status $status, not 1"
usage=$(instructions "$work/usage.cg")
exchange valgrind --tool=callgrind --callgrind-out-file="$work/exchange.cg" "$client"
full=$(instructions "$work/exchange.cg")
exchange /usr/bin/time -o "$work/rss" -f %M "$client"
rss=$(tail -n 1 "$work/rss")

over=0
ratio() { printf '%d.%02d' $(($1 / 1000)) $(($1 % 1000 / 10)); }
row() {
	permille=$(($2 * 1000 / $3))
	verdict=ok
	[ "$permille" -le "$4" ] || { verdict=OVER; over=1; }
	printf '%-34s %10s %6s x %6s x  %s\n' "$1" "$2" "$(ratio "$permille")" \
		"$(ratio "$4")" "$verdict"
}
printf 'baseline: a C program that prints one line, %s instructions, %s KiB\n' \
	"$base" "$base_rss"
printf '%-34s %10s %8s %8s\n' "measure" "figure" "ratio" "budget"
row "usage path, instructions" "$usage" "$base" "$usage_budget"
row "SHA-1 exchange, instructions" "$full" "$base" "$exchange_budget"
row "SHA-1 exchange, peak RSS (KiB)" "$rss" "$base_rss" "$rss_budget"
exit "$over"
