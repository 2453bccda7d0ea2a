#!/bin/sh
# Runs ctest with the arguments given, then says why each skipped test
# did not run, in the test's own words: ctest itself names them only.
# The words are the GoogleTest skip message (without the trace of where
# it was), or all a script printed before it exited with its skip code. A skip that gives no reason fails
# the run, and so does a run that reports no test; otherwise the status
# is ctest's.
#   tools/ctest.sh CTEST-ARGUMENT...
set -u
report=$(mktemp "${TMPDIR:-/tmp}/trellmox-ctest.XXXXXX") || exit 1
trap 'rm -f "$report"' EXIT
trap 'exit 1' INT TERM HUP
ctest --output-junit "$report" "$@"
status=$?

# The JUnit report: a <testcase> element a test, status="notrun" when it
# was skipped, its output in <system-out>.
awk -v status="$status" '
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
/<testcase / {
	tests++
	name = attr($0, "name")
	skipped = $0 ~ / status="notrun"/
	gtest = 0; said = ""; printed = ""; last = ""; inside = 0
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
	skipped = 0
}
END {
	fflush()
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
