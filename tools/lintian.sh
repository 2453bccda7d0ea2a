#!/bin/sh
# lintian at every level, pedantic included, on the packages given:
# nothing may be found but what the packaging overrides with its reason.
# The packaging follows the newest policy, which trixie's lintian knows;
# an older lintian, such as bookworm's, does not know that policy, and
# only the tag that says so is suppressed, here and not in the package.
#   tools/lintian.sh PACKAGE...
set -eu
fail() { echo "lintian: $*" >&2; exit 1; }
control=$(dirname "$0")/../contrib/debian/control
policy=$(sed -n 's/^Standards-Version: //p' "$control")
[ -n "$policy" ] || fail "no Standards-Version in $control"
releases=/usr/share/lintian/data/debian-policy/releases.json
[ -r "$releases" ] || fail "no $releases: which lintian is this?"
suppress=
grep -qF "\"$policy\"" "$releases" || suppress=newer-standards-version
out=$(mktemp)
trap 'rm -f "$out"' EXIT
lintian -I --pedantic ${suppress:+--suppress-tags "$suppress"} "$@" >"$out" 2>&1 || true
if grep -E '^[A-Z]: ' "$out" >&2; then
	fail "lintian $(lintian --version | sed 's/^Lintian v//') finds fault with $*"
fi
echo "lintian: $(lintian --version | sed 's/^Lintian v//') -I --pedantic${suppress:+ (policy $policy unknown to it: $suppress suppressed)}: $* clean"
