#!/bin/sh
# This plays a person at the keyboard who runs the client from a real
# interactive shell under a tmux pseudo-terminal, is interrupted at the
# password prompt, and goes on as the screen says: after a way out the
# person retypes the whole password if a fresh prompt appeared, and goes
# on typing where they were if none did. In every case the person must
# get in, nothing typed before the interruption may reach the shell, no
# prompt may show while the shell holds the terminal, and the client must
# neither linger nor spin.
#   keyboard.sh bash|dash|zsh CLIENT PERMIT-SERVER LIBC-PROBE [CASE]
set -eu
shell=$1
# The end-to-end tests of the release binary name it here, and a client
# of another C library names the directory of its own probe.
client=${TRELLMOX_TEST_BINARY:-$2}
server=$3
probe=${TRELLMOX_TEST_SHIMS:+$TRELLMOX_TEST_SHIMS/libc_probe}
probe=${probe:-$4}
only=${5:-}
password=sesame
part=ses
rest=ame

[ -z "${TRELLMOX_TEST_WRAPPER:-}" ] || {
	echo "the wrapper (valgrind) handles stops itself: not tried under it"
	exit 77
}
command -v "$shell" >/dev/null 2>&1 || {
	echo "$shell is not installed: the prompt is not tried under it"
	exit 77
}
# shellcheck source=tests/tmux_shell.sh
. "$(dirname "$0")/../tmux_shell.sh"
tmux_needed

# The client's C library words the error of a refused read.
eio=$("$probe" | sed -n 's/^errno 5 //p')
[ -n "$eio" ] || {
	echo "the C library probe $probe gave no text for EIO" >&2
	exit 1
}

server_pid=
tmux_at_exit() {
	if [ -n "$server_pid" ]; then
		kill "$server_pid" 2>/dev/null || true
		wait "$server_pid" 2>/dev/null || true
	fi
}

failed=0
fail() {
	echo "FAIL: $shell, $case: $1" >&2
	screen >&2 2>/dev/null || true
	failed=$((failed + 1))
}

screen() { tmux_scrollback; }
type_keys() { tmux_keys -l "$1"; }
press() { tmux_keys "$@"; }
# This counts the lines of the screen that hold $1.
shows() { screen | grep -c -F -- "$1" || true; }

shows_more() { [ "$(shows "$1")" -gt "$2" ]; }

# The client is found under the shell by its argv[0].
client_pid() {
	for pid in $(descendants "$shell_pid"); do
		if [ "$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null |
			head -n 1)" = "$client" ]; then
			echo "$pid"
			return 0
		fi
	done
	return 1
}
descendants() {
	for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
		echo "$child"
		descendants "$child"
	done
}
state_of() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1; }
woke() {
	sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' \
		"/proc/$1/status" 2>/dev/null
}
# The client sleeps again, with the key handled, after waking $2 times.
asleep_after() {
	[ "$(state_of "$1")" = S ] && [ "$(woke "$1")" -gt "$2" ]
}
stopped() { [ "$(state_of "$1")" = T ]; }
gone() { [ ! -d "/proc/$1" ] || [ "$(state_of "$1")" = Z ]; }

# Each key is typed once the client has taken the one before.
type_slowly() {
	keys=$1
	while [ -n "$keys" ]; do
		rest_=${keys#?}
		key=${keys%"$rest_"}
		before=$(woke "$pid")
		type_keys "$key"
		until_true asleep_after "$pid" "$before" ||
			{ fail "the client never took '$key'"; return 1; }
		keys=$rest_
	done
}

start_server() {
	: >"$tmp/port"
	"$server" -c c0ffee >"$tmp/port" 2>"$tmp/server.err" &
	server_pid=$!
	until_true grep -q . "$tmp/port" || { fail "no server"; return 1; }
	port=$(head -n 1 "$tmp/port")
}

start_shell() {
	case $shell in
	bash)
		echo "PS1='ready\$ '" >"$tmp/rc"
		start="bash --noprofile --rcfile $tmp/rc -i"
		;;
	zsh)
		echo "PS1='ready\$ '" >"$tmp/.zshrc"
		start="zsh -i"
		;;
	dash)
		echo "PS1='ready\$ '" >"$tmp/rc"
		start="dash -i"
		;;
	esac
	tmux_start "$start" ENV="$tmp/rc" HISTFILE="$tmp/history" ||
		{ fail "no shell prompt"; return 1; }
	shell_pid=$(tmux_pane_pid)
	# What the pane was sent, as it came: a shell may draw its prompt
	# over a line that lacks its end, so the screen alone can lose it.
	: >"$tmp/pane.raw"
	tmux_do pipe-pane -t t "cat >>'$tmp/pane.raw'" ||
		{ fail "the pane's output cannot be kept"; return 1; }
}

# This is true once the pane was sent each of the texts given.
sent() {
	for text in "$@"; do
		grep -q -F -- "$text" "$tmp/pane.raw" || return 1
	done
}

# The person runs the command line $1, in which PORT stands for the
# server's port, and waits for the prompt or, when $2 is "stops", for the
# job to stop in the background.
run_client() {
	start_server || return 1
	start_shell || return 1
	line=$(printf '%s\n' "$1" | sed "s|PORT|$port|; s|CLIENT|$client|")
	type_keys "$line"
	press Enter
	pid=
	until_true client_pid >/dev/null || { fail "no client"; return 1; }
	pid=$(client_pid)
	if [ "${2:-}" = stops ]; then
		until_true stopped "$pid" ||
			{ fail "the job did not stop"; return 1; }
		[ "$(shows 'Your password:')" -eq 0 ] ||
			{ fail "a prompt showed from the background"; return 1; }
		until_true tmux_ready || { fail "no shell prompt"; return 1; }
		return 0
	fi
	until_true shows_more 'Your password:' 0 ||
		{ fail "no prompt"; return 1; }
	before=$(woke "$pid")
	until_true asleep_after "$pid" 0 || { fail "not reading"; return 1; }
}

# Once resumed, the person looks at the screen when the client sleeps
# again, and types the password whole at a fresh prompt, else the rest.
finish_typing() {
	prompts=$1
	woke_then=$2
	until_true asleep_after "$pid" "$woke_then" ||
		{ fail "the client did not wait again"; return 1; }
	if [ "$(shows 'Your password:')" -gt "$prompts" ]; then
		type_keys "$password"
	else
		type_keys "$rest"
	fi
	press Enter
	until_true shows_more 'OK access granted' 0 ||
		{ fail "not granted"; return 1; }
}

# Nothing typed may have reached the shell, and the client must be gone.
# With $1 "part", what was typed of the password must not show either.
check_end() {
	until_true gone "$pid" || fail "the client lingers"
	# A line the client wrote as it ended may follow the shell's prompt;
	# an empty line gives a fresh one either way.
	press Enter
	type_keys "echo ready-\$((6 * 7))-$case"
	press Enter
	until_true shows_more "ready-42-$case" 0 ||
		fail "the shell's next line was lost or cut"
	if screen | grep -q -e 'not found' -e "$password"; then
		fail "what was typed reached the screen or the shell"
	fi
	if [ "${1:-}" = part ] && screen | grep -q -e "$part"; then
		fail "what was typed of the password showed"
	fi
}

end_case() {
	tmux_end
	kill "$server_pid" 2>/dev/null || true
	wait "$server_pid" 2>/dev/null || true
	server_pid=
}

# The job's own process is the shell's child started as $1.
job_started_as() {
	for child in $(cat "/proc/$shell_pid/task/$shell_pid/children"); do
		if [ "$(tr '\0' '\n' <"/proc/$child/cmdline" | head -n 1)" = "$1" ]
		then
			echo "$child"
			return 0
		fi
	done
	return 1
}
stopped_or_asleep_after() { stopped "$1" || asleep_after "$1" "$2"; }
# This is true for the case named on the command line, or for all.
wanted() { [ -z "$only" ] || [ "$only" = "$case" ]; }

# kill -STOP from elsewhere, then fg.
case=stop_then_fg
if wanted && run_client "CLIENT alice@127.0.0.1:PORT" && type_slowly "$part"; then
	prompts=$(shows 'Your password:')
	kill -STOP "$pid"
	if until_true tmux_ready; then
		woke_then=$(woke "$pid")
		type_keys fg
		press Enter
		finish_typing "$prompts" "$woke_then"
	else
		fail "the shell did not take the terminal back"
	fi
	check_end part
fi
end_case

# The shell that wraps the client is killed: the client's group is left
# with nobody to bring it back, and must end.
case=wrapping_shell_killed
if wanted && run_client "sh -c 'CLIENT alice@127.0.0.1:PORT | cat'" &&
	type_slowly "$part"; then
	wrapper=$(job_started_as sh) || fail "no wrapping shell"
	kill -KILL "$wrapper"
	check_end part
	# musl writes perror()'s parts one by one, and the shell's report of
	# the killed job, or its prompt, may land among them, even between
	# the colon and the words: each part is looked for, in what the pane
	# was sent, where zsh cannot draw its prompt over them.
	until_true sent 'read()' "$eio" ||
		fail "the client did not say why it ended"
fi
end_case

# Control-Z, then fg with the start of the password typed at once.
case=fg_with_keys_at_once
if wanted && run_client "CLIENT alice@127.0.0.1:PORT" && type_slowly "$part"; then
	prompts=$(shows 'Your password:')
	press C-z
	if until_true tmux_ready && until_true stopped "$pid"; then
		woke_then=$(woke "$pid")
		type_keys "$(printf 'fg\r')$part"
		finish_typing "$prompts" "$woke_then"
	else
		fail "the job did not stop"
	fi
	check_end
fi
end_case

# kill -STOP, then kill -CONT in the background; the person uses the
# shell, and then brings the client back with fg.
case=stop_then_cont_in_the_background
if wanted && run_client "CLIENT alice@127.0.0.1:PORT" && type_slowly "$part"; then
	prompts=$(shows 'Your password:')
	kill -STOP "$pid"
	until_true tmux_ready || fail "the shell did not take the terminal back"
	woke_then=$(woke "$pid")
	kill -CONT "$pid"
	until_true stopped_or_asleep_after "$pid" "$woke_then" ||
		fail "the client did not settle"
	type_keys 'echo one-$((1 + 1))'
	press Enter
	until_true shows_more one-2 0 || fail "the shell's line was lost or cut"
	until_true tmux_ready || fail "the shell did not come back"
	woke_then=$(woke "$pid")
	type_keys fg
	press Enter
	finish_typing "$prompts" "$woke_then"
	check_end part
fi
end_case

# A job in the background with SIGTTOU ignored, then fg. zsh does not
# pass an ignored SIGTTOU on to the program it runs.
case=ttou_ignored_in_the_background
if ! wanted; then
	:
elif [ "$shell" = zsh ]; then
	echo "$shell, $case: zsh does not pass an ignored SIGTTOU on"
elif run_client "(trap '' TTOU; exec CLIENT alice@127.0.0.1:PORT) &" stops
then
	woke_then=$(woke "$pid")
	type_keys fg
	press Enter
	finish_typing 0 "$woke_then"
	check_end
fi
end_case

[ "$failed" -eq 0 ] || exit 1
