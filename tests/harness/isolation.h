// Runs apart from the machine: a body in new namespaces (a network of
// its own, private mounts), a run of the client with a system file
// replaced, and a client_result packed to bring it back out.
#ifndef TRELLMOX_TESTS_ISOLATION_H
#define TRELLMOX_TESTS_ISOLATION_H

#include <functional>
#include <string>

#include "run.h"

// Runs body in a child process in new namespaces (CLONE_NEWNET with its
// loopback up, CLONE_NEWNS with mounts kept private) and hands back what
// body returned. body must not use test assertions: it runs apart.
struct isolated {
  bool unavailable = false;  // the namespaces cannot be made here; see why
  bool ok = false;
  std::string result, why;
};
isolated run_isolated(int clone_flags,
                      const std::function<std::string()> &body);

// A run of the client with a file of the test's own bound over path (a
// system file such as /etc/services), in a private mount namespace, with
// a user namespace when not root. content() gives the file's bytes from
// inside, where the ids are those the client runs with; read_only binds
// it read-only.
struct replaced_run {
  std::string skipped;  // why it cannot be done here; empty when it ran
  std::string failure;  // the isolated run's own failure
  client_result result;
};
replaced_run run_with_file_over(const std::string &path,
                                const std::function<std::string()> &content,
                                const client_run &run, bool read_only = false);

// A client_result as one string and back, every field, to bring it out of
// run_isolated.
std::string pack(const client_result &r);
client_result unpack(const std::string &packed);

#endif
