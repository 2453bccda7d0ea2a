#!/bin/sh
# This holds tree_reaper to its word: however a script's run ends, no
# process the script started outlives it, a tmux server and the shell in
# its pane included, and a job there that ignores the hangup, the status
# is the script's, and where the script could still clean up, it did.
#   tree_reaper.sh TREE-REAPER
set -u
reaper=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/tmux_shell.sh
. "$here/tmux_shell.sh"
tmux_needed

# The script under test starts a server of its own with the shared
# start-up, and in its pane a job that ignores the hangup and the
# request to end that come when the server goes; it tells its pid, the
# server's, the pane's, the job's and its directory, and then either
# waits to be ended or exits with the status given, or ends by a signal
# of its own, leaving the server and its directory behind.
cat >"$tmp/script" <<'EOF'
. "$1/tmux_shell.sh"
tmux_start "sh -i" PS1='ready$ ' || exit 1
tmux_keys -l "(trap '' HUP TERM; exec tail -f /dev/null) </dev/null >/dev/null 2>&1 & echo \$! >$tmp/job"
tmux_keys Enter
job_told() { [ -s "$tmp/job" ]; }
until_true job_told || exit 1
echo "$$ $(tmux_do display -p '#{pid}') $(tmux_pane_pid) $(cat "$tmp/job") $tmp" >"$2.new"
mv "$2.new" "$2"
if [ "$3" = waits ]; then
	tmux_do wait-for never &
	wait $!
fi
trap - EXIT
if [ "$3" = signalled ]; then
	trap - TERM
	kill -TERM $$
fi
exit "$3"
EOF

failed=0
fail() { echo "FAIL: $how: $1" >&2; failed=$((failed + 1)); }
told() { [ -s "$tmp/told" ]; }
# An ended process waits as a zombie until its parent reaps it; one
# whose new parent is an init that never reaps, as in a package
# builder's namespace, stays so. It runs nothing, so it counts as gone.
gone() {
	for pid; do
		[ -d "/proc/$pid" ] || continue
		state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1)
		[ -z "$state" ] || [ "$state" = Z ] || return 1
	done
}

#    how the run ends   the script  status  cleaned up
while read -r how script want cleaned; do
	rm -f "$tmp/told"
	"$reaper" sh "$tmp/script" "$here" "$tmp/told" "$script" &
	runner=$!
	if ! until_true told; then
		fail "the script never told its processes"
		kill -KILL "$runner" 2>/dev/null
		wait "$runner"
		continue
	fi
	read -r script_pid server pane job dir <"$tmp/told"
	keeper=$(cat "/proc/$runner/task/$runner/children" 2>/dev/null)
	case $how in
	term-the-runner) kill -TERM "$runner" ;;
	kill-the-runner) kill -KILL "$runner" ;;
	kill-the-script) kill -KILL "$script_pid" ;;
	esac
	status=0
	wait "$runner" || status=$?
	[ "$status" -eq "$want" ] || fail "status $status, not $want"
	# shellcheck disable=SC2086 # the keeper, when the runner had one
	if ! until_true gone "$server" "$pane" "$job" $keeper; then
		fail "left behind: $(echo "$server" "$pane" "$job" $keeper |
			tr ' ' '\n' | xargs -I{} ps -o pid=,args= -p {})"
		kill -KILL "$server" "$pane" "$job" $keeper 2>/dev/null
	fi
	if [ "$cleaned" = yes ] && [ -d "$dir" ]; then
		fail "the script could not clean up"
	fi
	rm -rf "$dir"
done <<-EOF
	term-the-runner    waits      143  yes
	kill-the-runner    waits      137  yes
	kill-the-script    waits      137  no
	script-exits       3          3    no
	script-signalled   signalled  143  no
EOF
[ "$failed" -eq 0 ] || exit 1
echo "tree_reaper: the script's tmux server and its pane's shell end with the run, however it ends"
