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
	# The files this install will lay: first laid in a scratch root.
	scratch=$(mktemp -d)
	trap 'rm -rf "$scratch"' EXIT
	DESTDIR=$scratch cmake --install "$build" --prefix "$prefix" >/dev/null
	files=$(sed "s|^$scratch||" "$build/install_manifest.txt")
	[ -n "$files" ] || fail "cmake --install lays no file"
	# The directories missing now are the ones this install creates.
	dirs=
	for f in $files; do
		d=$(dirname "$destdir$f")
		while [ ! -d "$d" ]; do
			case " $dirs " in *" $d "*) ;; *) dirs="$dirs $d" ;; esac
			d=$(dirname "$d")
		done
	done
	DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
	{
		for f in $files; do echo "f $destdir$f"; done
		for d in $dirs; do echo "d $d"; done
	} >"$record"
	;;
uninstall)
	[ -f "$record" ] || fail "no $record: nothing was installed from $build"
	while read -r kind path; do
		[ "$kind" = f ] || continue
		if [ -e "$path" ] || [ -L "$path" ]; then
			rm -f "$path"
			echo "removed $path"
		fi
	done <"$record"
	# Deepest first, so that a parent is empty when its turn comes.
	sed -n 's/^d //p' "$record" | awk '{ print length($0) " " $0 }' |
		sort -rn | cut -d' ' -f2- | while read -r dir; do
		if rmdir "$dir" 2>/dev/null; then
			echo "removed $dir/"
		fi
	done
	rm -f "$record"
	;;
*) echo "usage: tools/install.sh install BUILD PREFIX | uninstall BUILD" >&2; exit 2 ;;
esac
