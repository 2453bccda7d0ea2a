// Nearly every test here runs the client, or the prompt, on a
// pseudo-terminal. Where none can be opened, as in a build root without
// /dev/pts, the tests that need one skip and say why rather than fail on
// openpty(), because the environment decides that, not the code under
// test.
// Each test runs in a process of its own under CTest, so the tests chosen
// for this run tell whether it needs a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The build names the suites that need a terminal, separated by commas,
// or leaves the list empty when all do.
bool needs_terminal(const std::string &suite) {
  const std::string list = TERMINAL_SUITES;
  if (list.empty()) return true;
  const std::string name = suite.substr(suite.rfind('/') + 1);
  return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

bool chosen_need_terminal() {
  const testing::UnitTest *all = testing::UnitTest::GetInstance();
  for (int i = 0; i < all->total_test_suite_count(); i++) {
    const testing::TestSuite *suite = all->GetTestSuite(i);
    if (suite->test_to_run_count() > 0 && needs_terminal(suite->name()))
      return true;
  }
  return false;
}

class terminals : public testing::Environment {
 public:
  void SetUp() override {
    if (!chosen_need_terminal()) return;
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
      close(master);
      close(slave);
      return;
    }
    GTEST_SKIP() << "no pseudo-terminal can be opened here (openpty(): "
                 << std::strerror(errno) << ")";
  }
};

testing::Environment *const registered =
    testing::AddGlobalTestEnvironment(new terminals);

}  // namespace
