#!/bin/sh
# The README's quick start on a machine that has only what the README
# asks for: a minimal Debian root (debootstrap --variant=minbase) of the
# release running here, from this machine's own apt source, with make and
# git added. The commit checked out here is cloned into it, and the
# quick-start commands run there exactly as written, as root, as CI runs
# them. Fails when either fails. Everything happens in a private mount
# and PID namespace, so no mount and no process outlives the check, and
# the root is removed however it ends. As root only.
#   tools/check-fresh.sh [MINUTES]   (the bound on the whole check; 40)
set -eu
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$self")/.."
minutes=${1:-40}
# The quick start, as the README writes it.
commands='make demo
make test'

fail() { echo "check-fresh: $*" >&2; exit 1; }

if [ "${1:-}" = --inside ]; then
	inside=yes
else
	inside=no
fi

# ---- Inside the namespaces: $2 is the empty root, $3 the bundle, $4 the
# mirror, $5 the suite. ----
if [ "$inside" = yes ]; then
	root=$2 bundle=$3 mirror=$4 suite=$5
	echo "check-fresh: debootstrap --variant=minbase $suite from $mirror"
	debootstrap --variant=minbase "$suite" "$root" "$mirror" \
		>"$root.debootstrap.log" 2>&1 || {
		tail -n 20 "$root.debootstrap.log" >&2
		fail "debootstrap failed"
	}
	# The root a mount point of its own: the tests make their mounts
	# private from "/" down. The private namespace keeps every mount
	# below from the rest of the machine and drops them when it ends.
	mount --bind "$root" "$root"
	mount -t proc proc "$root/proc"
	mount -t sysfs sysfs "$root/sys"
	# A /dev of its own, not the machine's: only the nodes a shell and the
	# tests use, and pseudo-terminals from a new devpts instance.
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
	# debootstrap writes no /etc/hosts; every installed system and every
	# container runtime has one, and "localhost" resolves through it.
	[ -e "$root/etc/hosts" ] ||
		printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
			>"$root/etc/hosts"
	cp "$bundle" "$root/tmp/trellmox.bundle"

	in_root() {
		chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
			PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
			DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"
	}
	echo "check-fresh: the README's prerequisites: make, git"
	in_root 'apt-get update -qq && apt-get install -y -qq --no-install-recommends make git >/dev/null' ||
		fail "make and git cannot be installed in the fresh root"
	in_root 'git clone -q /tmp/trellmox.bundle /root/trellmox' ||
		fail "the commit cannot be cloned in the fresh root"
	echo "$commands" | while IFS= read -r command; do
		echo "check-fresh: in the fresh root: $command"
		start=$(date +%s)
		status=0
		in_root "cd /root/trellmox && $command </dev/null" || status=$?
		echo "check-fresh: $command: status $status after $(($(date +%s) - start)) s"
		[ "$status" -eq 0 ] || echo "$command" >>"$root.failed"
	done
	[ ! -s "$root.failed" ] || fail "failed in the fresh root: $(tr '\n' ' ' <"$root.failed")"
	exit 0
fi

# ---- Outside: what is needed, the source, the bound, the clean-up. ----
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"
[ -r /etc/os-release ] || fail "no /etc/os-release: which release is this?"
# shellcheck disable=SC1091
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || fail "no VERSION_CODENAME in /etc/os-release"

# The first deb source serving the suite itself, one-line or deb822.
mirror=$(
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
)
[ -n "$mirror" ] || fail "no apt source for $suite in /etc/apt/sources.list{,.d}"

git diff --quiet HEAD 2>/dev/null ||
	echo "check-fresh: uncommitted changes are not checked: the fresh root gets HEAD"
work=$(mktemp -d "${TMPDIR:-/tmp}/trellmox-fresh.XXXXXX")
root=$work/root
# Nothing can be mounted under the root once its namespace has ended;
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
mkdir "$root"
git bundle create -q "$work/trellmox.bundle" HEAD ||
	fail "cannot bundle the commit $(git rev-parse --short HEAD)"

echo "check-fresh: $(git rev-parse --short HEAD) in a fresh $suite root, at most $minutes min"
start=$(date +%s)
status=0
# When the bound is reached, timeout ends unshare, whose child (the
# namespace's first process) is then killed, and with it every process
# in the namespace.
timeout -k 10 "$((minutes * 60))" unshare --mount --pid --fork --kill-child \
	--propagation private sh "$self" --inside "$root" "$work/trellmox.bundle" \
	"$mirror" "$suite" || status=$?
elapsed=$(($(date +%s) - start))
case $status in
124 | 137) fail "not done within $minutes min" ;;
esac
[ "$status" -eq 0 ] || fail "status $status after $elapsed s"
echo "check-fresh: the quick start passes in a fresh $suite root ($elapsed s)"
