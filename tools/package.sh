#!/bin/sh
# make package: the Debian source and binary packages, built the way the
# distribution builds them. The committed source (git archive of HEAD)
# is exported into OUT/trellmox-VERSION, with the orig tarball beside it;
# the packaging under contrib/debian is copied in as its debian/; the
# site's settings of the release build BUILD (its maintainer and default
# host) are written into that copy; and dpkg-buildpackage -us -uc runs
# there, with any further options given, so every package lands in OUT.
#   tools/package.sh BUILD OUT [DPKG-BUILDPACKAGE-OPTION...]
set -eu
fail() { echo "package: $*" >&2; exit 1; }
[ "$#" -ge 2 ] || fail "usage: tools/package.sh BUILD OUT [OPTION...]"
build=$1 out=$2
shift 2
packaging=contrib/debian

git rev-parse --verify -q HEAD >/dev/null 2>&1 ||
	fail "the source is exported with git archive: run it in a git clone"
git diff --quiet HEAD 2>/dev/null ||
	echo "package: uncommitted changes are not packaged: the package gets HEAD" >&2

setting() {
	sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
[ -f "$build/CMakeCache.txt" ] || fail "no $build/CMakeCache.txt: configure it first"
upstream=$(setting CMAKE_PROJECT_VERSION)
maintainer=$(setting TRELLMOX_MAINTAINER)
host=$(setting TRELLMOX_DEFAULT_HOST)
[ -n "$upstream" ] && [ -n "$maintainer" ] && [ -n "$host" ] ||
	fail "no version, maintainer or default host in $build/CMakeCache.txt"
version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
[ "${version%-*}" = "$upstream" ] ||
	fail "$packaging/changelog is at $version, the source at $upstream"

# The copyright file carries LICENSE's text, and must say what it says.
licence=$(awk 'p { sub(/^ /, ""); sub(/^\.$/, ""); print }
	/^License: Expat$/ && last == "" { p = 1 } { last = $0 }' "$packaging/copyright")
[ "$licence" = "$(sed '1,4d' LICENSE)" ] ||
	fail "the licence in $packaging/copyright is not the text of LICENSE"

tree=$out/trellmox-$upstream
rm -rf "$out"
mkdir -p "$out"
git archive --format=tar --prefix="trellmox-$upstream/" HEAD |
	gzip -9n >"$out/trellmox_$upstream.orig.tar.gz"
tar -xzf "$out/trellmox_$upstream.orig.tar.gz" -C "$out"
cp -R "$packaging" "$tree/debian"

# The site's maintainer signs the changelog and maintains the package.
sed -i "s/^Maintainer: .*/Maintainer: $maintainer/" "$tree/debian/control"
sed -i "1,/^ -- /s/^ -- .*  / -- $maintainer  /" "$tree/debian/changelog"
# The site's default host, as its release build has it.
if [ "$host" != localhost ]; then
	printf 'set(TRELLMOX_DEFAULT_HOST "%s" CACHE STRING "")\n' "$host" \
		>"$tree/debian/site.cmake"
fi

cd "$tree"
dpkg-buildpackage -us -uc "$@"
