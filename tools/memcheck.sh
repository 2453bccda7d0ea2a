#!/bin/sh
# Runs the end-to-end tests with every client process under valgrind's
# memcheck: any invalid access or use of uninitialised memory changes the
# client's exit status and standard error, and so fails its test. Blocks
# kept until exit are by design and not reported.
set -eu
build=${1:-build/debug}
TRELLMOX_TEST_WRAPPER="valgrind -q --error-exitcode=99 --track-origins=yes" \
	ctest --test-dir "$build" -R '^(Exchange|CommandLine)\.' \
	--output-on-failure -j 8 --timeout 600
