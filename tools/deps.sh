#!/bin/sh
# Checks what a build or a check needs, by what it runs: commands, files
# and pkg-config modules, not Debian package names, so it works wherever
# the tools are present. Each need is KIND:NAME:DEBIAN-PACKAGE, KIND one of
# cmd, file, pc; the need "fuzzer-runtime" is the libFuzzer runtime of the
# installed clang. What is missing is installed with apt-get when apt-get
# exists and this runs as root, unless --check is given; otherwise the
# script says what is missing (and the one apt-get line, where there is
# apt-get) and fails.
#   tools/deps.sh [--check] NEED...
set -eu
install=yes
if [ "${1:-}" = --check ]; then
	install=no
	shift
fi
[ "$#" -gt 0 ] || { echo "deps: no needs given" >&2; exit 2; }

# The runtime libFuzzer links; clang prints the bare name when it has none.
fuzzer_runtime() {
	command -v clang >/dev/null 2>&1 || return 1
	lib=$(clang -print-file-name="libclang_rt.fuzzer-$(uname -m).a")
	[ "${lib#/}" != "$lib" ] && [ -f "$lib" ]
}

# Debian splits the runtime out of clang into a package named after its
# major version.
fuzzer_package() {
	command -v clang >/dev/null 2>&1 || { echo clang; return; }
	major=$(clang -dumpversion | cut -d. -f1)
	for pkg in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
		if apt-cache show "$pkg" >/dev/null 2>&1; then
			echo "$pkg"
			return
		fi
	done
	echo "libclang-rt-$major-dev"
}

present() {
	case $1 in
	cmd) command -v "$2" >/dev/null 2>&1 ;;
	file) [ -e "$2" ] ;;
	pc) command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "$2" ;;
	*) echo "deps: unknown kind of need '$1'" >&2; exit 2 ;;
	esac
}

# Sets $missing (what, for people) and $packages (Debian packages).
survey() {
	missing=
	packages=
	found=
	seen=' '
	for need in "$@"; do
		case $seen in *" $need "*) continue ;; esac
		seen="$seen$need "
		if [ "$need" = fuzzer-runtime ]; then
			if fuzzer_runtime; then
				found="$found libFuzzer"
			else
				missing="$missing libFuzzer-runtime"
				[ "$apt" = no ] || packages="$packages $(fuzzer_package)"
			fi
			continue
		fi
		kind=${need%%:*}
		rest=${need#*:}
		name=${rest%%:*}
		if present "$kind" "$name"; then
			found="$found $name"
		else
			missing="$missing $name"
			packages="$packages ${rest#*:}"
		fi
	done
	# shellcheck disable=SC2086
	packages=$(printf '%s\n' $packages | sort -u | tr '\n' ' ' | sed 's/ $//')
}

apt=no
command -v apt-get >/dev/null 2>&1 && apt=yes
survey "$@"
if [ -z "$missing" ]; then
	echo "deps: present:$found"
	exit 0
fi
echo "deps: missing:$missing" >&2
if [ "$apt" = no ]; then
	echo "deps: no apt-get here; install them with the system's package manager" >&2
	exit 1
fi
if [ "$install" = no ] || [ "$(id -u)" -ne 0 ]; then
	echo "deps: to install them, run (as root):" >&2
	echo "  apt-get install --no-install-recommends $packages" >&2
	exit 1
fi
echo "deps: installing $packages"
export DEBIAN_FRONTEND=noninteractive
# A package of another architecture (libmd-dev:i386) needs that
# architecture known to dpkg before apt-get update.
for pkg in $packages; do
	case $pkg in
	*:*)
		arch=${pkg#*:}
		dpkg --print-foreign-architectures | grep -qx "$arch" ||
			dpkg --add-architecture "$arch"
		;;
	esac
done
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $packages >/dev/null
# The fuzzer runtime's package is known only once clang is installed.
survey "$@"
if [ -n "$missing" ] && [ -n "$packages" ]; then
	echo "deps: installing $packages"
	# shellcheck disable=SC2086
	apt-get install -y -qq --no-install-recommends $packages >/dev/null
	survey "$@"
fi
[ -z "$missing" ] || { echo "deps: still missing after apt-get:$missing" >&2; exit 1; }
echo "deps: present:$found"
