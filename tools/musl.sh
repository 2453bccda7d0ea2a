#!/bin/sh
# Builds the client, its test shims and the C library probe against musl,
# in build/musl, for the end-to-end suite of the usual debug build (test
# preset musl-e2e). musl-gcc compiles the C, with the kernel's headers
# after musl's, and links; the C++ is compiled
# by g++ with musl's headers in place of glibc's, then gcc's own and the
# kernel's (the sandbox needs linux/*.h), and nothing else. libmd is
# built from Debian's source package by musl-gcc, as a static library:
# apt-get source needs a deb-src entry, which a fresh Debian lacks, so it
# is given one for this machine's own mirror (tools/mirror.sh).
#   tools/musl.sh [WERROR]
set -eu
cd "$(dirname "$0")/.."
werror=${1:-OFF}
fail() { echo "musl: $*" >&2; exit 1; }
say() { echo "musl: $*"; }

triplet=$(gcc -dumpmachine | sed 's/-gnu$/-musl/')
musl_include=/usr/include/$triplet
[ -d "$musl_include" ] || fail "no musl headers in $musl_include (musl-dev)"
deps=$PWD/build/musl-deps
mkdir -p "$deps"

# The kernel's headers alone, without glibc's beside them.
multiarch=$(gcc -print-multiarch)
rm -rf "$deps/kernel"
mkdir -p "$deps/kernel"
ln -s /usr/include/linux "$deps/kernel/linux"
ln -s /usr/include/asm-generic "$deps/kernel/asm-generic"
ln -s "/usr/include/$multiarch/asm" "$deps/kernel/asm"
cat >"$deps/c++" <<WRAP
#!/bin/sh
exec g++ -specs=/usr/lib/$triplet/musl-gcc.specs -nostdinc \\
	-isystem $musl_include -isystem $(gcc -print-file-name=include) \\
	-isystem $deps/kernel "\$@"
WRAP
cat >"$deps/cc" <<WRAP
#!/bin/sh
exec musl-gcc -isystem $deps/kernel "\$@"
WRAP
chmod +x "$deps/c++" "$deps/cc"

if [ ! -f "$deps/md/lib/libmd.a" ]; then
	# A source list of its own, for this machine's own mirror, read by an
	# apt of its own state: the machine's apt configuration is left as it
	# is, and no root is needed.
	suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
	mirror=$(tools/mirror.sh "$suite")
	[ -n "$mirror" ] || fail "no apt source for $suite to take the source from"
	rm -rf "$deps/apt" "$deps/src" "$deps/md"
	mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" \
		"$deps/src"
	echo "deb-src $mirror $suite main" >"$deps/apt/sources.list"
	set -- -o Dir::Etc::SourceList="$deps/apt/sources.list" \
		-o Dir::Etc::SourceParts="$deps/apt/none" \
		-o Dir::State::Lists="$deps/apt/lists" -o Dir::Cache="$deps/apt/cache"
	say "libmd's source from 'deb-src $mirror $suite main'"
	apt-get "$@" update -qq >"$deps/apt.log" 2>&1 &&
		(cd "$deps/src" && apt-get "$@" source -qq libmd) >>"$deps/apt.log" 2>&1 || {
		tail -n 20 "$deps/apt.log" >&2
		fail "apt-get source libmd failed"
	}
	src=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'libmd-*')
	[ -n "$src" ] || fail "apt-get source libmd left no source tree"
	say "libmd from $(basename "$src"), by musl-gcc"
	(cd "$src" && ./configure -q CC=musl-gcc --prefix="$deps/md" \
		--disable-shared --with-pic && make -s && make -s install) \
		>"$deps/libmd.log" 2>&1 || {
		tail -n 20 "$deps/libmd.log" >&2
		fail "libmd does not build against musl"
	}
fi

# Only this libmd: glibc's must not be found.
PKG_CONFIG_LIBDIR=$deps/md/lib/pkgconfig
export PKG_CONFIG_LIBDIR
cmake -S . -B build/musl -G Ninja -DCMAKE_BUILD_TYPE=Release \
	-DTRELLMOX_TESTS=OFF -DTRELLMOX_WERROR="$werror" \
	-DCMAKE_C_COMPILER="$deps/cc" -DCMAKE_CXX_COMPILER="$deps/c++" >/dev/null
cmake --build build/musl --target trellmox failmalloc failsocket \
	failtcsetattr trysandbox libc_probe

# Each must load musl's C library and no other.
for f in build/musl/trellmox build/musl/tests/libc_probe \
	build/musl/tests/lib*.so; do
	if readelf -d "$f" | grep -q 'Shared library: \[libc\.so\.6\]'; then
		fail "$f needs glibc"
	fi
done
readelf -l build/musl/trellmox | grep -q "ld-musl" ||
	fail "build/musl/trellmox is not loaded by musl's dynamic linker"
say "client, shims and probe built against musl in build/musl"
