#!/bin/sh
# This holds the documents to the sources, so that neither drifts from
# the other.
#   docs.sh status-1 MANDOC PAGE SRC
#     The causes of status 1, listed once in SRC/status.h, must be those
#     of the manual's EXIT STATUS (PAGE as mandoc renders it), in the same
#     words and order.
#   docs.sh source-map SRC GUIDE
#     The development guide's source map must name every file of SRC, and
#     every name in backquotes on a row of SRC files must be a word of
#     those files.
set -u
fail() { echo "docs: $*" >&2; exit 1; }

# This prints one cause a line, blanks squeezed, from lines where a "- "
# at the start of a line begins a cause and any other line continues it.
causes() {
	awk '
	/^- / { if (c != "") print c; c = substr($0, 3); next }
	{ c = c " " $0 }
	END { if (c != "") print c }' |
		sed 's/[[:space:]]\{1,\}/ /g; s/^ //; s/ $//'
}

from_header() {
	sed -n '/Status 1 causes:/,/End of the status 1 causes\./p' "$1" |
		sed '1d;$d; s/^ \*[[:space:]]*//'
}

# This takes the bullets under the 1 of EXIT STATUS, without the
# overstrikes of bold and underlined text.
from_manual() {
	"$1" -T ascii "$2" | sed 's/.\x08//g' |
		sed -n '/^EXIT STATUS/,/^[A-Z]/p' |
		sed -n '/^     1 /,/^     2 /p' | sed '1d;$d; s/^[[:space:]]*//; s/^-   /- /'
}

status_1() {
	mandoc=$1 page=$2 src=$3
	work=$(mktemp -d) || fail "no temporary directory"
	trap 'rm -rf "$work"' EXIT
	from_header "$src/status.h" | causes >"$work/home"
	from_manual "$mandoc" "$page" | causes >"$work/manual"
	[ -s "$work/home" ] || fail "no causes of status 1 in $src/status.h"
	if ! diff -u "$work/home" "$work/manual"; then
		echo "docs: the manual's causes of status 1 are not those of status.h" >&2
		exit 1
	fi
	echo "docs: the manual gives the $(wc -l <"$work/home") causes of status 1 of status.h"
}

source_map() {
	src=$1 guide=$2
	rows=$(sed -n '/^## Source map/,/^## /p' "$guide" | grep '^| `src/')
	[ -n "$rows" ] || fail "no rows for src/ in the source map of $guide"
	status=0
	for f in "$src"/*.cc "$src"/*.h "$src"/*.in; do
		name=src/$(basename "$f")
		printf '%s\n' "$rows" | grep -q "\`$name\`" ||
			{ echo "docs: the source map does not name $name" >&2; status=1; }
	done
	names=0
	while IFS= read -r row; do
		cell=${row#| }
		files=$(printf '%s\n' "${cell%% |*}" | grep -o 'src/[^`]*')
		what=${cell#* | }
		paths=
		for file in $files; do
			[ -f "$src/${file#src/}" ] ||
				{ echo "docs: the source map names $file, which does not exist" >&2; status=1; }
			paths="$paths $src/${file#src/}"
		done
		# shellcheck disable=SC2016
		for word in $(printf '%s\n' "$what" | grep -o '`[a-z_][a-z0-9_]*`' | tr -d '`'); do
			names=$((names + 1))
			# shellcheck disable=SC2086
			grep -qw -- "$word" $paths 2>/dev/null ||
				{ echo "docs: the source map names \`$word\`, which is not in$paths" >&2; status=1; }
		done
	done <<EOF
$rows
EOF
	[ "$names" -gt 0 ] || fail "no names in backquotes on the source map's src/ rows"
	[ "$status" -eq 0 ] || exit 1
	echo "docs: the source map names every file of src/, and its $names names are in their files"
}

case ${1:-} in
status-1) [ $# -eq 4 ] || fail "usage: docs.sh status-1 MANDOC PAGE SRC"
	shift; status_1 "$@" ;;
source-map) [ $# -eq 3 ] || fail "usage: docs.sh source-map SRC GUIDE"
	shift; source_map "$@" ;;
*) fail "usage: docs.sh status-1|source-map ..." ;;
esac
