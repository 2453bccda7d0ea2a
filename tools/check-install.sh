#!/bin/sh
# What a user gets: `make install` into a staging root, the manual page as
# man shows it, and the Debian package, checked by lintian, unpacked and,
# as root on a scratch machine (CI), installed and removed for real.
set -eu
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

command -v lintian >/dev/null 2>&1 ||
	fail "lintian is needed to judge the package: apt-get install lintian"

ours='usr/bin/trellmox
usr/share/man/man1/trellmox.1.gz
usr/share/doc/trellmox/copyright
usr/share/doc/trellmox/changelog.gz
usr/share/bash-completion/completions/trellmox
usr/share/zsh/vendor-completions/_trellmox'

make --no-print-directory install DESTDIR="$stage/root" PREFIX=/usr >/dev/null
for f in $ours; do
	[ -f "$stage/root/$f" ] || fail "not installed: $f"
done
found=$(cd "$stage/root" && find . -type f | sed 's|^\./||' | sort)
[ "$found" = "$(echo "$ours" | sort)" ] ||
	fail "installed files differ from ours: $found"
bash -c ". $stage/root/usr/share/bash-completion/completions/trellmox &&
	complete -p trellmox" >/dev/null

# Only the package built now: an older one left here is not checked.
rm -f build/release/trellmox_*.deb
make --no-print-directory package >/dev/null
deb=$(ls build/release/trellmox_*.deb)
version=$(dpkg-deb -f "$deb" Version)
host=$(sed -n 's/^TRELLMOX_DEFAULT_HOST:STRING=//p' build/release/CMakeCache.txt)
[ -n "$version" ] && [ -n "$host" ] || fail "no version or default host found"

# The page as man-db shows it: name and version in header and footer, and
# the default host this build carries.
page=$stage/root/usr/share/man/man1/trellmox.1.gz
gzip -t "$page" || fail "the manual page is not gzip data"
MANWIDTH=80 LC_ALL=C man -l "$page" 2>/dev/null >"$stage/page"
header=$(head -n 1 "$stage/page")
footer=$(tail -n 1 "$stage/page")
for line in "$header" "$footer"; do
	case $line in
	*BSD*) fail "the page names BSD: $line" ;;
	*"trellmox $version"*) ;;
	*) fail "the page does not name trellmox $version: $line" ;;
	esac
done
tr -s ' \n' '  ' <"$stage/page" | grep -qF "built-in default is \"$host\"" ||
	fail "the page does not name the built-in host $host"

# lintian: no error and no warning.
lintian "$deb" >"$stage/lintian" 2>&1 || true
if grep -E '^[EW]: ' "$stage/lintian" >&2; then
	fail "lintian finds errors or warnings in $deb"
fi

depends=$(dpkg-deb -f "$deb" Depends)
for need in libc6 libmd0 netbase; do
	case ", $depends," in
	*", $need"[\ ,]*) ;;
	*) fail "Depends lacks $need: $depends" ;;
	esac
done
[ "$(dpkg-deb -f "$deb" Section)" = net ] || fail "section is not net"
[ "$(dpkg-deb -f "$deb" Priority)" = optional ] || fail "priority is not optional"
dpkg -x "$deb" "$stage/deb"
for f in $ours; do
	[ -f "$stage/deb/$f" ] || fail "not in the package: $f"
done
status=0
"$stage/deb/usr/bin/trellmox" -x >"$stage/usage" 2>/dev/null || status=$?
[ "$status" -eq 1 ] && grep -q '^Usage: trellmox' "$stage/usage" ||
	fail "the packaged binary does not run"

if [ "$(id -u)" -eq 0 ] && [ "${CI:-}" = true ]; then
	dpkg -i "$deb" >/dev/null
	status=0
	# By path: a copy from `make install` may come first on PATH.
	/usr/bin/trellmox -x >/dev/null 2>&1 || status=$?
	for f in $ours; do
		[ -e "/$f" ] || fail "not installed by dpkg -i: /$f"
	done
	dpkg -r trellmox >/dev/null
	[ "$status" -eq 1 ] || fail "installed trellmox does not run"
	for f in $ours; do
		[ ! -e "/$f" ] || fail "left behind by dpkg -r: /$f"
	done
else
	echo "install and package: dpkg -i and -r not tried (only as root with CI=true)"
fi
echo "install and package: $deb (Depends: $depends), lintian clean"
