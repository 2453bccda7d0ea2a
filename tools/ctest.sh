#!/bin/sh
# Runs ctest with the arguments given, then says why each skipped test
# did not run, in the test's own words: ctest itself names them only.
# The words are the GoogleTest skip message (without the trace of where
# it was), or all a script printed before it exited with its skip code.
# The closing lines count the skips by reason, and say so in words when
# every end-to-end test (label e2e) skipped: the program was not run.
# A skip that gives no reason fails the run, and so does a run that
# reports no test, and on CI (CI=true), which has what the end-to-end
# tests need, a run in which they all skipped; otherwise the status is
# ctest's, for a skip is the environment's.
#   tools/ctest.sh CTEST-ARGUMENT...
set -u
report=$(mktemp "${TMPDIR:-/tmp}/trellmox-ctest.XXXXXX") || exit 1
e2e=$(mktemp "${TMPDIR:-/tmp}/trellmox-ctest.XXXXXX") || exit 1
trap 'rm -f "$report" "$e2e"' EXIT
trap 'exit 1' INT TERM HUP
ctest --output-junit "$report" "$@"
status=$?
# The end-to-end tests among those chosen.
ctest "$@" -N -L '^e2e$' | sed -n 's/^ *Test *#[0-9]*: //p' >"$e2e"

# The JUnit report: a <testcase> element a test, status="notrun" when it
# was skipped, its output in <system-out>.
awk -v ci="${CI:-}" -v e2e="$e2e" '
function unxml(s) {
	gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
	gsub(/&apos;/, "'\''", s); gsub(/&amp;/, "\\&", s)
	return s
}
function attr(line, name) {
	if (!match(line, " " name "=\"[^\"]*\""))
		return ""
	return unxml(substr(line, RSTART + length(name) + 3,
	    RLENGTH - length(name) - 4))
}
function add(text, line) { return text == "" ? line : text " " line }
function output(line) {
	line = unxml(line)
	if (gtest == 0 && line ~ /: Skipped$/) { gtest = 1; return }
	if (gtest == 1 && line ~ /^(\[  SKIPPED \]|\[----------\]|Google Test trace:)/) {
		gtest = 2
		return
	}
	# Older GoogleTest prints a skip made before any test runs twice.
	if (gtest == 1 && line != "" && line != last) said = add(said, line)
	if (gtest == 1 && line != "") last = line
	if (gtest == 0 && line != "") printed = add(printed, line)
}
BEGIN { while ((getline line < e2e) > 0) end_to_end[line] = 1 }
/<testcase / {
	tests++
	name = attr($0, "name")
	skipped = $0 ~ / status="notrun"/
	gtest = 0; said = ""; printed = ""; last = ""; inside = 0
	if (name in end_to_end) e2e_tests++
}
skipped && /<system-out>/ { inside = 1; sub(/.*<system-out>/, "") }
inside {
	line = $0
	if (sub(/<\/system-out>.*/, "", line)) inside = 0
	output(line)
}
skipped && /<\/testcase>/ {
	why = gtest ? said : printed
	if (why == "") { why = "(it gave no reason)"; silent++ }
	if (!listed++) print "\nWhy the skipped tests did not run:"
	print "\t" name ": " why
	# Skips for one reason are counted together whatever numbers, such
	# as a process id, their words hold.
	kind = why
	gsub(/[0-9]+/, "N", kind)
	if (!(kind in by_reason)) reasons[++kinds] = kind
	by_reason[kind]++
	if (name in end_to_end) {
		if (!(why in e2e_reason)) e2e_why = (e2e_why == "" ? "" : e2e_why "; ") why
		e2e_reason[why] = 1
		e2e_skipped++
	}
	skipped = 0
}
END {
	if (kinds) print ""
	for (i = 1; i <= kinds; i++)
		print by_reason[reasons[i]] " " (by_reason[reasons[i]] == 1 ? "test" : "tests") \
		    " skipped: " reasons[i]
	if (e2e_tests && e2e_skipped == e2e_tests)
		print e2e_tests " end-to-end " (e2e_tests == 1 ? "test" : "tests") \
		    " skipped: " e2e_why "; the program was not run"
	fflush()
	if (e2e_tests && e2e_skipped == e2e_tests && ci == "true") {
		print "ctest.sh: on CI every end-to-end test skipped, " \
		    "and so the program was never tested" > "/dev/stderr"
		exit 1
	}
	if (tests == 0) {
		print "ctest.sh: ctest reported no test" > "/dev/stderr"
		exit 1
	}
	if (silent) {
		print "ctest.sh: " silent " skipped test(s) gave no reason" \
		    > "/dev/stderr"
		exit 1
	}
}' "$report" || exit 1
exit "$status"
