#!/bin/sh
# This checks the skip of terminals.cc. With /dev/pts hidden in a mount
# namespace of this test's own, a test that needs a pseudo-terminal must
# skip before it runs and say why, and one that needs none must still
# run; with /dev/pts in place, the test that needs one must run.
#   terminals.sh UNIT-TESTS E2E-TESTS
set -u
unit=$1 e2e=$2
fail() { echo "terminals: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || {
	echo "only root can hide /dev/pts in a mount namespace of its own"
	exit 77
}
unshare --mount true 2>/dev/null || {
	echo "no mount namespace of its own here (unshare --mount fails)"
	exit 77
}
# The rows compare a run with pseudo-terminals to one without, so a
# machine that has none cannot show the difference. script(1) opens one
# of its own, apart from the binaries under test.
command -v script >/dev/null 2>&1 || {
	echo "no script(1) to try a pseudo-terminal with"
	exit 77
}
# script(1) runs its command through SHELL, which may be nologin.
SHELL=/bin/sh script -q -c true /dev/null </dev/null >/dev/null 2>&1 || {
	echo "no pseudo-terminal can be opened here, so none can be hidden"
	exit 77
}
why='no pseudo-terminal can be opened here (openpty(): '
status=0
#    hidden  binary  test                                                want
while read -r hidden binary test want; do
	program=$unit
	[ "$binary" = unit ] || program=$e2e
	if [ "$hidden" = yes ]; then
		out=$(unshare --mount sh -c 'mount -t tmpfs none /dev/pts &&
			exec "$1" --gtest_filter="$2"' sh "$program" "$test" 2>&1)
	else
		out=$("$program" --gtest_filter="$test" 2>&1)
	fi
	case $want in
	skips)
		case $out in
		*"[ RUN      ]"*) echo "$test ran without pseudo-terminals" >&2; status=1 ;;
		*"$why"*) ;;
		*) echo "$test did not say why it skipped: $out" >&2; status=1 ;;
		esac
		;;
	runs)
		case $out in
		*"[       OK ] $test "*) ;;
		*) echo "$test did not run and pass (/dev/pts hidden: $hidden): $out" >&2
			status=1 ;;
		esac
		;;
	esac
done <<-EOF
	yes unit Hash.PublishedVectors                                      runs
	yes unit AskUser.ReadsOneLineAfterShowingTheQuestion                skips
	yes unit Harness/HarnessPlacement.PutsTheJobWhereAsked/foreground   skips
	yes e2e  CommandLine.NoUserNameFromAnySource                        skips
	no  unit AskUser.ReadsOneLineAfterShowingTheQuestion                runs
EOF
[ "$status" -eq 0 ] || fail "the skip without pseudo-terminals is not as it should be"
echo "terminals: without /dev/pts the tests that need a pseudo-terminal skip and say why; the others run"
