#!/bin/sh
# Lists the system calls the client makes once its sandbox is on, over
# the whole end-to-end suite run under strace -f: the source of the
# filter's allow-list (src/sandbox.cc). Each line is a count and a call,
# with the request or command for ioctl, fcntl and socketcall; the calls
# the filter refused are listed again after them. The shims' own calls
# count too (the sandbox test tries the refused ones on purpose).
#   tools/sandbox-calls.sh [BUILD]    (default build/debug)
set -eu
build=${1:-build/debug}
[ -f "$build/CTestTestfile.cmake" ] ||
	{ echo "sandbox-calls: no tests in $build (build it first)" >&2; exit 1; }
command -v strace >/dev/null 2>&1 ||
	{ echo "sandbox-calls: strace is needed" >&2; exit 1; }
traces=$(mktemp -d "${TMPDIR:-/tmp}/trellmox-calls.XXXXXX")
trap 'rm -rf "$traces"' EXIT
trap 'exit 1' INT TERM HUP
# A test that stops the client behaves otherwise under a tracer; its
# failure does not matter here, its calls do.
strace -f -ff -qq -o "$traces/t" ctest --test-dir "$build" -L e2e -j 8 \
	--timeout 300 >"$traces/ctest.log" 2>&1 || true
for f in "$traces"/t.*; do
	grep -q 'execve("[^"]*/trellmox"' "$f" || continue
	awk '/PR_SET_SECCOMP|SECCOMP_SET_MODE_FILTER/ { on = 1; next } on' "$f"
done >"$traces/after"
# A call, with its first word of interest: the request of an ioctl, the
# command of an fcntl.
call_of='s/^(ioctl|fcntl|fcntl64)\([^,]*, ([A-Z_0-9]+).*/\1 \2/; s/^([a-z_0-9]+)\(.*/\1/'
echo "calls made once the sandbox is on:"
grep -E '^[a-z_0-9]+\(' "$traces/after" | sed -E "$call_of" | sort | uniq -c |
	sort -rn
echo "of which refused:"
grep -E '^[a-z_0-9]+\(.*= -1 EPERM' "$traces/after" | sed -E "$call_of" |
	sort | uniq -c | sort -rn
