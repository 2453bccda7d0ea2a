// A whole exchange as a table row, and its player: the scripted server
// started with the row's options, the client run against it, and every
// output and the wire compared; and test names from rows' names.
#ifndef TRELLMOX_TESTS_SCENARIO_H
#define TRELLMOX_TESTS_SCENARIO_H

#include <iosfwd>
#include <string>
#include <vector>

#include "account.h"

// One whole exchange: the server's options (after "-c" and the test
// challenge), the client's own arguments and environment, what is typed
// (the test password's line unless said), and everything expected, the
// server's wire log exactly; an empty wire also means that nothing
// connected. {port} in client arguments and in out and err stands for
// the server's port. Rows name their fields.
struct scenario {
  const char *name;
  std::vector<std::string> server = {};
  std::vector<std::string> client = {};
  std::string typed = kPassword + "\n";
  int status = -1;  // each row gives its own
  std::string out = "", err = "", wire = "";
  std::string password = kPassword;  // must never be shown
  std::vector<std::string> env = {};
};

void play(const scenario &sc);
void PrintTo(const scenario &sc, std::ostream *os);  // its name, in test lists
// A test name from a row's readable name: letters, digits and '_'.
std::string test_name(const char *readable);

#endif
