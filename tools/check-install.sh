#!/bin/sh
# What a user gets: `make install` into a staging root, the manual page as
# man shows it, and the Debian package, unpacked and, as root on a
# scratch machine (CI), installed for real.
set -eu
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

make --no-print-directory install DESTDIR="$stage/root" PREFIX=/usr >/dev/null
for f in usr/bin/trellmox usr/share/man/man1/trellmox.1 \
	usr/share/bash-completion/completions/trellmox; do
	[ -f "$stage/root/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
extra=$(cd "$stage/root" && find . -type f | grep -v -e /bin/trellmox \
	-e /man1/trellmox.1 -e /completions/trellmox || true)
[ -z "$extra" ] || { echo "installed but not ours: $extra" >&2; exit 1; }
man -l "$stage/root/usr/share/man/man1/trellmox.1" 2>/dev/null |
	grep -q 'EXIT STATUS' || { echo "man -l shows no page" >&2; exit 1; }
bash -c ". $stage/root/usr/share/bash-completion/completions/trellmox &&
	complete -p trellmox" >/dev/null

make --no-print-directory package >/dev/null
deb=$(ls build/release/trellmox_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
*libc6*libmd0* | *libmd0*libc6*) ;;
*) echo "unexpected Depends: $depends" >&2; exit 1 ;;
esac
[ "$(dpkg-deb -f "$deb" Section)" = net ] || { echo "section is not net" >&2; exit 1; }
dpkg -x "$deb" "$stage/deb"
status=0
"$stage/deb/usr/bin/trellmox" -x >"$stage/usage" 2>/dev/null || status=$?
[ "$status" -eq 1 ] && grep -q '^Usage: trellmox' "$stage/usage" ||
	{ echo "the packaged binary does not run" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ] && [ "${CI:-}" = true ]; then
	dpkg -i "$deb" >/dev/null
	status=0
	trellmox -x >/dev/null 2>&1 || status=$?
	man -w trellmox >/dev/null
	dpkg -r trellmox >/dev/null
	[ "$status" -eq 1 ] || { echo "installed trellmox does not run" >&2; exit 1; }
fi
echo "install and package: $deb (Depends: $depends)"
