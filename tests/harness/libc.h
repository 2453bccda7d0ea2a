// The client's C library, which need not be the tests' own: its texts and
// numbers come from a probe built by the client's toolchain
// (tests/shims/libc_probe.c), and the shims preloaded into the client are built
// by that toolchain too. TRELLMOX_TEST_SHIMS names the directory that
// holds the probe and the shims of another build; else this build's own
// serve.
#ifndef TRELLMOX_TESTS_LIBC_H
#define TRELLMOX_TESTS_LIBC_H

#include <string>
#include <vector>

// This is the probe's path.
std::string libc_probe();
// shim_library() gives the path of the shim named, such as "failmalloc".
std::string shim_library(const std::string &name);
// libc_strerror() gives the client's C library's text for errnum, or a
// line that says why the probe could not tell.
std::string libc_strerror(int errnum);
// libc_sigrtmin() gives the client's C library's SIGRTMIN, or 0 when the
// probe could not tell.
int libc_sigrtmin();
// libc_parser_says() gives the option parser's diagnostics for the
// client's options, with argv as the command line.
std::string libc_parser_says(const std::vector<std::string> &argv);

#endif
