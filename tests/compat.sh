#!/bin/sh
# With every fallback forced, the client must reach none of the calls
# they replace, and must reach what each fallback is made of: a call site
# without compat.h would keep the system's call, and its fallback would
# go untested.
#   compat.sh NM BINARY
set -u
nm=$1 binary=$2
imports=$("$nm" -D --undefined-only "$binary" | awk '{ sub(/@.*/, "", $2); print $2 }') ||
	{ echo "compat: cannot read the imports of $binary" >&2; exit 1; }
status=0
for call in ppoll explicit_bzero; do
	if printf '%s\n' "$imports" | grep -qx "$call"; then
		echo "compat: $binary calls $call, whose fallback is forced" >&2
		status=1
	fi
done
for call in pselect sigtimedwait; do
	if ! printf '%s\n' "$imports" | grep -qx "$call"; then
		echo "compat: $binary does not call $call, which its fallback needs" >&2
		status=1
	fi
done
exit "$status"
