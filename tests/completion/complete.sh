#!/bin/sh
# This drives a completion in its real shell under a tmux pseudo-terminal.
# It types each case's line, presses Tab, then a marker, and compares the
# line the shell shows. Hosts come from a file of the test's own, so that
# the machine's own hosts cannot change the answer.
#   complete.sh bash|zsh COMPLETION-FILE [bash-completion script]
set -eu
shell=$1
completion=$2
framework=${3:-}
marker='#'

command -v "$shell" >/dev/null 2>&1 || {
	echo "$shell is not installed: its completion is not tested"
	exit 77
}
[ -r "$completion" ] || { echo "no completion file: $completion" >&2; exit 1; }
# shellcheck source=tests/tmux_shell.sh
. "$(dirname "$0")/../tmux_shell.sh"
tmux_needed

printf '127.0.0.1 gate\n127.0.0.1 vault\n127.0.0.1 mirror\n' >"$tmp/hosts"

case $shell in
bash)
	{
		[ -z "$framework" ] || echo ". '$framework'"
		echo ". '$completion'"
		echo "PS1='ready\$ '"
	} >"$tmp/bashrc"
	start="bash --noprofile --rcfile $tmp/bashrc -i"
	;;
zsh)
	mkdir "$tmp/functions"
	cp "$completion" "$tmp/functions/_trellmox"
	cat >"$tmp/.zshrc" <<-EOF
		fpath=($tmp/functions \$fpath)
		autoload -Uz compinit && compinit -u -d $tmp/zcompdump
		zstyle ':completion:*' hosts gate vault mirror
		PS1='ready\$ '
	EOF
	start="zsh -i"
	;;
*) echo "unknown shell: $shell" >&2; exit 1 ;;
esac

# This prints the last line that shows the prompt, without trailing
# blanks.
prompt_line() {
	tmux_screen | grep '^ready\$' | tail -n 1 |
		sed 's/[[:space:]]*$//'
}

# This tells whether the prompt line matches the case pattern $1.
prompt_matches() {
	# shellcheck disable=SC2254 # the case's pattern, meant as one
	case $(prompt_line) in
	$1) return 0 ;;
	esac
	return 1
}
# This waits at most 10 s for the prompt line to match the pattern $1.
wait_for() { until_true prompt_matches "$1"; }

tmux_start "$start" HOSTFILE="$tmp/hosts" || {
	echo "$shell never showed its prompt:" >&2
	tmux_screen >&2
	exit 1
}

failed=0
# This empties the line being edited and waits until the shell shows it
# empty.
clear_line() {
	tmux_keys C-u
	wait_for 'ready$' && return 0
	echo "FAIL: the line never came back empty: '$(prompt_line)'" >&2
	failed=$((failed + 1))
	return 1
}

check() {
	typed=$1
	want="ready\$ $2$marker"
	# The previous case's line ends in the marker too, so until the shell
	# has cleared it, a wait for the marker would find that line.
	clear_line || return 0
	tmux_keys -l "$typed"
	tmux_keys Tab
	tmux_keys -l "$marker"
	if ! wait_for "*$marker" || [ "$(prompt_line)" != "$want" ]; then
		echo "FAIL: '$typed<Tab>' shows '$(prompt_line)', not '$want'" >&2
		failed=$((failed + 1))
	fi
}

# typed before Tab                   expected line after Tab
check 'trellmox alice@v'             'trellmox alice@vault '
check 'trellmox -d bob@mi'           'trellmox -d bob@mirror '
check 'trellmox ga'                  'trellmox gate '
check 'trellmox gate v'              'trellmox gate v'
check 'trellmox -l root gate v'      'trellmox -l root gate v'
check 'trellmox gate -'              'trellmox gate -'
check 'trellmox alice@gate:2'        'trellmox alice@gate:2'
check 'trellmox -i va'               'trellmox -i vault '
check 'trellmox -h mi'               'trellmox -h mirror '
check 'trellmox -l roo'              'trellmox -l root '
check 'trellmox -1u roo'             'trellmox -1u root '
check 'trellmox -p 20'               'trellmox -p 20'
check 'trellmox -l root v'           'trellmox -l root vault '
# A quoted or escaped option argument is one word, as the shell reads it.
check "trellmox -l 'a b' v"          "trellmox -l 'a b' vault "
check 'trellmox -l "a b" v'          'trellmox -l "a b" vault '
check 'trellmox -l a\ b v'           'trellmox -l a\ b vault '
check "trellmox -l 'a b' -i va"      "trellmox -l 'a b' -i vault "
check "trellmox -l 'a b' gate v"     "trellmox -l 'a b' gate v"

# This tells whether the list $1 holds the word $2 as a whole word.
lists() {
	printf '%s\n' "$1" | grep -q -- "\(^\|[[:space:]]\)$2\([[:space:]]\|\$\)"
}

# This tells whether the screen, its first line left out, lists every
# word given.
lists_all_now() {
	list_=$(tmux_screen | sed 1d)
	for word_; do
		lists "$list_" "$word_" || return 1
	done
}

# After Tab twice on a fresh screen, the list the shell shows must hold
# each wanted word and none of the unwanted ones, the same in every
# shell.
check_list() {
	typed=$1
	clear_line || return 0
	tmux_keys C-l
	tmux_do clear-history -t t
	tmux_keys -l "$typed"
	# Both keys go at once, since the shell reads the second only after it
	# has done with the first, so nothing needs to wait in between.
	tmux_keys Tab Tab
	# The list is whole once it holds every wanted word, since the screen
	# it replaces holds none of them.
	# shellcheck disable=SC2086 # the words, one argument each
	until_true lists_all_now $2 || true
	list=$(tmux_screen | sed 1d)
	for word in $2; do
		lists "$list" "$word" || {
			echo "FAIL: '$typed<Tab><Tab>' lists no '$word':" >&2
			printf '%s\n' "$list" >&2
			failed=$((failed + 1))
		}
	done
	for word in $3; do
		! lists "$list" "$word" || {
			echo "FAIL: '$typed<Tab><Tab>' lists '$word':" >&2
			printf '%s\n' "$list" >&2
			failed=$((failed + 1))
		}
	done
	# The line is left to the next case's clear_line, whose key the shell
	# reads after this list. An interrupt here would not wait its turn:
	# bash can read the next key before it handles the signal, show an
	# empty line, and only then drop the line the next case types.
}

#          typed before Tab Tab   listed                            not listed
check_list 'trellmox root@'       'root@gate root@mirror root@vault' '@gate gate'
check_list 'trellmox -'           '-1 -d -i -l'                     '-h -p -u'

[ "$failed" -eq 0 ] || { echo "$failed completion cases failed ($shell)" >&2; exit 1; }
echo "$shell completion: all cases pass${framework:+ (with $framework)}"
