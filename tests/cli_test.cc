// The command line, run through the real binary. Standard input is not a
// terminal here, so a run whose settings are complete stops at the
// password prompt's echo control with status 3: nothing is connected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string kUsage =
    "Usage: trellmox [options] [[<user>@]host[:<port>]]\n"
    "  Options:\n"
    "    -1     : switch to version 1 (MD5) protocol\n"
    "    -d     : enable debug messages\n"
    "    -l user: specify user name if different from current\n"
    "    -i ip  : specity alternate hostname or IP to open\n"
    "  Deprecated options:\n"
    "    -h host: specify host other than " DEFAULT_HOST "\n"
    "    -p port: use port other than 2002\n"
    "    -u user: same as -l\n"
    "\n";
const std::string kNoTty = kNotATerminal;
const std::string kWarnH = "WARNING: The use of -h is deprecated\n";
const std::string kWarnP = "WARNING: The use of -p is deprecated\n";
const std::string kWarnU = "WARNING: The use of -u is deprecated\n";
const std::string kOldIp =
    "WARNING: Alternative IP unsupported with old protocol\n";

const std::string kUserBreak =
    "User name holds a line break; a protocol line cannot carry it\n";
const std::string kAltBreak =
    "Alternate address holds a line break; a protocol line cannot carry it\n";

struct cli_case {
  std::vector<std::string> args;
  std::string out, err;
  int status;
};

TEST(CommandLine, Table) {
  const std::string bin = client_binary();
  const std::string long_user(248, 'u');
  // A whole address, its leading zeros read as octal.
  const std::string long_alt = std::string(240, '0') + "10.0.0.7";
  const cli_case cases[] = {
      {{"-x"}, kUsage, bin + ": invalid option -- 'x'\n", 1},
      {{"-l"}, kUsage, bin + ": option requires an argument -- 'l'\n", 1},
      {{"-h", "other", "-p", "2100", "-x"}, kUsage,
       kWarnH + kWarnP + bin + ": invalid option -- 'x'\n", 1},
      {{"gate", "other"}, kUsage, "", 1},
      {{"gate", "-d"}, kUsage, "", 1},
      {{"-l", "bob", "gate"}, "", kNoTty, 3},
      {{"--", "-gate"}, "", kNoTty, 3},
      {{"-u", "bob", "-l", "carol", "gate"}, "", kWarnU + kNoTty, 3},
      {{"-p", "1", "-u", "a", "-h", "b", "-u", "c"}, "",
       kWarnP + kWarnU + kWarnH + kWarnU + kNoTty, 3},
      {{"-1", "-i", "10.0.0.7", "-l", "a", "gate"}, "", kOldIp + kNoTty, 3},
      {{"-i", "nosuch.invalid", "-l", "a", "gate"}, "",
       "Cannot resolve 'nosuch.invalid' to an IP address\n", 1},
      {{"-1", "-i", "nosuch.invalid", "gate"}, "",
       kOldIp + "Cannot resolve 'nosuch.invalid' to an IP address\n", 1},
      {{long_user + "@gate"}, "",
       "User name too long: a protocol line holds at most 255 bytes\n", 1},
      {{"-i", long_alt, "gate"}, "",
       "Alternate address too long: a protocol line holds at most 255 "
       "bytes\n",
       1},
      {{"-d", "-d", "@gate"}, "", kNoTty, 3},
      // No field may put a line of its own on the wire.
      {{"-l", "alice 2\nPERMIT 0\nUSER bob", "gate"}, "", kUserBreak, 1},
      {{"alice\r@gate"}, "", kUserBreak, 1},
      {{"-i", "10.0.0.7\nPERMIT 0", "-l", "a", "gate"}, "", kAltBreak, 1},
      {{"-1", "-i", "10.0.0.7\r", "-l", "a", "gate"}, "", kOldIp + kAltBreak,
       1},
      // An address only when the whole text is one.
      {{"-i", "10.0.0.7 x", "-l", "a", "gate"}, "",
       "Cannot resolve '10.0.0.7 x' to an IP address\n", 1},
      {{"-l", "a b:c", "gate"}, "", kNoTty, 3},
      // The usual long options, only as the sole argument.
      {{"--help"}, kUsage, "", 0},
      {{"--version"}, "trellmox " TRELLMOX_VERSION "\n", "", 0},
      {{"--help", "gate"}, kUsage, bin + ": invalid option -- '-'\n", 1},
      {{"-d", "--version"}, kUsage, bin + ": invalid option -- '-'\n", 1},
      {{"--", "--help"}, "", kNoTty, 3},
  };
  for (const auto &c : cases) {
    client_run run;
    run.args = c.args;
    run.tty = false;
    client_result r = run_client(run);
    std::string line;
    for (const auto &a : c.args) line += a + " ";
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, c.status) << line;
  }
}

TEST(CommandLine, NoUserNameFromAnySource) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as an unknown uid";
  client_run run;
  run.args = {"gate"};
  run.tty = false;
  run.uid = 54321;  // no passwd entry
  temp_dir dir("trellmox-public");
  run.binary = public_copy_of_client(dir);
  ASSERT_FALSE(run.binary.empty());
  // The client inherits this process's login session, and with it the
  // login name getlogin() finds.
  if (getlogin() != nullptr) GTEST_SKIP() << "a login name is known here";
  client_result r = run_client(run);
  EXPECT_EQ(r.err, "Cannot determine username; please use -l\n");
  EXPECT_EQ(r.status, 2);
  run.args = {"-l", "bob", "gate"};
  EXPECT_EQ(run_client(run).status, 3) << "-l settles it";
}

}  // namespace
