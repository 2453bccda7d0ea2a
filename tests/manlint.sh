#!/bin/sh
# This runs mandoc's lint of the page at every level, style included, but
# drops the one check that is about this machine rather than the page:
# whether the manuals named in SEE ALSO are installed, which mandoc
# reports as missing manuals or an outdated database. A minimal system has
# none of them. Every other message fails, and so does a mandoc that
# could not check at all.
#   manlint.sh MANDOC PAGE
set -u
mandoc=$1
page=$2
out=$("$mandoc" -T lint -W all "$page" 2>&1)
status=$?
# mandoc exits 0 when the page is clean and 1 for warnings or style
# messages, which are judged below; more means an error in the page, or
# that mandoc could not run.
if [ "$status" -gt 1 ]; then
	printf '%s\n' "$out"
	echo "manlint: mandoc failed with status $status on $page" >&2
	exit 1
fi
xr='[A-Za-z0-9._-]+'
left=$(printf '%s\n' "$out" | grep -v -E \
	-e "^mandoc: [^ ]+:[0-9]+:[0-9]+: STYLE: referenced manual not found: Xr $xr [1-9][a-z]*( \([0-9]+ times\))?\$" \
	-e "^mandoc: outdated mandoc.db lacks $xr\([1-9][a-z]*\) entry, run makewhatis [^ ]+\$" \
	-e '^$')
if [ -n "$left" ]; then
	printf '%s\n' "$left"
	echo "manlint: mandoc finds fault with $page" >&2
	exit 1
fi
echo "manlint: $page is clean at every level (installed manuals not judged)"
