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
#   make test-release the end-to-end tests on the release binary, then the
#                     memory tests on the binary built with Debian's flags
#   make test-clang   the debug suite built by clang, then the memory tests
#                     on clang's release binary
#   make test-musl    the end-to-end tests on the client, its shims and
#                     the C library probe built against musl, with
#                     libmd built from Debian's source package
#   make test-flags   the debug suite built by gcc and by clang with the
#                     flags dpkg-buildflags gives (every hardening
#                     feature, fortified)
#   make test-compat  the debug suite, then the end-to-end tests on the
#                     release binary, with every fallback of src/compat.h
#                     that can run here forced
#   make test-busy    the debug suite three times over with every core
#                     kept busy and twice as many test jobs as cores
#   make test-i386    the whole suite built for i386 by the i686 cross
#                     compiler and run natively, the sandbox included
#   make test-aarch64 the unit suites that run no process of their own
#                     (the sandbox's program table among them), built for
#                     aarch64 and run under qemu-user
#   make lint         clang-tidy and cppcheck over the program's sources,
#                     as built and with every fallback forced,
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
#   make check-debian the packages built by sbuild (unshare) in a clean
#                     chroot of this release, tested by autopkgtest
#                     (unshare), and lintian-clean by this release's lintian
#                     and trixie's (as root)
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
# bash-completion) under tmux, and the keyboard tests bash, dash and zsh.
TEST_NEEDS = $(BUILD_NEEDS) $(RUN_NEEDS) pc:gtest:libgtest-dev cmd:mandoc:mandoc \
	cmd:script:bsdutils cmd:tmux:tmux cmd:zsh:zsh cmd:dash:dash \
	file:/usr/share/bash-completion/bash_completion:bash-completion
# dpkg-buildpackage runs the tests, and so needs what they need; it
# also takes build-essential as given in every package build.
PACKAGE_NEEDS = $(TEST_NEEDS) cmd:git:git cmd:dpkg-buildpackage:dpkg-dev \
	cmd:dh:debhelper \
	file:/usr/share/build-essential/essential-packages-list:build-essential
LINT_NEEDS = $(TEST_NEEDS) cmd:clang-tidy:clang-tidy cmd:cppcheck:cppcheck \
	cmd:clang-format-14:clang-format-14
# The memory tests also run on a build with the flags dpkg-buildflags gives.
RELEASE_TEST_NEEDS = $(TEST_NEEDS) cmd:dpkg-buildflags:dpkg-dev
MEMCHECK_NEEDS = $(TEST_NEEDS) cmd:valgrind:valgrind
CLANG_NEEDS = $(TEST_NEEDS) cmd:clang:clang cmd:clang++:clang
MUSL_NEEDS = $(TEST_NEEDS) cmd:musl-gcc:musl-tools cmd:dpkg-source:dpkg-dev \
	cmd:readelf:binutils cmd:make:make cmd:xz:xz-utils
FLAGS_NEEDS = $(CLANG_NEEDS) cmd:dpkg-buildflags:dpkg-dev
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
# The foreign architectures' libraries come from dpkg's multiarch
# (tools/deps.sh adds the architecture). Debian's g++-multilib would
# remove the cross compilers, so i386 is built by the i686 one.
I386_NEEDS = $(TEST_NEEDS) cmd:i686-linux-gnu-g++:g++-i686-linux-gnu \
	file:/usr/lib/i386-linux-gnu/pkgconfig/libmd.pc:libmd-dev:i386 \
	file:/usr/lib/i386-linux-gnu/libgtest.a:libgtest-dev:i386
AARCH64_NEEDS = $(TEST_NEEDS) cmd:aarch64-linux-gnu-g++:g++-aarch64-linux-gnu \
	cmd:qemu-aarch64:qemu-user \
	file:/usr/lib/aarch64-linux-gnu/pkgconfig/libmd.pc:libmd-dev:arm64 \
	file:/usr/lib/aarch64-linux-gnu/libgtest.a:libgtest-dev:arm64
CHECK_DEBIAN_NEEDS = $(CHECK_FRESH_NEEDS) cmd:sbuild:sbuild \
	cmd:mmdebstrap:mmdebstrap cmd:autopkgtest:autopkgtest \
	cmd:newuidmap:uidmap cmd:lintian:lintian cmd:dpkg-buildpackage:dpkg-dev \
	cmd:dh:debhelper cmd:git:git cmd:cmake:cmake cmd:ninja:ninja-build \
	cmd:pkg-config:pkg-config pc:libmd:libmd-dev
CI_NEEDS = $(LINT_NEEDS) $(RELEASE_TEST_NEEDS) $(MEMCHECK_NEEDS) $(CLANG_NEEDS) $(FUZZ_NEEDS) $(BENCH_NEEDS) \
	$(MUSL_NEEDS) $(FLAGS_NEEDS) \
	$(CHECK_INSTALL_NEEDS) $(CHECK_FRESH_NEEDS) $(CHECK_DEBIAN_NEEDS)
CI_NEEDS += $(I386_NEEDS) $(AARCH64_NEEDS)

DEPS = tools/deps.sh
DEBUG = cmake --preset debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null && \
	cmake --build --preset debug
RELEASE_SERVER = cmake --build --preset release --target permit_server

.PHONY: all release deps deps-ci test demo install uninstall package \
	test-release test-clang test-musl test-flags test-compat test-busy lint asan memcheck fuzz bench check-install \
	check-fresh check-debian clean
.PHONY: test-i386 test-aarch64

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

# Debian's -O2 lays the stack out otherwise than the release build's
# -O3: a copy of the password that one overwrites may survive in the other.
test-release: deps release
	@$(DEPS) $(RELEASE_TEST_NEEDS)
	$(DEBUG)
	tools/ctest.sh --preset release-e2e
	tools/debian-flags.sh -DTRELLMOX_WERROR=$(WERROR)
	tools/ctest.sh --preset debian-flags-memory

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

# The tests are glibc's; what they put into the client, and what they ask
# of its C library, are musl's (tests/harness/libc.h).
test-musl:
	@$(DEPS) $(MUSL_NEEDS)
	$(DEBUG)
	tools/musl.sh $(WERROR)
	tools/ctest.sh --preset musl-e2e

test-flags:
	@$(DEPS) $(FLAGS_NEEDS)
	tools/test-flags.sh $(WERROR)

test-compat: deps
	cmake --preset compat -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset compat
	tools/ctest.sh --preset compat
	cmake --preset compat-release -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset compat-release
	tools/ctest.sh --preset compat-release-e2e

test-busy: deps
	$(DEBUG)
	tools/test-busy.sh

test-i386:
	@$(DEPS) $(I386_NEEDS)
	cmake --preset i386 -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset i386
	tools/ctest.sh --preset i386

# qemu-user runs one program: the host cannot start the aarch64 client,
# the scripted server or a terminal's leader from a test, so the suites
# that run processes of their own are left out, and qemu-user installs
# no guest's seccomp filter, so the program table alone proves it there.
test-aarch64:
	@$(DEPS) $(AARCH64_NEEDS)
	cmake --preset aarch64 -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset aarch64
	tools/ctest.sh --preset aarch64
	@echo "test-aarch64: not run behind qemu-user, since they start processes" \
		"of their own: the end-to-end suite, Harness, AskUser, LeftBehind" \
		"and OpenConnection.ReportsEachLocalFailureWithItsCode; nor" \
		"TerminalJobs and the two Signals tests of faults and stops, which" \
		"hang or fail under qemu-user"

lint:
	@$(DEPS) $(LINT_NEEDS)
	cmake --preset debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	tools/lint.sh build/debug
	cmake --preset compat -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	tools/lint.sh build/compat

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

check-debian:
	@$(DEPS) $(CHECK_DEBIAN_NEEDS)
	cmake --preset release -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	tools/check-debian.sh build/release

clean:
	rm -rf build
