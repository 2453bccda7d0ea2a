#!/bin/sh
# The debug suite built as a Debian package builds it, with the flags
# dpkg-buildflags gives for every hardening feature (optimised and
# fortified), once by gcc and once by clang, each in build/flags-CC.
# Fortified, the client's calls become their checked forms (__read_chk),
# which the shims must intercept as well.
#   tools/test-flags.sh [WERROR]
set -eu
cd "$(dirname "$0")/.."
werror=${1:-OFF}
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CPPFLAGS CFLAGS CXXFLAGS LDFLAGS
for cc in gcc clang; do
	cxx=g++
	[ "$cc" = gcc ] || cxx=clang++
	dir=build/flags-$cc
	echo "=== the suite built by $($cc --version | head -n 1), with dpkg-buildflags"
	echo "CPPFLAGS=$CPPFLAGS CXXFLAGS=$CXXFLAGS LDFLAGS=$LDFLAGS"
	cmake --preset debug -B "$dir" -DCMAKE_C_COMPILER="$cc" \
		-DCMAKE_CXX_COMPILER="$cxx" -DTRELLMOX_WERROR="$werror" >/dev/null
	cmake --build "$dir"
	tools/ctest.sh --test-dir "$dir" --output-on-failure --parallel 8 \
		--timeout 120
done
