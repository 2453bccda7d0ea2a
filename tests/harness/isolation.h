// These helpers run code apart from the machine: a body in new
// namespaces, with a network of its own and private mounts, or the client
// with a system file replaced. A client_result is packed into a string to
// bring it back out of the child.
#ifndef TRELLMOX_TESTS_ISOLATION_H
#define TRELLMOX_TESTS_ISOLATION_H

#include <functional>
#include <string>

#include "client_runner.h"

// run_isolated() runs body in a child process in new namespaces
// (CLONE_NEWNET with its loopback up, CLONE_NEWNS with mounts kept
// private) and hands back what body returned. body must not use test
// assertions, because a failure in the child never reaches the test.
struct isolated {
  bool unavailable = false;  // The namespaces cannot be made; why says so.
  bool ok = false;
  std::string result, why;
};
isolated run_isolated(int clone_flags,
                      const std::function<std::string()> &body);

// run_with_file_over() runs the client with a file of the test's own
// bound over path, a system file such as /etc/services, in a private mount
// namespace, and in a user namespace as well when the tests are not root.
// content() is called inside, where the ids are those the client runs
// with, so that the file can name them. read_only binds it read-only.
struct replaced_run {
  std::string skipped;  // This says why it cannot run here, if it cannot.
  std::string failure;  // This is the isolated run's own failure.
  client_result result;
};
replaced_run run_with_file_over(const std::string &path,
                                const std::function<std::string()> &content,
                                const client_run &run, bool read_only = false);

// pack() turns every field of a client_result into one string, and
// unpack() turns it back, so that a result can come out of run_isolated().
std::string pack(const client_result &r);
client_result unpack(const std::string &packed);

#endif
