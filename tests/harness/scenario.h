// A table row describes a whole exchange, and play() carries it out: it
// starts the scripted server with the row's options, runs the client
// against it, and compares every output and the wire. test_name() turns a
// row's name into a test's.
#ifndef TRELLMOX_TESTS_SCENARIO_H
#define TRELLMOX_TESTS_SCENARIO_H

#include <iosfwd>
#include <string>
#include <vector>

#include "account.h"

// A scenario holds one whole exchange: the server's options, which follow
// "-c" and the test challenge; the client's own arguments and environment;
// what is typed, which is the test password's line unless the row says
// otherwise; and everything expected, with the server's wire log compared
// exactly. An empty wire also means that nothing connected. {port} in the
// client's arguments and in out and err stands for the server's port,
// which is known only once the server runs. Rows name their fields, so
// that each reads without the struct beside it.
struct scenario {
  const char *name;
  std::vector<std::string> server = {};
  std::vector<std::string> client = {};
  std::string typed = kPassword + "\n";
  int status = -1;  // Each row gives its own.
  std::string out = "", err = "", wire = "";
  std::string password = kPassword;  // This must never be shown.
  std::vector<std::string> env = {};
};

void play(const scenario &sc);
// Test lists show a scenario by its name.
void PrintTo(const scenario &sc, std::ostream *os);
// test_name() makes a test name from a row's readable name. Letters and
// digits stay, and each run of other characters becomes one '_', since a
// test name may hold nothing else.
std::string test_name(const char *readable);

#endif
