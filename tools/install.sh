#!/bin/sh
# make install and make uninstall. cmake --install lists the files it
# lays, but not the directories it creates for them, and keeps that list
# in the build tree, which make clean removes. The record kept here lives
# under the prefix itself: the files laid and the directories created,
# one path a line, DESTDIR included (it may be one of them). So
# uninstall needs only the PREFIX and DESTDIR of the install, and
# removes exactly those files, the record, then those directories, each
# only when nothing else has been put in it. A repeated install keeps
# what the earlier one recorded: the directories were created then.
#   tools/install.sh install BUILD PREFIX   (DESTDIR from the environment)
#   tools/install.sh uninstall PREFIX       (DESTDIR from the environment)
set -eu
mode=${1:-}
fail() { echo "$mode: $*" >&2; exit 1; }

# The nearest directory that exists at or above $1.
existing() {
	d=$1
	while [ ! -d "$d" ]; do
		d=$(dirname "$d")
	done
	printf '%s\n' "$d"
}

# Each path on stdin under DESTDIR.
rooted() {
	while IFS= read -r p; do
		printf '%s%s\n' "$destdir" "$p"
	done
}

# The directory of each path on stdin.
parents() {
	while IFS= read -r p; do
		dirname "$p"
	done
}

# Each directory on stdin can be written into, or created: the nearest
# one that exists is writable. Said in one line, before anything changes.
writable() {
	while IFS= read -r d; do
		d=$(existing "$d")
		[ -w "$d" ] || fail "cannot write to $d: run make $mode as root, or" \
			"give a place of your own with PREFIX= (such as PREFIX=\$HOME/.local)" \
			"or DESTDIR="
	done
}

case $mode in
install | uninstall) ;;
*)
	echo "usage: tools/install.sh install BUILD PREFIX | uninstall PREFIX" >&2
	exit 2
	;;
esac
if [ "$mode" = install ]; then
	build=${2:?build}
	prefix=${3:?prefix}
else
	prefix=${2:?prefix}
fi
destdir=${DESTDIR:-}
# One path a line: a newline in one would split it, and uninstall would
# remove what the halves name.
nl='
'
case $prefix$destdir in
*"$nl"*) fail "PREFIX and DESTDIR must not hold a newline" ;;
esac
record=$prefix/share/doc/trellmox/installed-files

if [ "$mode" = install ]; then
	printf '%s\n' "$prefix" | rooted | writable
	# The files this install will lay: first laid in a scratch root.
	scratch=$(mktemp -d)
	trap 'rm -rf "$scratch"' EXIT
	DESTDIR=$scratch cmake --install "$build" --prefix "$prefix" >/dev/null
	files=$(sed "s|^$scratch||" "$build/install_manifest.txt")
	[ -n "$files" ] || fail "cmake --install lays no file"
	printf '%s\n%s\n' "$files" "$record" | rooted | parents | writable
	# The directories missing now are the ones this install creates. Each
	# path whole, a line at a time: a prefix may hold a space.
	dirs=$(printf '%s\n%s\n' "$files" "$record" | rooted | parents |
		while IFS= read -r d; do
			while [ ! -d "$d" ]; do
				printf '%s\n' "$d"
				d=$(dirname "$d")
			done
		done)
	old=
	[ ! -f "$destdir$record" ] || old=$(cat "$destdir$record")
	DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
	{
		printf '%s\n' "$files" | rooted | sed 's/^/f /'
		[ -z "$dirs" ] || printf '%s\n' "$dirs" | sed 's/^/d /'
		[ -z "$old" ] || printf '%s\n' "$old"
	} | sort -u >"$scratch/record"
	mkdir -p "$(dirname "$destdir$record")"
	cp "$scratch/record" "$destdir$record"
	exit 0
fi

[ -f "$destdir$record" ] ||
	fail "no $destdir$record: nothing was installed with PREFIX=$prefix${destdir:+ DESTDIR=$destdir}"
{ sed -n 's/^f //p' "$destdir$record"; echo "$destdir$record"; } | parents |
	writable
sed -n 's/^f //p' "$destdir$record" | while IFS= read -r path; do
	if [ -e "$path" ] || [ -L "$path" ]; then
		rm -f "$path"
		echo "removed $path"
	fi
done
dirs=$(sed -n 's/^d //p' "$destdir$record")
rm -f "$destdir$record"
echo "removed $destdir$record"
# Deepest first, so that a parent is empty when its turn comes: in
# reverse order, each directory comes before its own parent.
[ -z "$dirs" ] || printf '%s\n' "$dirs" | sort -r | while IFS= read -r dir; do
	if rmdir "$dir" 2>/dev/null; then
		echo "removed $dir/"
	fi
done
