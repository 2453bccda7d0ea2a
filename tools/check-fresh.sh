#!/bin/sh
# The README's quick start on a machine that has only what the README
# asks for: a minimal Debian root (debootstrap --variant=minbase) of the
# release running here and of the next one, both from this machine's own
# apt mirror, with make and git added. The commit checked out here is
# cloned into it, and the quick-start commands run there exactly as
# written, in two copies of each root:
#   as root, as CI runs them: each command installs what it needs; then
#   the README's package: make package, which first prints the apt-get
#   line for what it lacks, run by root, then the package built,
#   installed and removed with the README's apt-get lines; then the
#   suite built by the release's gcc and clang with its dpkg-buildflags
#   (make test-flags);
#   as a normal user: each command first stops with the one apt-get
#   install line, which root then runs as written, and then passes.
# Fails when any of them fails, and when a release cannot be fetched:
# a suite is never left out quietly. Everything happens in a private
# mount and PID namespace, so no mount and no process outlives the
# check, and the roots are removed however it ends. As root only.
#   tools/check-fresh.sh [MINUTES [SUITE...]]
# MINUTES bounds the whole check (40); the suites are this release and
# the next unless named.
set -eu
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$self")/.."
# The quick start, as the README writes it.
commands='make demo
make test'
# Debian's releases in order, to find the one after this.
releases='buster bullseye bookworm trixie forky duke'
newcomer=newcomer

fail() { echo "check-fresh: $*" >&2; exit 1; }
say() { echo "check-fresh: $*"; }

# ---- Inside the namespaces: $2 the work directory, $3 the mirror, then
# the suites. ----
if [ "${1:-}" = --inside ]; then
	work=$2 mirror=$3
	shift 3

	# A root of its own mount, with /proc, /sys and a /dev of its own.
	mount_root() {
		root=$1
		# The tests make their mounts private from "/" down: the root is
		# a mount point. The private namespace keeps every mount below
		# from the rest of the machine and drops them when it ends.
		mount --bind "$root" "$root"
		mount -t proc proc "$root/proc"
		mount -t sysfs sysfs "$root/sys"
		# Not the machine's /dev: only the nodes a shell and the tests
		# use, and pseudo-terminals from a new devpts instance.
		mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
		for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
			name=${node%%:*}
			nums=${node#*:}
			mknod -m 666 "$root/dev/$name" c "${nums%:*}" "${nums#*:}"
		done
		mkdir "$root/dev/pts" "$root/dev/shm"
		mount -t devpts -o newinstance,ptmxmode=666,mode=620,gid=5 devpts \
			"$root/dev/pts"
		ln -s pts/ptmx "$root/dev/ptmx"
		mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
		ln -s /proc/self/fd "$root/dev/fd"
	}

	# $2 run in the root $1 by root, or by the user $3 (by number, from the
	# root's own account database), in a clean environment as a login
	# gives.
	in_root() {
		ids=0:0 groups=0 name=root home=/root
		if [ -n "${3:-}" ]; then
			name=$3 home=/home/$3
			ids=$(awk -F: -v u="$3" '$1 == u { print $3 ":" $4 }' "$1/etc/passwd")
			groups=${ids#*:}
		fi
		chroot --userspec="$ids" --groups="$groups" "$1" /usr/bin/env -i \
			HOME="$home" USER="$name" LOGNAME="$name" SHELL=/bin/bash LANG=C.UTF-8 \
			PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
			DEBIAN_FRONTEND=noninteractive /bin/sh -c "cd && $2"
	}

	# The README's prerequisites and the clone, as root or as the user.
	prepare() {
		root=$1 user=${2:-}
		in_root "$root" 'apt-get update -qq &&
			apt-get install -y -qq --no-install-recommends make git >/dev/null' ||
			fail "$suite: make and git cannot be installed in the fresh root"
		if [ -n "$user" ]; then
			in_root "$root" "useradd -m -s /bin/bash $user" ||
				fail "$suite: no normal user can be made in the fresh root"
		fi
		in_root "$root" 'git -c advice.detachedHead=false clone -q \
			/tmp/trellmox.bundle trellmox' "$user" ||
			fail "$suite: the commit cannot be cloned in the fresh root"
	}

	# Runs command $2 in root $1 (as user $3), timed; its output is kept
	# in $log.
	run() {
		start=$(date +%s)
		status=0
		in_root "$1" "cd trellmox && $2 </dev/null" "${3:-}" >"$log" 2>&1 ||
			status=$?
		say "$suite${3:+ as $3}: $2: status $status after $(($(date +%s) - start)) s"
		return "$status"
	}

	# The README's package, as root in root $1.
	package_in() {
		root=$1
		if ! run "$root" "make package"; then
			line=$(sed -n 's/^  \(apt-get install [a-z0-9.+ -]*\)$/\1/p' "$log")
			if [ "$(printf '%s\n' "$line" | grep -c .)" -ne 1 ]; then
				tail -n 40 "$log" >&2
				echo "$suite: make package failed, and printed not one apt-get install line" \
					>>"$work/failed"
				return
			fi
			say "$suite: root runs what make package printed: $line"
			in_root "$root" "yes | $line" >"$log" 2>&1 && run "$root" "make package" || {
				tail -n 40 "$log" >&2
				echo "$suite: make package" >>"$work/failed"
				return
			}
		fi
		readme=$root/root/trellmox/README.md
		install=$(sed -n 's|^    \(apt-get install \./build/package/[^ ]*\.deb\).*|\1|p' "$readme")
		remove=$(sed -n 's|^    \(apt-get remove trellmox\) .*|\1|p' "$readme")
		[ -n "$install" ] && [ -n "$remove" ] || {
			echo "$suite: no apt-get install and remove lines for the package in the README" \
				>>"$work/failed"
			return
		}
		run "$root" "$install -y && /usr/bin/trellmox --version && $remove -y &&
			! [ -e /usr/bin/trellmox ]" || {
			tail -n 40 "$log" >&2
			echo "$suite: $install, then $remove" >>"$work/failed"
		}
	}

	failed=
	for suite in "$@"; do
		base=$work/$suite
		log=$work/$suite.log
		begun=$(date +%s)
		say "$suite: debootstrap --variant=minbase from $mirror"
		debootstrap --variant=minbase "$suite" "$base" "$mirror" \
			>"$log" 2>&1 || {
			tail -n 20 "$log" >&2
			fail "$suite cannot be fetched from $mirror: debootstrap failed"
		}
		say "$suite: fetched in $(($(date +%s) - begun)) s"
		# debootstrap writes no /etc/hosts; every installed system and
		# every container runtime has one, and "localhost" resolves
		# through it.
		[ -e "$base/etc/hosts" ] ||
			printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
				>"$base/etc/hosts"
		cp "$work/trellmox.bundle" "$base/tmp/trellmox.bundle"
		cp -a "$base" "$base-user"
		mount_root "$base"
		mount_root "$base-user"

		say "$suite: as root, the README's prerequisites: make, git"
		prepare "$base"
		echo "$commands" | while IFS= read -r command; do
			run "$base" "$command" || {
				tail -n 40 "$log" >&2
				echo "$suite: $command" >>"$work/failed"
			}
		done
		say "$suite: as root, the README's package"
		package_in "$base"
		# This release's own compilers, with its own build flags.
		say "$suite: as root, the suite by this release's gcc and clang, with dpkg-buildflags"
		run "$base" "make test-flags WERROR=ON" || {
			tail -n 40 "$log" >&2
			echo "$suite: make test-flags" >>"$work/failed"
		}

		say "$suite: as the normal user $newcomer, after root installs make and git"
		prepare "$base-user" "$newcomer"
		echo "$commands" | while IFS= read -r command; do
			if run "$base-user" "$command" "$newcomer"; then
				tail -n 40 "$log" >&2
				echo "$suite as $newcomer: $command passed without saying what to install" \
					>>"$work/failed"
				continue
			fi
			line=$(sed -n 's/^  \(apt-get install [a-z0-9.+ -]*\)$/\1/p' "$log")
			if [ "$(printf '%s\n' "$line" | grep -c .)" -ne 1 ]; then
				tail -n 40 "$log" >&2
				echo "$suite as $newcomer: $command printed not one apt-get install line" \
					>>"$work/failed"
				continue
			fi
			say "$suite: root runs what $command printed: $line"
			# As a person would: answering yes.
			in_root "$base-user" "yes | $line" >"$log" 2>&1 || {
				tail -n 40 "$log" >&2
				echo "$suite: $line failed" >>"$work/failed"
				continue
			}
			run "$base-user" "$command" "$newcomer" || {
				tail -n 40 "$log" >&2
				echo "$suite as $newcomer: $command" >>"$work/failed"
			}
		done
		say "$suite: done in $(($(date +%s) - begun)) s"
	done
	[ ! -s "$work/failed" ] ||
		fail "failed in the fresh roots: $(paste -sd ';' "$work/failed" | sed 's/;/; /g')"
	exit 0
fi

# ---- Outside: what is needed, the source, the bound, the clean-up. ----
# With --mirror, only the mirror found below is printed, for the other
# checks that fetch from it.
print_mirror=
[ "${1:-}" != --mirror ] || { print_mirror=yes; shift; }
minutes=${1:-40}
[ "$#" -eq 0 ] || shift
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"
[ -r /etc/os-release ] || fail "no /etc/os-release: which release is this?"
# shellcheck disable=SC1091
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || fail "no VERSION_CODENAME in /etc/os-release"
if [ "$#" -eq 0 ]; then
	next=$(echo "$releases" | tr ' ' '\n' | sed -n "/^$suite\$/{n;p;}")
	[ -n "$next" ] ||
		fail "no release known after $suite: name the suites (FRESH_SUITES=)"
	set -- "$suite" "$next"
fi

# The first deb source serving this release; its mirror serves the
# others at the same address.
mirror=$(tools/mirror.sh "$suite")
[ -n "$mirror" ] || fail "no apt source for $suite in /etc/apt/sources.list{,.d}"
[ -z "$print_mirror" ] || { echo "$mirror"; exit 0; }

git diff --quiet HEAD 2>/dev/null ||
	say "uncommitted changes are not checked: the fresh roots get HEAD"
work=$(mktemp -d "${TMPDIR:-/tmp}/trellmox-fresh.XXXXXX")
# Nothing can be mounted under the roots once their namespace has ended;
# this is checked all the same before anything is removed.
cleanup() {
	if grep -qF " $work/" /proc/self/mountinfo; then
		echo "check-fresh: still mounted under $work; not removed" >&2
		return
	fi
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
git bundle create -q "$work/trellmox.bundle" HEAD ||
	fail "cannot bundle the commit $(git rev-parse --short HEAD)"

say "$(git rev-parse --short HEAD) in fresh roots of $*, as root and as a normal user, at most $minutes min"
start=$(date +%s)
status=0
# When the bound is reached, timeout ends unshare, whose child (the
# namespace's first process) is then killed, and with it every process
# in the namespace.
timeout -k 10 "$((minutes * 60))" unshare --mount --pid --fork --kill-child \
	--propagation private sh "$self" --inside "$work" "$mirror" "$@" ||
	status=$?
elapsed=$(($(date +%s) - start))
case $status in
124 | 137) fail "not done within $minutes min" ;;
esac
[ "$status" -eq 0 ] || fail "status $status after $elapsed s"
say "the quick start passes in fresh roots of $*, as root and as a normal user ($elapsed s)"
