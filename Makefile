# Front door for people: wraps the CMake presets. Every check is a target.
#   make              the release binary and man page (build/release)
#   make install      PREFIX=/usr/local DESTDIR= (staging root)
#   make package      a Debian package in build/release
#   make deps         install what make test and make demo need (as root)
#   make test         build and run every test (debug build)
#   make demo         a whole permit exchange against a loopback demo server
#   make test-release the end-to-end tests on the release binary
#   make lint         clang-tidy and cppcheck over the program's sources
#   make asan         the tests under AddressSanitizer and UBSan
#   make memcheck     the end-to-end tests with the client under valgrind,
#                     the debug binary and then the release one
#   make fuzz         FUZZ_SECONDS=60 per target
#   make bench        start-up and exchange cost, as ratios, beside budgets
#   make check-install  install, man page and package as a user gets them
#   make deps-ci      install what every target needs (CI, as root)
# The release build, install and package never install packages: they
# say what is missing. The other targets install what they lack when run
# as root where apt-get exists.

PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 60
WERROR ?= OFF

# What each target runs: KIND:NAME:DEBIAN-PACKAGE (see tools/deps.sh).
BUILD_NEEDS = cmd:cc:gcc cmd:c++:g++ cmd:cmake:cmake cmd:ninja:ninja-build \
	cmd:pkg-config:pkg-config cmd:gzip:gzip pc:libmd:libmd-dev
PACKAGE_NEEDS = $(BUILD_NEEDS) cmd:dpkg:dpkg cmd:dpkg-shlibdeps:dpkg-dev \
	cmd:file:file
# The completion tests drive bash and zsh (with and without
# bash-completion) under tmux.
TEST_NEEDS = $(BUILD_NEEDS) pc:gtest:libgtest-dev cmd:mandoc:mandoc \
	cmd:script:bsdutils cmd:tmux:tmux cmd:zsh:zsh \
	file:/usr/share/bash-completion/bash_completion:bash-completion
LINT_NEEDS = $(TEST_NEEDS) cmd:clang-tidy:clang-tidy cmd:cppcheck:cppcheck
MEMCHECK_NEEDS = $(TEST_NEEDS) cmd:valgrind:valgrind
FUZZ_NEEDS = $(BUILD_NEEDS) cmd:clang:clang cmd:clang++:clang fuzzer-runtime
BENCH_NEEDS = $(TEST_NEEDS) cmd:valgrind:valgrind cmd:timeout:coreutils \
	file:/usr/bin/time:time
CHECK_INSTALL_NEEDS = $(PACKAGE_NEEDS) cmd:man:man-db cmd:lintian:lintian \
	cmd:dpkg-deb:dpkg
CI_NEEDS = $(LINT_NEEDS) $(MEMCHECK_NEEDS) $(FUZZ_NEEDS) $(BENCH_NEEDS) \
	$(CHECK_INSTALL_NEEDS)

DEPS = tools/deps.sh
DEBUG = cmake --preset debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null && \
	cmake --build --preset debug

.PHONY: all release deps deps-ci test demo install package test-release \
	lint asan memcheck fuzz bench check-install clean

all: release

release:
	@$(DEPS) --check $(BUILD_NEEDS)
	cmake --preset release -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset release

deps:
	@$(DEPS) $(TEST_NEEDS)

deps-ci:
	@$(DEPS) $(CI_NEEDS)

test: deps
	$(DEBUG)
	ctest --preset debug

demo: deps
	$(DEBUG)
	tools/demo.sh build/debug

install: release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

package:
	@$(DEPS) --check $(PACKAGE_NEEDS)
	@$(MAKE) --no-print-directory release
	cd build/release && cpack -G DEB

test-release: deps release
	$(DEBUG)
	ctest --preset release-e2e

lint:
	@$(DEPS) $(LINT_NEEDS)
	cmake --preset debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	tools/lint.sh build/debug

asan: deps
	cmake --preset asan -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset asan
	ctest --preset asan

memcheck:
	@$(DEPS) $(MEMCHECK_NEEDS)
	@$(MAKE) --no-print-directory release
	$(DEBUG)
	tools/memcheck.sh build/debug
	tools/memcheck.sh build/debug build/release/trellmox

fuzz:
	@$(DEPS) $(FUZZ_NEEDS)
	cmake --preset fuzz -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset fuzz
	tools/fuzz.sh build/fuzz $(FUZZ_SECONDS)

bench:
	@$(DEPS) $(BENCH_NEEDS)
	@$(MAKE) --no-print-directory release
	cmake --preset debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset debug --target permit_server
	tools/bench.sh build/release/trellmox build/debug/tests/permit_server

check-install:
	@$(DEPS) $(CHECK_INSTALL_NEEDS)
	tools/check-install.sh

clean:
	rm -rf build
