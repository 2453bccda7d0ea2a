#!/bin/sh
# Start-up and exchange cost of the shipped binary, beside the budgets:
# user-space instructions of the whole process (valgrind --tool=callgrind)
# and peak resident memory (/usr/bin/time), for the usage path and for a
# full SHA-1 exchange against the loopback test server. Exits 1 when a
# figure is over its budget.
set -eu
client=${1:-build/release/trellmox}
server=${2:-build/debug/tests/permit_server}
usage_budget=215000
exchange_budget=620000
rss_budget_kib=2048

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() { sed -n 's/^summary: //p; s/^totals: //p' "$1" | head -n 1; }

# Runs the client on a pseudo-terminal, typing the password once it waits.
exchange() {
	rm -f "$work/port"
	"$server" -u bench -w bench -n 1 >"$work/port" &
	while [ ! -s "$work/port" ]; do sleep 0.02; done
	port=$(head -n 1 "$work/port")
	{ sleep 2; printf 'bench\n'; } |
		script -q -e -c "$* bench@127.0.0.1:$port" /dev/null >"$work/tty" 2>&1
	wait
	grep -q '^OK ' "$work/tty" || { cat "$work/tty" >&2; exit 1; }
}

valgrind --tool=callgrind --callgrind-out-file="$work/usage.cg" \
	"$client" -x >/dev/null 2>&1 || true
usage=$(instructions "$work/usage.cg")
exchange valgrind --tool=callgrind --callgrind-out-file="$work/exchange.cg" "$client"
full=$(instructions "$work/exchange.cg")
exchange /usr/bin/time -o "$work/rss" -f %M "$client"
rss=$(tail -n 1 "$work/rss")

over=0
row() {
	verdict=ok
	[ "$2" -le "$3" ] || { verdict=OVER; over=1; }
	printf '%-34s %12s %12s  %s\n' "$1" "$2" "$3" "$verdict"
}
printf '%-34s %12s %12s\n' "measure" "figure" "budget"
row "usage path, instructions" "$usage" "$usage_budget"
row "SHA-1 exchange, instructions" "$full" "$exchange_budget"
row "SHA-1 exchange, peak RSS (KiB)" "$rss" "$rss_budget_kib"
exit "$over"
