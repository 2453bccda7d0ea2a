#!/bin/sh
# What a user gets: `make install` into a staging root under /usr and
# under /usr/local, each undone by `make uninstall`, the manual page as
# man shows it, and the Debian package, built with the distribution's
# flags, hardened, checked by lintian, unpacked and, as root on a scratch
# machine (CI), installed and removed for real.
set -eu
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

ours='usr/bin/trellmox
usr/share/man/man1/trellmox.1.gz
usr/share/doc/trellmox/copyright
usr/share/doc/trellmox/changelog.gz
usr/share/bash-completion/completions/trellmox
usr/share/zsh/vendor-completions/_trellmox'
# Under any other prefix zsh reads site-functions.
ours_local=$(echo "$ours" | sed 's|^usr/|usr/local/|;
	s|zsh/vendor-completions|zsh/site-functions|')

# Installs under PREFIX into the root $2 and checks the files laid; then
# make uninstall must leave the root as it was, directories included.
install_and_uninstall() {
	prefix=$1 root=$2 files=$3
	before=$(find "$root" 2>/dev/null | sort)
	make --no-print-directory install DESTDIR="$root" PREFIX="$prefix" >/dev/null
	for f in $files; do
		[ -f "$root/$f" ] || fail "not installed under $prefix: $f"
	done
	found=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
	[ "$found" = "$(echo "$files" | sort)" ] ||
		fail "installed under $prefix, files differ from ours: $found"
	# zsh's own search path, without any start-up file, holds the
	# directory the completion went to.
	zsh_dir=$(dirname "/$(echo "$files" | grep /zsh/)")
	zsh -f -c 'print -l $fpath' | grep -qxF "$zsh_dir" ||
		fail "zsh does not search $zsh_dir"
	zsh -f -c "fpath=($root$zsh_dir) && autoload -Uz _trellmox &&
		whence -w _trellmox" | grep -q ': function$' ||
		fail "zsh cannot load _trellmox from $zsh_dir"
	bash -c ". $root/$(echo "$files" | grep /bash-completion/) &&
		complete -p trellmox" >/dev/null ||
		fail "bash cannot load the completion installed under $prefix"
	make --no-print-directory uninstall >/dev/null
	after=$(find "$root" 2>/dev/null | sort)
	[ "$after" = "$before" ] ||
		fail "make uninstall leaves under $prefix: $(echo "$after" | grep -vxF "$before")"
}
install_and_uninstall /usr "$stage/root" "$ours"
# A root that has the usual directories already: they stay.
mkdir -p "$stage/local/usr/local/share/man/man1" "$stage/local/usr/local/bin"
install_and_uninstall /usr/local "$stage/local" "$ours_local"
# A prefix holding a space is laid and removed whole: the file or the
# directory its first word names, beside it, is not ours and stays.
spaced() {
	prefix=$1 root=$2
	before=$(find "$root" | sort)
	theirs=$(cd "$root" && find . -type f | sed 's|^\./||')
	make --no-print-directory install DESTDIR="$root" PREFIX="$prefix" >/dev/null
	want=$( { echo "$ours_local" | sed "s|^usr/local/|${prefix#/}/|"
		echo "$theirs"; } | sort)
	found=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
	[ "$found" = "$want" ] ||
		fail "installed under \"$prefix\", files differ from ours: $found"
	make --no-print-directory uninstall >/dev/null
	after=$(find "$root" | sort)
	[ "$after" = "$before" ] ||
		fail "make uninstall under \"$prefix\" leaves the root changed: $after"
}
mkdir -p "$stage/spaced/opt" "$stage/spaced/r2"
echo theirs >"$stage/spaced/opt/notes"
echo theirs >"$stage/spaced/r2/kept"
spaced "/opt/notes x" "$stage/spaced"
spaced "/r2 sp/pre fix" "$stage/spaced"
before=$(find "$stage/spaced" | sort)
nl='
'
status=0
# make cannot pass one on; the script is asked straight.
DESTDIR="$stage/spaced" tools/install.sh install build/release \
	"/opt/notes${nl}x" >/dev/null 2>"$stage/refused" || status=$?
[ "$status" -ne 0 ] && grep -q 'must not hold a newline' "$stage/refused" ||
	fail "install takes a PREFIX holding a newline"
[ "$(find "$stage/spaced" | sort)" = "$before" ] ||
	fail "a refused install lays files"
status=0
make --no-print-directory uninstall >/dev/null 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "make uninstall with nothing installed succeeds"
make --no-print-directory install DESTDIR="$stage/root" PREFIX=/usr >/dev/null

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

# The package was built with the distribution's flags: the preprocessor's
# fortification (CPPFLAGS) and dpkg's -O2 rather than the build type's -O3.
cmd=$(grep '"command": .* -o CMakeFiles/trellmox.dir/src/trellmox.cc.o ' \
	build/release/compile_commands.json)
case $cmd in
*-D_FORTIFY_SOURCE=2*) ;;
*) fail "the package build lost CPPFLAGS: $cmd" ;;
esac
[ "$(echo "$cmd" | grep -o -- ' -O[^ ]*' | tail -n 1)" = " -O2" ] ||
	fail "the package build does not keep dpkg-buildflags' -O2: $cmd"

# lintian at every level, pedantic included: nothing but what the package
# overrides with its reason.
lintian -I --pedantic "$deb" >"$stage/lintian" 2>&1 || true
if grep -E '^[A-Z]: ' "$stage/lintian" >&2; then
	fail "lintian -I --pedantic finds fault with $deb"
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
[ "$("$stage/deb/usr/bin/trellmox" --version)" = "trellmox $version" ] ||
	fail "the packaged binary does not say it is trellmox $version"
! readelf -S "$stage/deb/usr/bin/trellmox" | grep -qF ' .comment ' ||
	fail "the packaged binary keeps its .comment section"
grep -q '^# ' "$stage/deb/usr/share/lintian/overrides/trellmox" ||
	fail "the lintian overrides say not why"
# Control-flow protection is left out of the verdict: the C library's
# start files on Debian 12 carry no IBT/SHSTK note, so no binary linked
# there has it whatever its own objects were built with.
hardening-check --nocfprotection "$stage/deb/usr/bin/trellmox" >"$stage/hardening" ||
	{ cat "$stage/hardening" >&2; fail "hardening-check fails the packaged binary"; }
for feature in 'Position Independent Executable' 'Stack protected' \
	'Fortify Source functions' 'Read-only relocations' 'Immediate binding'; do
	grep -q "^ $feature: yes" "$stage/hardening" ||
		{ cat "$stage/hardening" >&2; fail "packaged binary: $feature is not yes"; }
done

# Without the distribution's flags the release build hardens itself.
make --no-print-directory release >/dev/null
hardening-check --nocfprotection build/release/trellmox >"$stage/hardening-default" ||
	{ cat "$stage/hardening-default" >&2; fail "hardening-check fails the default release build"; }

# Each language and the link by the flags that reach them: flags for C,
# or for the linker alone, leave the C++ sources optimised and hardened;
# an -O of the C++ flags is the only one they get.
#   ENV: the builder's flags, want: the last -O, harden: yes or no
for case in ':-O3:yes' 'CFLAGS=-O1:-O3:yes' 'LDFLAGS=-L/opt/lib:-O3:yes' \
	'CXXFLAGS=-O1:-O1:no'; do
	env=${case%%:*} want=${case#*:}
	harden=${want#*:} want=${want%%:*}
	dir=$stage/flags-${env%%=*}
	env -u CPPFLAGS -u CFLAGS -u CXXFLAGS -u LDFLAGS $env \
		cmake --preset release -B "$dir" >/dev/null
	cmake --build "$dir" --target trellmox >/dev/null
	cmds=$(grep '"command": .* -o CMakeFiles/[a-z]*\.dir/src/[a-z]*\.cc\.o ' \
		"$dir/compile_commands.json")
	[ "$(echo "$cmds" | wc -l)" -eq 3 ] ||
		fail "${env:-no flags}: not the three sources of the program: $cmds"
	echo "$cmds" | while IFS= read -r cmd; do
		last=$(echo "$cmd" | grep -o -- ' -O[^ ]*' | tail -n 1)
		[ "$last" = " $want" ] ||
			fail "${env:-no flags}: compiled with$last, not $want: $cmd"
		[ "$want" = -O3 ] || ! echo "$cmd" | grep -q -- ' -O3 ' ||
			fail "${env:-no flags}: -O3 is still given: $cmd"
		[ "$harden" = no ] || {
			echo "$cmd" | grep -q -- ' -D_FORTIFY_SOURCE=2 ' &&
			echo "$cmd" | grep -q -- ' -fstack-protector-strong '
		} || fail "${env:-no flags}: compiled without hardening: $cmd"
	done
	[ "$harden" = no ] ||
		hardening-check --nocfprotection "$dir/trellmox" >"$stage/hardening-flags" ||
		{ cat "$stage/hardening-flags" >&2; fail "${env:-no flags}: hardening-check fails"; }
done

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
echo "install and package: $deb (Depends: $depends), lintian -I --pedantic clean"
echo "install and uninstall: under /usr and /usr/local, zsh completion where zsh looks"
sed -n 's/^ //p' "$stage/hardening" | sed 's/^/hardening of the package: /'

