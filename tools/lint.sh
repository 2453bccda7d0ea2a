#!/bin/sh
# Static analysis of the shipped sources: clang-tidy with the project's
# .clang-tidy, and cppcheck; and the layout of the sources and the tests
# by clang-format. Needs a configured build for the compile
# commands. Prints each finding, then what each tool checked and how many
# findings it had; fails on any finding, or when there is nothing to check.
set -eu
build=${1:-build/debug}
cd "$(dirname "$0")/.."
fail() { echo "lint: $*" >&2; exit 1; }

sources=$(ls src/*.cc 2>/dev/null || true)
[ -n "$sources" ] || fail "no sources in src/"
[ -f "$build/compile_commands.json" ] ||
	fail "no $build/compile_commands.json (configure the build first)"
for f in $sources; do
	grep -q "\"file\": \".*/$f\"" "$build/compile_commands.json" ||
		fail "$f has no compile command in $build"
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Counts the diagnostic lines, one a finding, of the given severities.
findings() {
	grep -c -E "^[^ ].*:[0-9]+:[0-9]+: ($1): " "$out" || true
}

# A tool that failed without a finding did not check anything.
ran() {
	[ "$2" -eq 0 ] || [ "$3" -gt 0 ] || fail "$1 failed (status $2) with no finding"
}

# One file a run: clang-tidy 14's va_list check learns va_start in the
# first file of a run only, and in each later file takes every va_list
# for one never started.
status=0
: >"$out"
for f in $sources; do
	clang-tidy -p "$build" --quiet "$f" >>"$out" 2>&1 || status=$?
done
# Its tally of suppressed diagnostics ("N warnings generated.") is not a
# finding: dropped.
grep -v -E '^[0-9]+ (warning|error)s?( and [0-9]+ errors?)? generated\.$' \
	"$out" || true
tidy=$(findings 'warning|error')
ran clang-tidy "$status" "$tidy"

status=0
# shellcheck disable=SC2086
cppcheck --quiet --enable=warning,style,performance,portability \
	--inline-suppr --std=c++17 --language=c++ -D__GLIBC__ -I src \
	--suppress=missingIncludeSystem \
	--template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
	$sources >"$out" 2>&1 || status=$?
cat "$out"
cpp=$(findings 'error|warning|style|performance|portability|information')
ran cppcheck "$status" "$cpp"

# The layout, by the .clang-format nearest each file (src/, tests/,
# tests/shims/), with the one clang-format the style is pinned to: another
# release formats the same configuration differently.
format=clang-format-14
command -v "$format" >/dev/null 2>&1 || fail "no $format (Debian 12's clang-format)"
formatted=$(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'tests/*.c' \
	'bench/*.c')
[ -n "$formatted" ] || fail "no sources to format"
status=0
# shellcheck disable=SC2086
"$format" --dry-run -Werror --style=file $formatted >"$out" 2>&1 || status=$?
cat "$out"
layout=$(grep -c -E '^[^ ].*:[0-9]+:[0-9]+: error: ' "$out" || true)
ran "$format" "$status" "$layout"

# shellcheck disable=SC2086
set -- $sources
echo "lint: $* ($# files)"
echo "  clang-tidy, the checks of .clang-tidy: $tidy findings"
echo "  cppcheck, warning style performance portability: $cpp findings"
# shellcheck disable=SC2086
set -- $formatted
echo "  $format, the layout of $# files: $layout lines to change"
[ $((tidy + cpp + layout)) -eq 0 ] || fail "$((tidy + cpp + layout)) findings"
