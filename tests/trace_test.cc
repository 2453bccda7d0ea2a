// These tests check the program's name, the trace and the report of lost
// output in this process.
#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "in_process.h"

namespace {

TEST(Progname, TakesTheTextAfterTheLastSlash) {
  const struct {
    const char *path, *name;
  } cases[] = {{"/usr/bin/trellmox", "trellmox"},
               {"trellmox", "trellmox"},
               {"./a/b/", ""},
               {"", ""},
               {"/", ""}};
  for (const auto &c : cases) EXPECT_STREQ(progname(c.path), c.name) << c.path;
}

TEST(Dbg, WritesNothingAtLevelZero) {
  debug_level level(0);
  capture out(1);
  dbg("Connecting to %s:%d\n", "gate", 2002);
  EXPECT_EQ(out.text(), "");
}

TEST(Dbg, PrefixesAndKeepsPercentSignsFromData) {
  debug_level level(1);
  capture out(1);
  printf("before\n");
  dbg("Received: '%s'\n", "100% %s %d");
  printf("after\n");
  EXPECT_EQ(out.text(), "before\nDEBUG: Received: '100% %s %d'\nafter\n");
}

TEST(Dbg, CutsTheLineAt255Bytes) {
  debug_level level(2);
  capture out(1);
  dbg("%s\n", std::string(300, 'x').c_str());
  EXPECT_EQ(out.text(), "DEBUG: " + std::string(248, 'x'));
}

// A write that failed earlier is reported even when nothing is left to
// flush at the end, as after a line written to a terminal.
TEST(ReportLostOutput, SaysOnceThatStandardOutputFailed) {
  {
    capture err(2);
    report_lost_output();
    EXPECT_EQ(err.text(), "") << "nothing failed";
  }
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  dup2(full, 1);
  close(full);
  printf("OK access granted\n");
  fflush(stdout);
  std::string reported;
  {
    capture err(2);
    report_lost_output();
    reported = err.text();
  }
  clearerr(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(reported, "write(): " + std::string(strerror(ENOSPC)) + "\n");
}

}  // namespace
