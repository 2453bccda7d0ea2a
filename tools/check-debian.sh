#!/bin/sh
# The packages built and tested as Debian's builders do, from this
# machine's own apt mirror (as check-fresh finds it):
#   sbuild with its unshare backend, in a clean chroot of this release
#   made by mmdebstrap, the package's tests included; sbuild's unshare
#   backend runs as a user with subordinate ids, which this makes;
#   autopkgtest on the package built, with its unshare backend, on a
#   minimal testbed of this release;
#   lintian -I --pedantic on the source and binary packages, by trixie's
#   lintian (the newest policy's), in a root of its own, and by this
#   release's (tools/lintian.sh).
# Each failure fails the check. As root only.
#   tools/check-debian.sh BUILD
# BUILD is a configured release build, whose settings the package takes.
set -eu
cd "$(dirname "$0")/.."
fail() { echo "check-debian: $*" >&2; exit 1; }
say() { echo "check-debian: $*"; }
[ "$(id -u)" -eq 0 ] || fail "needs root (a builder account, mmdebstrap)"
build=${1:?usage: tools/check-debian.sh BUILD}
# shellcheck disable=SC1091
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || fail "no VERSION_CODENAME in /etc/os-release"
# The release whose lintian knows the policy the package follows.
newest=trixie
mirror=$(tools/check-fresh.sh --mirror) || fail "no apt mirror found"
arch=$(dpkg --print-architecture)

# The builder: an account of its own, with subordinate ids for the user
# namespaces of sbuild and autopkgtest.
builder=trellmox-sbuild
id "$builder" >/dev/null 2>&1 || useradd -m -s /bin/bash "$builder"
grep -q "^$builder:" /etc/subuid || usermod --add-subuids 300000-365535 "$builder"
grep -q "^$builder:" /etc/subgid || usermod --add-subgids 300000-365535 "$builder"
home=$(getent passwd "$builder" | cut -d: -f6)
as_builder() {
	runuser -u "$builder" -- env -i HOME="$home" USER="$builder" \
		LOGNAME="$builder" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

work=$(mktemp -d /var/tmp/trellmox-debian.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
chmod 755 "$work"
# Runs a step, its output kept in $log, and says how long it took.
timed() {
	what=$1
	shift
	log=$work/step-$(date +%s%N).log
	start=$(date +%s)
	"$@" >"$log" 2>&1 || {
		tail -n 60 "$log" >&2
		fail "$what failed"
	}
	say "$what: $(($(date +%s) - start)) s"
}
# The closing lines of tools/ctest.sh in the log $1: the tests' tally
# and the skips counted by reason.
tally() {
	grep -E '^(100% tests passed|[0-9]+% tests passed|[0-9]+ (end-to-end )?tests? skipped)' "$1" |
		sed "s/^/check-debian: $2: /"
}

timed "the source package" tools/package.sh "$build" "$work/source" -S -d -us -uc
dsc=$(ls "$work"/source/trellmox_*.dsc)

timed "mmdebstrap --variant=buildd $suite" \
	mmdebstrap --variant=buildd "$suite" "$work/chroot.tar" "$mirror"
timed "mmdebstrap --variant=minbase --include=apt-utils $suite" \
	mmdebstrap --variant=minbase --include=apt-utils "$suite" \
	"$work/testbed.tar" "$mirror"
mkdir "$work/out"
chown "$builder:" "$work/out"

timed "sbuild --chroot-mode=unshare ($suite)" as_builder sh -c "cd '$work/out' &&
	DEB_BUILD_OPTIONS=parallel=$(nproc) sbuild --chroot-mode=unshare \
	--chroot='$work/chroot.tar' --dist='$suite' --arch='$arch' \
	--no-run-lintian --no-run-piuparts --no-run-autopkgtest \
	--build-dir='$work/out' '$dsc'"
# The package's own tests ran in the build, and said why any skipped.
build_log=$(ls "$work"/out/trellmox_*_"$arch".build)
grep -q "tests passed" "$build_log" || fail "sbuild ran no tests"
deb=$(ls "$work"/out/trellmox_*_"$arch".deb)
tally "$build_log" "in sbuild"

timed "autopkgtest -U, unshare ($suite)" as_builder autopkgtest -U \
	"$deb" "$dsc" -- unshare --release "$suite" --arch "$arch" \
	--tarball "$work/testbed.tar"
grep -qE '^end-to-end +PASS' "$log" || {
	tail -n 60 "$log" >&2
	fail "autopkgtest did not pass end-to-end"
}
tally "$log" "in autopkgtest"

timed "lintian of $suite" tools/lintian.sh "$dsc" "$deb"
sed 's/^/check-debian: /' "$log"
# trixie's lintian in a root of its own, the packages copied in; nothing
# suppressed.
mkdir "$work/lint"
cp "$dsc" "$deb" "$work"/source/trellmox_*.orig.tar.gz \
	"$work"/source/trellmox_*.debian.tar.* "$work/lint/"
# The hook's "$1" is the root, as mmdebstrap gives it.
# shellcheck disable=SC2016
hook='chroot "$1" sh -c "cd /tmp/lint &&
	lintian -I --pedantic *.dsc *.deb >lintian.out 2>&1; cat lintian.out
	lintian --version; ! grep -E \"^[A-Z]: \" lintian.out"'
timed "lintian of $newest" mmdebstrap --variant=apt --include=lintian \
	--customize-hook="copy-in $work/lint /tmp" --customize-hook="$hook" \
	"$newest" /dev/null "$mirror"
grep -i '^lintian v' "$log" | sed 's/^/check-debian: clean by /'
say "$(basename "$dsc") and $(basename "$deb"): built by sbuild (unshare), autopkgtest passed, lintian clean"
