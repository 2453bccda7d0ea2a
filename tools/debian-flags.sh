#!/bin/sh
# Builds the release preset as Debian's package does, with the flags
# dpkg-buildflags gives under contrib/debian/rules' options, into
# build/debian-flags: the optimiser at -O2 lays the stack out otherwise
# than the release build's -O3, and a copy of the password that one
# overwrites may survive in the other.
set -eu
cd "$(dirname "$0")/.."
harden=-fstack-clash-protection
case $(uname -m) in x86_64 | i?86) harden="$harden -fcf-protection" ;; esac
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all \
	DEB_CFLAGS_MAINT_APPEND="$harden" DEB_CXXFLAGS_MAINT_APPEND="$harden" \
	dpkg-buildflags --export=sh)"
cmake --preset debian-flags "$@" >/dev/null
cmake --build --preset debian-flags
