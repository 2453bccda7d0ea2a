# shellcheck shell=sh
# Sourced by the demo and the bench: the scripted permit server started
# on 127.0.0.1 for one connection, with one account.
#   start_server PORTFILE SERVER USER PASSWORD [COMMAND...]
# COMMAND, when given, runs the server (timeout 60, say). Waits, at most 5
# seconds, for the port the server prints into PORTFILE. Sets server_pid
# and port; returns 1 when no port came, the server having ended or not.
start_server() {
	server_portfile=$1
	server_bin=$2
	server_user=$3
	server_password=$4
	shift 4
	: >"$server_portfile"
	"$@" "$server_bin" -u "$server_user" -w "$server_password" -n 1 \
		>"$server_portfile" &
	server_pid=$!
	server_tries=0
	until grep -q '^[0-9]' "$server_portfile" 2>/dev/null; do
		server_tries=$((server_tries + 1))
		if [ "$server_tries" -gt 50 ] ||
		    ! kill -0 "$server_pid" 2>/dev/null; then
			return 1
		fi
		sleep 0.1
	done
	# shellcheck disable=SC2034
	port=$(head -n 1 "$server_portfile")
}
