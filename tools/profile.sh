#!/bin/sh
# Where a run's instructions go, by object (the program, the loader, libc,
# libmd) and by function, from callgrind's own counts: the self cost of
# each function, summed over the places it was inlined into, so that the
# next change can be weighed before it is made.
#   tools/profile.sh [-n N] FILE.cg...  the N costliest functions (20)
#   tools/profile.sh [-n N]             make bench's four runs (the client
#                                       and the reference, on the usage path
#                                       and the exchange), from build/release
# The second form runs tools/bench.sh, which must have its binaries
# built (make bench builds them); its verdict does not stop the profile.
set -eu
top=20
if [ "${1:-}" = -n ]; then
	top=$2
	shift 2
fi
fail() { echo "profile: $*" >&2; exit 1; }

# The self cost of each function of each object; the cost line that
# follows calls= is the call's inclusive cost and is not counted. Names
# are compressed: "(id) name" defines an id, "(id)" alone uses it.
table() {
	awk -v top="$top" '
	function named(kind, text,    id) {
		if (text !~ /^\(/)
			return text
		id = kind substr(text, 1, index(text, ")"))
		if (index(text, ") ") > 0)
			names[id] = substr(text, index(text, ") ") + 2)
		return names[id]
	}
	/^ob=/ { ob = named("ob", substr($0, 4)); next }
	/^fn=/ { fn = named("fn", substr($0, 4)); next }
	/^cob=/ { named("ob", substr($0, 5)); next }
	/^cfn=/ { named("fn", substr($0, 5)); next }
	/^calls=/ { skip = 1; next }
	/^(totals|summary): / { total = $2; next }
	/^[0-9+*-]/ {
		if (skip) { skip = 0; next }
		n = split(ob, part, "/")
		obj = part[n]
		self[obj SUBSEP fn] += $2
		byobj[obj] += $2
		sum += $2
	}
	END {
		if (total == "")
			total = sum
		printf "%12s %6s  %s\n", "instructions", "share", "object"
		for (o in byobj)
			printf "%12d %5.1f%%  %s\n", byobj[o], 100 * byobj[o] / total, o | "sort -rn"
		close("sort -rn")
		printf "%12d %5.1f%%  %s\n\n", total, 100, "in all"
		printf "%12s %6s  %s\n", "instructions", "share", "function (object)"
		for (k in self) {
			split(k, kf, SUBSEP)
			printf "%12d %5.1f%%  %s (%s)\n", self[k], 100 * self[k] / total, kf[2], kf[1] | "sort -rn | head -n " top
		}
		close("sort -rn | head -n " top)
	}' "$1"
}

if [ $# -eq 0 ]; then
	cd "$(dirname "$0")/.."
	keep=$(mktemp -d)
	trap 'rm -rf "$keep"' EXIT
	tools/bench.sh --keep "$keep" build/release/trellmox \
		build/release/tests/permit_server build/release/bench_reference \
		build/release/bench_peak || true
	set -- "$keep"/c.usage.cg "$keep"/r.usage.cg "$keep"/c.exchange.cg \
		"$keep"/r.exchange.cg
fi
for f in "$@"; do
	[ -s "$f" ] || fail "no callgrind output $f"
	case $(basename "$f") in
	c.usage.cg) what="the client, usage path" ;;
	r.usage.cg) what="the reference, usage path" ;;
	c.exchange.cg) what="the client, SHA-1 exchange" ;;
	r.exchange.cg) what="the reference, SHA-1 exchange" ;;
	*) what=$f ;;
	esac
	printf '== %s\n' "$what"
	table "$f"
	echo
done
