# Front door for people: wraps the CMake presets. Every check is a target.
#   make              the release binary and man page (build/release)
#   make install      PREFIX=/usr/local DESTDIR= (staging root)
#   make uninstall    removes what make install laid (same PREFIX, DESTDIR)
#   make package      the Debian source and binary packages in build/package
#                     (dpkg-buildpackage, the tests included)
#   make deps         install what make test needs (as root)
#   make test         build and run every test (debug build); each test
#                     that skips says why (tools/ctest.sh)
#   make demo         a whole permit exchange against a loopback demo server
#                     (the release build and the scripted server only)
#   make test-release the end-to-end tests on the release binary
#   make test-clang   the debug suite built by clang, then the memory tests
#                     on clang's release binary
#   make test-busy    the debug suite three times over with every core
#                     kept busy and twice as many test jobs as cores
#   make lint         clang-tidy and cppcheck over the program's sources,
#                     clang-format-14 over the sources and the tests
#   make asan         the tests under AddressSanitizer and UBSan
#   make memcheck     the end-to-end tests with the client under valgrind,
#                     the debug binary and then the release one
#   make fuzz         FUZZ_SECONDS=60 per target
#   make bench        start-up and exchange cost, as ratios to a plain C
#                     client of the project's own (bench/), beside budgets;
#                     tools/profile.sh shows where the instructions go
#   make check-install  install, man page and packages as a user gets them
#   make check-fresh  the README's quick start in minimal Debian roots of this
#                     release and the next, as root and as a normal user,
#                     and its package as root
#                     (as root; FRESH_MINUTES=40 bounds it, FRESH_SUITES=
#                     names other releases)
#   make deps-ci      install what every target needs (CI, as root)
# The release build, install and package never install packages: they
# say what is missing. The builder's CPPFLAGS, CFLAGS, CXXFLAGS and
# LDFLAGS count at every configure; the release build's compiling is
# hardened without CPPFLAGS and CXXFLAGS, its link without LDFLAGS; the
# package has the distribution's flags (contrib/debian/rules). The other
# targets install what they lack when run as root where apt-get exists.

PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 60
FRESH_MINUTES ?= 40
# Empty: this release and the next.
FRESH_SUITES ?=
WERROR ?= OFF

# What each target runs: KIND:NAME:DEBIAN-PACKAGE (see tools/deps.sh). The
# one list: the scripts behind the targets take it as met.
BUILD_NEEDS = cmd:cc:gcc cmd:c++:g++ cmd:cmake:cmake cmd:ninja:ninja-build \
	cmd:pkg-config:pkg-config cmd:gzip:gzip pc:libmd:libmd-dev
# What the program needs to run at all: without /etc/protocols and
# /etc/services every connection fails.
RUN_NEEDS = file:/etc/protocols:netbase file:/etc/services:netbase
# The demo: the release build, the scripted server, and a terminal of
# its own when it has none.
DEMO_NEEDS = $(BUILD_NEEDS) $(RUN_NEEDS) cmd:script:bsdutils \
	cmd:timeout:coreutils
# The completion tests drive bash and zsh (with and without
# bash-completion) under tmux.
TEST_NEEDS = $(BUILD_NEEDS) $(RUN_NEEDS) pc:gtest:libgtest-dev cmd:mandoc:mandoc \
	cmd:script:bsdutils cmd:tmux:tmux cmd:zsh:zsh \
	file:/usr/share/bash-completion/bash_completion:bash-completion
# dpkg-buildpackage runs the tests, and so needs what they need; it
# also takes build-essential as given in every package build.
PACKAGE_NEEDS = $(TEST_NEEDS) cmd:git:git cmd:dpkg-buildpackage:dpkg-dev \
	cmd:dh:debhelper \
	file:/usr/share/build-essential/essential-packages-list:build-essential
LINT_NEEDS = $(TEST_NEEDS) cmd:clang-tidy:clang-tidy cmd:cppcheck:cppcheck \
	cmd:clang-format-14:clang-format-14
MEMCHECK_NEEDS = $(TEST_NEEDS) cmd:valgrind:valgrind
CLANG_NEEDS = $(TEST_NEEDS) cmd:clang:clang cmd:clang++:clang
FUZZ_NEEDS = $(BUILD_NEEDS) cmd:clang:clang cmd:clang++:clang fuzzer-runtime
BENCH_NEEDS = $(DEMO_NEEDS) cmd:valgrind:valgrind
# hardening-check is in devscripts.
CHECK_INSTALL_NEEDS = $(PACKAGE_NEEDS) cmd:man:man-db cmd:lintian:lintian \
	cmd:dpkg-deb:dpkg cmd:apt-get:apt \
	cmd:hardening-check:devscripts cmd:zsh:zsh cmd:bash:bash \
	cmd:mandoc:mandoc cmd:col:bsdextrautils cmd:tmux:tmux cmd:ps:procps \
	cmd:readelf:binutils cmd:clang:clang cmd:clang++:clang
CHECK_FRESH_NEEDS = cmd:debootstrap:debootstrap cmd:unshare:util-linux \
	cmd:chroot:coreutils cmd:git:git cmd:timeout:coreutils
CI_NEEDS = $(LINT_NEEDS) $(MEMCHECK_NEEDS) $(CLANG_NEEDS) $(FUZZ_NEEDS) $(BENCH_NEEDS) \
	$(CHECK_INSTALL_NEEDS) $(CHECK_FRESH_NEEDS)

DEPS = tools/deps.sh
DEBUG = cmake --preset debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null && \
	cmake --build --preset debug
RELEASE_SERVER = cmake --build --preset release --target permit_server

.PHONY: all release deps deps-ci test demo install uninstall package \
	test-release test-clang test-busy lint asan memcheck fuzz bench check-install \
	check-fresh clean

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
	tools/ctest.sh --preset debug

demo:
	@$(DEPS) $(DEMO_NEEDS)
	@$(MAKE) --no-print-directory release
	$(RELEASE_SERVER)
	tools/demo.sh build/release

install: release
	DESTDIR="$(DESTDIR)" tools/install.sh install build/release "$(PREFIX)"

# What make install laid under this PREFIX and DESTDIR, as its record
# there says: the files and the directories it created.
uninstall:
	@DESTDIR="$(DESTDIR)" tools/install.sh uninstall "$(PREFIX)"

# The release build's configure first: the site's settings there (its
# maintainer and default host) are the package's.
package:
	@$(DEPS) --check $(PACKAGE_NEEDS)
	cmake --preset release -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	tools/package.sh build/release build/package -jauto

test-release: deps release
	$(DEBUG)
	tools/ctest.sh --preset release-e2e

# The layout clang gives the stack is not gcc's: a copy of the password
# that gcc's happens to overwrite may survive in clang's.
test-clang:
	@$(DEPS) $(CLANG_NEEDS)
	cmake --preset clang-debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset clang-debug
	tools/ctest.sh --preset clang-debug
	cmake --preset clang-release -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset clang-release
	tools/ctest.sh --preset clang-release-memory

test-busy: deps
	$(DEBUG)
	tools/test-busy.sh

lint:
	@$(DEPS) $(LINT_NEEDS)
	cmake --preset debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	tools/lint.sh build/debug

asan: deps
	cmake --preset asan -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset asan
	tools/ctest.sh --preset asan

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
	$(RELEASE_SERVER)
	cmake --build --preset release --target bench_reference bench_peak
	tools/bench.sh build/release/trellmox build/release/tests/permit_server \
		build/release/bench_reference build/release/bench_peak

check-install:
	@$(DEPS) $(CHECK_INSTALL_NEEDS)
	tools/check-install.sh

check-fresh:
	@$(DEPS) $(CHECK_FRESH_NEEDS)
	tools/check-fresh.sh $(FRESH_MINUTES) $(FRESH_SUITES)

clean:
	rm -rf build
