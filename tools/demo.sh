#!/bin/sh
# A whole permit exchange on this machine: starts the scripted permit
# server on 127.0.0.1 with a demo account, runs the real client against
# it in your terminal, and stops the server however the demo ends.
set -eu
# shellcheck source=tools/server.sh
. "$(dirname "$0")/server.sh"
build=${1:-build/debug}
server=$build/tests/permit_server
client=$build/trellmox
user=demo
password=demo

for program in "$server" "$client"; do
	[ -x "$program" ] || { echo "demo: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
portfile=$work/port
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
trap 'echo; exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The test server ends itself after 120 s so that a forgotten test cannot
# leave it behind. A user may read for longer before typing: the alarm is
# ignored here, and this script stops the server instead.
# shellcheck disable=SC2016
start_server "$portfile" "$server" "$user" "$password" \
	sh -c 'trap "" ALRM; exec "$@"' sh || {
	echo "demo: the permit server ($server) printed no port" \
		"within 5 seconds" >&2
	exit 1
}

echo "Demo permit server listening on 127.0.0.1:$port"
echo "At the prompt, type the password: $password"
echo "\$ trellmox $user@127.0.0.1:$port"
status=0
if [ -t 0 ]; then
	"$client" "$user@127.0.0.1:$port" || status=$?
else
	# No terminal here: give the client one, and type for the user once
	# the prompt is up.
	echo "(no terminal on standard input; typing the password for you)"
	mkfifo "$work/keys"
	# script(1) runs the command through SHELL, which may be nologin.
	SHELL=/bin/sh timeout 30 script -q -e -c "$client $user@127.0.0.1:$port" /dev/null \
		<"$work/keys" >"$work/tty" 2>&1 &
	client_pid=$!
	exec 3>"$work/keys"
	tries=0
	until grep -q 'Your password: ' "$work/tty"; do
		tries=$((tries + 1))
		if [ "$tries" -gt 100 ] || ! kill -0 "$client_pid" 2>/dev/null; then
			cat "$work/tty"
			echo "demo: no password prompt within 10 seconds" >&2
			exit 1
		fi
		sleep 0.1
	done
	printf '%s\n' "$password" >&3
	exec 3>&-
	wait "$client_pid" || status=$?
	client_pid=
	cat "$work/tty"
fi
echo "trellmox exited with status $status"
exit "$status"
