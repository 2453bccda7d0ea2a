# shellcheck shell=sh
# Sourced by the scripts that drive an interactive shell on a tmux
# pseudo-terminal (tests/keyboard/keyboard.sh, tests/completion/complete.sh,
# tools/check-install.sh): what each needs of tmux, the server of its own
# and its end. The shell's prompt must be "ready$ ". Under ctest the
# script runs under tree_reaper, which ends the server, which leaves the
# script's session, if the script itself cannot.

# Without tmux the shell cannot be driven at all, which is a fault of the
# machine the tests are meant to run on, not a reason to skip.
tmux_needed() {
	command -v tmux >/dev/null 2>&1 || {
		echo "tmux is needed to drive the shell: apt-get install tmux" >&2
		exit 1
	}
	# tmux runs the shell on a pseudo-terminal, as script(1) does here,
	# which runs its command through SHELL, and that may be nologin.
	SHELL=/bin/sh script -qec true /dev/null >/dev/null 2>&1 </dev/null || {
		echo "no pseudo-terminal can be opened here: the shell cannot be driven"
		exit 77
	}
}

# The script's own files go to $tmp, which holds the server's socket and
# goes at the script's end with the server, after tmux_at_exit, which
# the script may define again for its own.
tmux_at_exit() { :; }
tmux_exit() {
	tmux_at_exit
	tmux_end
	# The shell may still be writing its history as tmux ends it.
	until_true rm -rf "$tmp" 2>/dev/null || rm -rf "$tmp"
}
tmp=$(mktemp -d)
sock=$tmp/tmux.sock
trap tmux_exit EXIT
trap 'exit 1' INT TERM HUP

# This waits at most 10 s for the command "$@" to succeed.
until_true() {
	tries=0
	until "$@"; do
		tries=$((tries + 1))
		[ "$tries" -lt 200 ] || return 1
		sleep 0.05
	done
}

tmux_do() { tmux -S "$sock" "$@"; }
# The pane as it shows now, and with all it scrolled off above.
tmux_screen() { tmux_do capture-pane -p -J -t t; }
tmux_scrollback() { tmux_do capture-pane -p -J -t t -S -; }
tmux_keys() { tmux_do send-keys -t t "$@"; }
tmux_pane_pid() { tmux_do display -p -t t '#{pane_pid}'; }
tmux_end() { tmux_do kill-server 2>/dev/null || true; }

# The shell is ready when the screen's last line is its prompt.
tmux_ready() {
	[ "$(tmux_screen | sed 's/[[:space:]]*$//; /^$/d' | tail -n 1)" = 'ready$' ]
}

# tmux_start COMMAND [NAME=VALUE...] starts a fresh server whose one pane
# runs COMMAND on a screen of 200 by 50 in an environment of its own, and
# waits for the shell's prompt. tmux starts the command through SHELL, or
# else the account's login shell, which may be nologin; the shell it
# starts gives its place to the command, which is the pane's process.
tmux_start() {
	command_=$1
	shift
	tmux_end
	env -i HOME="$tmp" ZDOTDIR="$tmp" TERM=xterm PATH="$PATH" SHELL=/bin/sh \
		LANG=C.UTF-8 "$@" \
		tmux -S "$sock" -f /dev/null new-session -d -s t -x 200 -y 50 \
		"exec $command_" && until_true tmux_ready
}
