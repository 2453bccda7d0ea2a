# Front door for people: wraps the CMake presets.
#   make test      install what is missing, build, run every test
#   make demo      a whole permit exchange against a loopback demo server
#   make install   PREFIX=/usr/local DESTDIR= (staging root)
#   make package   a Debian package in build/release
#   make asan      the tests under AddressSanitizer and UBSan
#   make fuzz      FUZZ_SECONDS=60 per target
#   make bench     start-up and exchange cost beside their budgets

PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 60
WERROR ?= OFF

BUILD_PACKAGES = g++ cmake ninja-build pkg-config libmd-dev libgtest-dev \
	mandoc dpkg-dev file
CHECK_PACKAGES = valgrind clang libclang-rt-14-dev clang-tidy cppcheck time \
	man-db bsdutils

.PHONY: all deps test demo install package asan fuzz bench clean \
	print-check-packages

all: deps
	cmake --preset release -DTRELLMOX_WERROR=$(WERROR)
	cmake --build --preset release

deps:
	@tools/deps.sh $(BUILD_PACKAGES)

test: deps
	cmake --preset debug -DTRELLMOX_WERROR=$(WERROR)
	cmake --build --preset debug
	ctest --preset debug

demo: deps
	cmake --preset debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset debug
	tools/demo.sh build/debug

install: all
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

package: all
	cd build/release && cpack -G DEB

asan: deps
	cmake --preset asan -DTRELLMOX_WERROR=$(WERROR)
	cmake --build --preset asan
	ctest --preset asan

fuzz: deps
	@tools/deps.sh $(CHECK_PACKAGES)
	cmake --preset fuzz -DTRELLMOX_WERROR=$(WERROR)
	cmake --build --preset fuzz
	tests/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

bench: all
	@tools/deps.sh $(CHECK_PACKAGES)
	cmake --preset debug -DTRELLMOX_WERROR=$(WERROR) >/dev/null
	cmake --build --preset debug --target permit_server
	bench/bench.sh build/release/trellmox build/debug/tests/permit_server

print-check-packages:
	@echo $(CHECK_PACKAGES)

clean:
	rm -rf build
