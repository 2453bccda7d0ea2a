#!/bin/sh
# A whole permit exchange on this machine: starts the scripted permit
# server on 127.0.0.1 with a demo account, runs the real client against
# it in your terminal, then stops the server.
set -eu
build=${1:-build/debug}
server=$build/tests/permit_server
client=$build/trellmox
user=demo
password=demo

portfile=$(mktemp)
trap 'kill "$server_pid" 2>/dev/null || true; rm -f "$portfile"' EXIT
"$server" -u "$user" -w "$password" -n 1 >"$portfile" &
server_pid=$!
while [ ! -s "$portfile" ]; do sleep 0.05; done
port=$(head -n 1 "$portfile")

echo "Demo permit server listening on 127.0.0.1:$port"
echo "At the prompt, type the password: $password"
echo "\$ trellmox $user@127.0.0.1:$port"
status=0
if [ -t 0 ]; then
	"$client" "$user@127.0.0.1:$port" || status=$?
else
	# No terminal here: give the client one, and type for the user.
	echo "(no terminal on standard input; typing the password for you)"
	{ sleep 0.5; printf '%s\n' "$password"; } |
		script -q -e -c "$client $user@127.0.0.1:$port" /dev/null ||
		status=$?
fi
echo "trellmox exited with status $status"
exit "$status"
