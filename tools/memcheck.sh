#!/bin/sh
# Runs the end-to-end tests (label e2e) with every client process under
# valgrind's memcheck: any invalid access, use of uninitialised memory or
# leak changes the client's exit status and standard error, and so fails
# its test. Blocks the client keeps until exit stay reachable and are not
# leaks. Fails when the label selects no test. With a binary, the tests
# run that one (the release build, say) instead of the build's own.
# Without vgdb, valgrind has no pipes to unlink at exit, which the
# client's filter refuses in a build without valgrind's client request
# (DEVELOPING.md).
set -eu
build=${1:-build/debug}
if [ $# -ge 2 ]; then
	[ -x "$2" ] || { echo "memcheck: no binary $2" >&2; exit 1; }
	TRELLMOX_TEST_BINARY=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
	export TRELLMOX_TEST_BINARY
fi
[ -f "$build/CTestTestfile.cmake" ] ||
	{ echo "memcheck: no tests in $build (configure and build it first)" >&2; exit 1; }
TRELLMOX_TEST_WRAPPER="valgrind -q --vgdb=no --error-exitcode=99 --track-origins=yes \
--leak-check=full --errors-for-leak-kinds=definite,indirect" \
	"$(dirname "$0")/ctest.sh" --test-dir "$build" -L e2e --no-tests=error \
	--output-on-failure -j 8 --timeout 600
