#!/bin/sh
# make install and make uninstall. cmake --install lists the files it
# lays, but not the directories it creates for them; this keeps both, so
# that uninstall removes exactly what install laid: those files, then
# those directories, each only when nothing else has been put in it.
#   tools/install.sh install BUILD PREFIX   (DESTDIR from the environment)
#   tools/install.sh uninstall BUILD
set -eu
mode=${1:-}
build=${2:-build/release}
record=$build/installed-files.txt
fail() { echo "$mode: $*" >&2; exit 1; }

case $mode in
install)
	prefix=${3:?prefix}
	destdir=${DESTDIR:-}
	# The record keeps one path a line: a newline in one would split it,
	# and uninstall would remove what the halves name.
	nl='
'
	case $prefix$destdir in
	*"$nl"*) fail "PREFIX and DESTDIR must not hold a newline" ;;
	esac
	# The files this install will lay: first laid in a scratch root.
	scratch=$(mktemp -d)
	trap 'rm -rf "$scratch"' EXIT
	DESTDIR=$scratch cmake --install "$build" --prefix "$prefix" >/dev/null
	files=$(sed "s|^$scratch||" "$build/install_manifest.txt")
	[ -n "$files" ] || fail "cmake --install lays no file"
	# The directories missing now are the ones this install creates. Each
	# path whole, a line at a time: a prefix may hold a space.
	dirs=$(printf '%s\n' "$files" | while IFS= read -r f; do
		d=$(dirname "$destdir$f")
		while [ ! -d "$d" ]; do
			printf '%s\n' "$d"
			d=$(dirname "$d")
		done
	done | sort -u)
	DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
	{
		printf '%s\n' "$files" | while IFS= read -r f; do
			printf 'f %s%s\n' "$destdir" "$f"
		done
		[ -z "$dirs" ] || printf '%s\n' "$dirs" | sed 's/^/d /'
	} >"$record"
	;;
uninstall)
	[ -f "$record" ] || fail "no $record: nothing was installed from $build"
	while IFS= read -r line; do
		case $line in "f "*) ;; *) continue ;; esac
		path=${line#f }
		if [ -e "$path" ] || [ -L "$path" ]; then
			rm -f "$path"
			echo "removed $path"
		fi
	done <"$record"
	# Deepest first, so that a parent is empty when its turn comes.
	sed -n 's/^d //p' "$record" | awk '{ print length($0) " " $0 }' |
		sort -rn | cut -d' ' -f2- | while IFS= read -r dir; do
		if rmdir "$dir" 2>/dev/null; then
			echo "removed $dir/"
		fi
	done
	rm -f "$record"
	;;
*) echo "usage: tools/install.sh install BUILD PREFIX | uninstall BUILD" >&2; exit 2 ;;
esac
