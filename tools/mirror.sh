#!/bin/sh
# Prints the first deb source serving the Debian release SUITE, one-line
# or deb822, from this machine's apt sources. Its mirror serves the other
# releases, and their sources, at the same address.
#   tools/mirror.sh SUITE
set -eu
suite=$1
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
	[ -r "$f" ] || continue
	awk -v s="$suite" '$1 == "deb" { i = 2
		if ($2 ~ /^\[/) while (i <= NF && $i !~ /\]$/) i++
		if ($2 ~ /^\[/) i++
		if ($(i + 1) == s) print $i }' "$f"
done
for f in /etc/apt/sources.list.d/*.sources; do
	[ -r "$f" ] || continue
	awk -v s="$suite" 'function flush() {
			if (deb && suites ~ (" " s " ")) print uri
			deb = 0; suites = " "; uri = "" }
		BEGIN { flush() }
		/^[ \t]*$/ { flush(); next }
		/^#/ { next }
		tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
		tolower($1) == "uris:" { uri = $2 }
		tolower($1) == "suites:" { for (i = 2; i <= NF; i++) suites = suites $i " " }
		END { flush() }' "$f"
done | head -n 1
