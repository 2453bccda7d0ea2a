#!/bin/sh
# Static analysis of the shipped sources: clang-tidy with the project's
# .clang-tidy, and cppcheck. Needs a configured build for the compile
# commands.
set -eu
build=${1:-build/debug}
clang-tidy -p "$build" --quiet src/common.cc src/trellmox.cc
cppcheck --quiet --error-exitcode=1 --enable=warning,style,performance,portability \
	--inline-suppr --std=c++17 --language=c++ -D__GLIBC__ -I src \
	--suppress=missingIncludeSystem src/common.cc src/trellmox.cc
echo "static analysis: clean"
