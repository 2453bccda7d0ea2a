#!/bin/sh
# What a user gets: `make install` into a staging root under /usr and
# under /usr/local, each undone by `make uninstall` (also after make clean
# and after a repeated install), a normal user's install refused in one
# line, the completions found where the README says, the manual page as
# man shows it, and the Debian packages that make package builds with
# dpkg-buildpackage: the distribution's flags, hardened, the source and
# binary packages checked by lintian, the binary unpacked and, as root on
# a scratch machine (CI), installed with apt-get as the README says and
# removed for real.
set -eu
# shellcheck source=tests/tmux_shell.sh
. tests/tmux_shell.sh
stage=$(mktemp -d)
locked=$(mktemp -d)
tmux_at_exit() { chmod -R u+w "$locked"; rm -rf "$stage" "$locked"; }
fail() { echo "check-install: $*" >&2; exit 1; }

ours='usr/bin/trellmox
usr/share/man/man1/trellmox.1.gz
usr/share/bash-completion/completions/trellmox
usr/share/zsh/vendor-completions/_trellmox'
# What dh adds in the package: the README (for its usage and completion
# notes), the copyright, the changelog and the lintian overrides.
packaged="$ours
usr/share/doc/trellmox/README.md.gz
usr/share/doc/trellmox/copyright
usr/share/doc/trellmox/changelog.Debian.gz
usr/share/lintian/overrides/trellmox"
# Under any other prefix zsh reads site-functions.
ours_local=$(echo "$ours" | sed 's|^usr/|usr/local/|;
	s|zsh/vendor-completions|zsh/site-functions|')
# make install also lays its record, which make uninstall reads; the
# package has none.
record=share/doc/trellmox/installed-files
laid="$ours
usr/$record"
laid_local="$ours_local
usr/local/$record"
top=$(pwd)

# Installs under PREFIX into the root $2 and checks the files laid; then
# make uninstall must leave the root as it was, directories included.
# With "again", installs twice and uninstalls as make uninstall does after
# make clean: from where no build tree is.
install_and_uninstall() {
	prefix=$1 root=$2 files=$3 how=${4:-once}
	before=$(find "$root" 2>/dev/null | sort)
	make --no-print-directory install DESTDIR="$root" PREFIX="$prefix" >/dev/null
	[ "$how" = once ] ||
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
	if [ "$how" = once ]; then
		make --no-print-directory uninstall DESTDIR="$root" PREFIX="$prefix" >/dev/null
	else
		mkdir "$stage/no-build"
		(cd "$stage/no-build" && DESTDIR="$root" "$top/tools/install.sh" \
			uninstall "$prefix") >/dev/null
		rmdir "$stage/no-build"
	fi
	after=$(find "$root" 2>/dev/null | sort)
	[ "$after" = "$before" ] ||
		fail "make uninstall leaves under $prefix: $(echo "$after" | grep -vxF "$before")"
}
install_and_uninstall /usr "$stage/root" "$laid"
# A root that has the usual directories already: they stay, also when the
# install is repeated and the build tree is gone.
mkdir -p "$stage/local/usr/local/share/man/man1" "$stage/local/usr/local/bin"
install_and_uninstall /usr/local "$stage/local" "$laid_local" again

# A directory the install created that holds a file of someone else's
# by the time of uninstall stays, with that file, and uninstall says
# nothing of it; it reports, one line each, what it removed.
shared=$stage/shared
make --no-print-directory install DESTDIR="$shared" PREFIX=/usr/local >/dev/null
echo theirs >"$shared/usr/local/share/zsh/site-functions/_theirs"
laid_there=$(find "$shared" | sort)
make --no-print-directory uninstall DESTDIR="$shared" PREFIX=/usr/local \
	>"$stage/removed" 2>"$stage/removed.err"
[ ! -s "$stage/removed.err" ] ||
	fail "make uninstall says of a directory it keeps: $(cat "$stage/removed.err")"
[ "$(cd "$stage" && find shared | sort)" = "shared
shared/usr
shared/usr/local
shared/usr/local/share
shared/usr/local/share/zsh
shared/usr/local/share/zsh/site-functions
shared/usr/local/share/zsh/site-functions/_theirs" ] ||
	fail "make uninstall does not keep the directories of another's file: $(find "$shared")"
gone=$(printf '%s\n' "$laid_there" | grep -vxF "$(find "$shared")")
[ "$(sed 's|/$||' "$stage/removed" | sort)" = "$(printf '%s\n' "$gone" | sed 's/^/removed /')" ] ||
	fail "make uninstall does not report what it removed, one line each: $(cat "$stage/removed")"

# A prefix in the user's home: bash-completion finds the completion by
# itself, zsh once the README's fpath line is in .zshrc.
home=$stage/home
mkdir "$home"
make --no-print-directory install PREFIX="$home/.local" >/dev/null
env -i HOME="$home" PATH=/usr/bin:/bin bash -c \
	'. /usr/share/bash-completion/bash_completion &&
	__load_completion trellmox && complete -p trellmox' >/dev/null ||
	fail "bash-completion does not find the completion under ~/.local"
fpath_line=$(sed -n 's/^    \(fpath=(~\/.local\/.*\)$/\1/p' README.md)
[ -n "$fpath_line" ] || fail "the README shows no fpath line for ~/.local"
env -i HOME="$home" PATH=/usr/bin:/bin zsh -f -c "$fpath_line
	autoload -Uz compinit && compinit -u -d $stage/zcompdump &&
	[[ \$_comps[trellmox] == _trellmox ]]" ||
	fail "zsh does not complete trellmox after the README's: $fpath_line"
make --no-print-directory uninstall PREFIX="$home/.local" >/dev/null
[ -z "$(find "$home" -mindepth 1)" ] ||
	fail "make uninstall leaves in the home: $(find "$home" -mindepth 1)"

# A user who cannot write the prefix is stopped in one line that names
# the directory and the ways on, before anything is laid; and cannot
# uninstall what root laid there, which stays whole. Root tries it as
# nobody; a normal user, on a directory made read-only.
# Its own directory, open to nobody's look.
chmod 755 "$locked"
mkdir -p "$locked/root/usr/local"
make --no-print-directory install DESTDIR="$locked/root" PREFIX=/usr/local >/dev/null
cp tools/install.sh "$locked/install.sh"
if [ "$(id -u)" -eq 0 ]; then
	as_user='setpriv --reuid=nobody --regid=nogroup --clear-groups'
else
	as_user=
	chmod -R a-w "$locked/root"
fi
mkdir -p "$locked/fresh/usr/local"
[ "$(id -u)" -eq 0 ] || chmod a-w "$locked/fresh/usr/local"
laid_before=$(find "$locked" | sort)
#    DESTDIR mode      the directory named  the script's other arguments
while read -r dest mode named args; do
	status=0
	# shellcheck disable=SC2086 # the row's arguments, one word each
	(cd "$locked" && DESTDIR="$locked/$dest" $as_user sh ./install.sh \
		$mode $args) >"$stage/user.out" 2>"$stage/user.err" || status=$?
	want="$mode: cannot write to $locked/$named: run make $mode as root, or give a place of your own with PREFIX= (such as PREFIX=\$HOME/.local) or DESTDIR="
	[ "$status" -ne 0 ] && [ "$(cat "$stage/user.err")" = "$want" ] &&
		[ ! -s "$stage/user.out" ] ||
		fail "make $mode by a user who cannot write $locked/$named: status $status, $(cat "$stage/user.out" "$stage/user.err")"
	[ "$(find "$locked" | sort)" = "$laid_before" ] ||
		fail "make $mode refused to a user changes the tree"
done <<-EOF
	fresh   install   fresh/usr/local      build/release /usr/local
	root    uninstall root/usr/local/bin   /usr/local
EOF
# A prefix holding a space is laid and removed whole: the file or the
# directory its first word names, beside it, is not ours and stays.
spaced() {
	prefix=$1 root=$2
	before=$(find "$root" | sort)
	theirs=$(cd "$root" && find . -type f | sed 's|^\./||')
	make --no-print-directory install DESTDIR="$root" PREFIX="$prefix" >/dev/null
	want=$( { echo "$laid_local" | sed "s|^usr/local/|${prefix#/}/|"
		echo "$theirs"; } | sort)
	found=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
	[ "$found" = "$want" ] ||
		fail "installed under \"$prefix\", files differ from ours: $found"
	make --no-print-directory uninstall DESTDIR="$root" PREFIX="$prefix" >/dev/null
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
make --no-print-directory uninstall DESTDIR="$stage/spaced" PREFIX=/opt \
	>/dev/null 2>"$stage/refused" || status=$?
[ "$status" -ne 0 ] && [ "$(head -n 1 "$stage/refused")" = "uninstall: no $stage/spaced/opt/share/doc/trellmox/installed-files: nothing was installed with PREFIX=/opt DESTDIR=$stage/spaced" ] ||
	fail "make uninstall with nothing installed succeeds, or says not why: $(cat "$stage/refused")"
[ "$(find "$stage/spaced" | sort)" = "$before" ] ||
	fail "a refused uninstall changes the root"
make --no-print-directory install DESTDIR="$stage/root" PREFIX=/usr >/dev/null

# Only the packages built now: make package empties build/package first.
make --no-print-directory package >"$stage/package.log" 2>&1 ||
	{ tail -n 40 "$stage/package.log" >&2; fail "make package fails"; }
deb=$(ls build/package/trellmox_*_amd64.deb)
dsc=$(ls build/package/trellmox_*.dsc)
[ -f "$(ls build/package/trellmox_*.orig.tar.gz)" ] ||
	fail "no orig tarball beside the source package"
version=$(dpkg-deb -f "$deb" Version)
version=${version%-*}
# The README installs the package by its name.
readme_deb=$(sed -n 's|^    apt-get install \./\(build/package/[^ ]*\.deb\) .*|\1|p' README.md)
[ "$readme_deb" = "$deb" ] ||
	fail "the README installs ${readme_deb:-no package}, make package built $deb"
host=$(sed -n 's/^TRELLMOX_DEFAULT_HOST:STRING=//p' build/release/CMakeCache.txt)
[ -n "$version" ] && [ -n "$host" ] || fail "no version or default host found"

# A site's own default host and maintainer, set in its release build,
# are the package's: its manual and its control file say them. Built
# without the tests, from a build tree of its own.
site=$stage/site
cmake --preset release -B "$site/build" -DTRELLMOX_DEFAULT_HOST=permit.example.org \
	-DTRELLMOX_MAINTAINER="Site Admin <admin@example.org>" >/dev/null
tools/package.sh "$site/build" "$site/package" -b -Pnocheck >"$site/log" 2>&1 ||
	{ tail -n 40 "$site/log" >&2; fail "a site's package does not build"; }
dpkg -x "$(ls "$site"/package/trellmox_*_amd64.deb)" "$site/deb"
gzip -dc "$site/deb/usr/share/man/man1/trellmox.1.gz" |
	grep -qF 'permit.example.org' ||
	fail "the site's package does not carry its default host"
[ "$(dpkg-deb -f "$(ls "$site"/package/trellmox_*_amd64.deb)" Maintainer)" = \
	"Site Admin <admin@example.org>" ] ||
	fail "the site's package does not name its maintainer"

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

# DIAGNOSTICS laid out alike by man-db's groff and by mandoc: each entry
# a paragraph of its own, the message at the list's indentation and all
# that follows it, wrapped lines included, at the body's. Printed as the
# indentations of each paragraph's lines, the section's heading and
# opening paragraph first, its closing paragraph last.
layout() {
	sed -n '/^DIAGNOSTICS$/,/^SEE ALSO$/{/^SEE ALSO$/!p;}' | awk '
		/^ *$/ { if (line != "") print line; line = ""; next }
		{ match($0, /^ */); line = line (line == "" ? "" : " ") RLENGTH }
		END { if (line != "") print line }'
}
entries=$(sed -n '/^\.Sh DIAGNOSTICS/,/^\.Sh /p' build/release/trellmox.1 |
	grep -c '^\.It ')
mandoc -T ascii -O width=78 "$page" | col -bx >"$stage/page-mandoc"
for renderer in groff:page mandoc:page-mandoc; do
	layout <"$stage/${renderer#*:}" >"$stage/layout"
	bad=$(sed '1d;$d' "$stage/layout" | grep -cvxE '5( 13)+' || true)
	[ "$(sed '1d;$d' "$stage/layout" | wc -l)" -eq "$entries" ] && [ "$bad" -eq 0 ] ||
		fail "${renderer%%:*} lays out DIAGNOSTICS unlike a list of $entries messages, each with its text below it: $(cat "$stage/layout")"
done

# The package was built with the distribution's flags: the preprocessor's
# fortification (CPPFLAGS) and dpkg's -O2 rather than the build type's -O3.
cmd=$(grep '"command": .* -o CMakeFiles/trellmox.dir/src/trellmox.cc.o ' \
	build/package/trellmox-*/obj-*/compile_commands.json)
case $cmd in
*-D_FORTIFY_SOURCE=2*) ;;
*) fail "the package build lost CPPFLAGS: $cmd" ;;
esac
[ "$(echo "$cmd" | grep -o -- ' -O[^ ]*' | tail -n 1)" = " -O2" ] ||
	fail "the package build does not keep dpkg-buildflags' -O2: $cmd"

# lintian at every level, pedantic included, on the source and the binary
# package: nothing but what they override with its reason.
tools/lintian.sh "$dsc" "$deb" >"$stage/lintian" ||
	fail "lintian -I --pedantic finds fault with $dsc or $deb"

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
found=$(cd "$stage/deb" && find . -type f | sed 's|^\./||' | sort)
[ "$found" = "$(echo "$packaged" | sort)" ] ||
	fail "the package's files differ from ours: $found"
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
# start files on Debian 12 and 13 carry no IBT/SHSTK note, so no binary
# linked there has it whatever its own objects were built with.
hardening-check --nocfprotection "$stage/deb/usr/bin/trellmox" >"$stage/hardening" ||
	{ cat "$stage/hardening" >&2; fail "hardening-check fails the packaged binary"; }
for feature in 'Position Independent Executable' 'Stack protected' \
	'Fortify Source functions' 'Read-only relocations' 'Immediate binding'; do
	grep -q "^ $feature: yes" "$stage/hardening" ||
		{ cat "$stage/hardening" >&2; fail "packaged binary: $feature is not yes"; }
done

# The binary needs the C library and libmd alone, whatever the linker
# keeps by default: the package's, and a build by gcc and by clang with a
# linker told to keep every library named.
needed() {
	readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | tr '\n' ' '
}
[ "$(needed "$stage/deb/usr/bin/trellmox")" = "libc.so.6 libmd.so.0 " ] ||
	fail "the packaged binary needs more than libc and libmd: $(needed "$stage/deb/usr/bin/trellmox")"
for cc in gcc:g++ clang:clang++; do
	dir=$stage/needed-${cc%%:*}
	LDFLAGS=-Wl,--no-as-needed cmake -S . -B "$dir" -G Ninja \
		-DCMAKE_BUILD_TYPE=Release -DTRELLMOX_TESTS=OFF \
		-DCMAKE_C_COMPILER="${cc%%:*}" -DCMAKE_CXX_COMPILER="${cc#*:}" \
		>"$stage/needed.log" 2>&1 &&
		cmake --build "$dir" --target trellmox >>"$stage/needed.log" 2>&1 ||
		{ cat "$stage/needed.log" >&2; fail "no release build by ${cc%%:*}"; }
	[ "$(needed "$dir/trellmox")" = "libc.so.6 libmd.so.0 " ] ||
		fail "built by ${cc%%:*}, the binary needs more than libc and libmd: $(needed "$dir/trellmox")"
done

# The manual's bound for a silent server: in a script, run from an
# interactive shell, timeout without --foreground puts itself and the
# client in a background process group of their own, where the client
# stops at the prompt; with --foreground the prompt shows and takes the
# password. Driven in bash under tmux; nothing listens at 127.0.0.1:1.
tmux_start "bash --norc --noprofile -i" PS1='ready$ ' ||
	fail "bash under tmux shows no prompt"
shown() { tmux_screen | grep -qF -- "$1"; }
# The client: the trellmox among the processes under the pane's shell.
client() {
	ps -e -o pid= -o ppid= -o comm= | awk -v top="$(tmux_pane_pid)" '
		{ parent[$1] = $2; name[$1] = $3 }
		END { for (p in name) if (name[p] == "trellmox") {
			for (q = parent[p]; q > 1; q = parent[q])
				if (q == top) { print p; exit } } }'
}
client_stopped() {
	[ -n "$(client)" ] && [ "$(ps -o stat= -p "$(client)" | cut -c1)" = T ]
}
trellmox=$top/build/release/trellmox
tmux_keys -l "sh -c 'timeout 20 $trellmox 127.0.0.1:1'; echo status=\$?"
tmux_keys Enter
until_true client_stopped ||
	fail "without --foreground, trellmox under timeout in a script is not stopped"
! shown 'Your password:' || fail "without --foreground, the prompt shows"
kill -KILL "$(client)"
until_true shown status=137 ||
	fail "the stopped trellmox does not end: $(tmux_screen)"
tmux_keys -l "sh -c 'timeout --foreground 20 $trellmox 127.0.0.1:1'; echo status=\$?"
tmux_keys Enter
until_true shown "Your password:" ||
	fail "with --foreground, trellmox under timeout shows no prompt"
tmux_keys -l secret
tmux_keys Enter
until_true shown status=5 ||
	fail "with --foreground, the password does not reach trellmox: $(tmux_screen)"
! shown secret || fail "the password typed under timeout --foreground is shown"
tmux_end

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
	cmds=$(grep '"command": .* -o CMakeFiles/[a-z_]*\.dir/src/[a-z_]*\.cc\.o ' \
		"$dir/compile_commands.json")
	[ "$(echo "$cmds" | wc -l)" -eq "$(ls src/*.cc | wc -l)" ] ||
		fail "${env:-no flags}: not every source of the program: $cmds"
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
	# As the README installs and removes it.
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
	status=0
	# By path: a copy from `make install` may come first on PATH.
	/usr/bin/trellmox -x >/dev/null 2>&1 || status=$?
	for f in $packaged; do
		[ -e "/$f" ] || fail "not installed by apt-get install: /$f"
	done
	DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq trellmox >/dev/null
	[ "$status" -eq 1 ] || fail "installed trellmox does not run"
	for f in $packaged; do
		[ ! -e "/$f" ] || fail "left behind by apt-get remove: /$f"
	done
else
	echo "install and package: apt-get install and remove not tried (only as root with CI=true)"
fi
echo "install and package: $dsc and $deb (Depends: $depends), lintian -I --pedantic clean"
echo "install and uninstall: under /usr, /usr/local and ~/.local, repeated and without a build tree, refused in one line to a user who cannot write; the completions found where the README says"
echo "manual page: DIAGNOSTICS laid out alike by groff and mandoc; timeout needs --foreground in a script, as it says"
sed -n 's/^ //p' "$stage/hardening" | sed 's/^/hardening of the package: /'

