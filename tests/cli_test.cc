// These tests run the command line through the real binary. Standard
// input is not a terminal here, so a run whose settings are complete stops
// at the password prompt's echo control with status 3, and nothing is
// connected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "client_runner.h"
#include "in_process.h"
#include "libc.h"
#include "scenario.h"
#include "wire.h"

namespace {

// This stands for what the C library's option parser says of the case's
// arguments, since those texts are the C library's words, not the
// program's.
const std::string kParser = "{parser}";

// parser_says() gives the option parser's diagnostic for args as the
// client's options take them, up to the first option it refuses, with
// program as the name: the client's C library's words, from its probe.
std::string parser_says(const std::string &program,
                        const std::vector<std::string> &args) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  return libc_parser_says(words);
}

const std::string kUsage =
    "Usage: trellmox [options] [[<user>@]host[:<port>]]\n"
    "  Options:\n"
    "    -1     : switch to version 1 (MD5) protocol\n"
    "    -d     : enable debug messages\n"
    "    -l user: specify user name if different from current\n"
    "    -i ip  : specity alternate hostname or IP to open\n"
    "  Deprecated options:\n"
    "    -h host: specify host other than " DEFAULT_HOST
    "\n"
    "    -p port: use port other than 2002\n"
    "    -u user: same as -l\n"
    "\n";
// Written as getopt meets each option, so a row joins these warnings in command line order, ahead
// of whatever ends the run.
const std::string kWarnH = "WARNING: The use of -h is deprecated\n";
const std::string kWarnP = "WARNING: The use of -p is deprecated\n";
const std::string kWarnU = "WARNING: The use of -u is deprecated\n";
// Only a warning: the run goes on. settle_alt_ip() prints it before the line break check and the
// lookup, so it comes first in a row that also expects one of those errors.
const std::string kOldIp =
    "WARNING: Alternative IP unsupported with old protocol\n";

const std::string kUserBreak =
    "User name holds a line break; a protocol line cannot carry it\n";
// Begins with the label settle_alt_ip() hands to refuse_line_break(), which runs before the
// lookup; such an address therefore never gets the "Cannot resolve" message.
const std::string kAltBreak =
    "Alternate address holds a line break; a protocol line cannot carry it\n";

// This is one whole address, whose leading zeros are read as octal.
const std::string kLongAlt = std::string(240, '0') + "10.0.0.7";

// A cli_case runs the client with these arguments and with standard input
// not a terminal, and gives all it writes and its status. {bin} in err
// stands for the client's path, as argv[0] names it.
struct cli_case {
  // Also the source of the test's name, so no two rows may come out the same after test_name().
  const char *name;
  std::vector<std::string> args = {};
  // Both streams are compared whole, so a row that leaves one out demands that nothing was written
  // to it.
  std::string out = "", err = "";
  // Not one of the client's exit statuses, so a row that forgets its own does not match an
  // ordinary exit.
  int status = -1;
};

// Found by googletest through the argument's namespace; without it a failure would show the row as
// raw bytes.
void PrintTo(const cli_case &c, std::ostream *os) { *os << c.name; }

const cli_case kCommandLines[] = {
    {.name = "unknown option",
     .args = {"-x"},
     .out = kUsage,
     .err = kParser,
     .status = 1},
    {.name = "option without its argument",
     .args = {"-l"},
     .out = kUsage,
     .err = kParser,
     .status = 1},
    {.name = "deprecated options warn before an unknown one",
     .args = {"-h", "other", "-p", "2100", "-x"},
     .out = kUsage,
     .err = kWarnH + kWarnP + kParser,
     .status = 1},
    {.name = "two operands",
     .args = {"gate", "other"},
     .out = kUsage,
     .status = 1},
    {.name = "option after the operand",
     .args = {"gate", "-d"},
     .out = kUsage,
     .status = 1},
    {.name = "-l and a host",
     .args = {"-l", "bob", "gate"},
     .err = not_a_terminal(),
     .status = 3},
    {.name = "double dash, then an operand like an option",
     .args = {"--", "-gate"},
     .err = not_a_terminal(),
     .status = 3},
    {.name = "-u then -l",
     .args = {"-u", "bob", "-l", "carol", "gate"},
     .err = kWarnU + not_a_terminal(),
     .status = 3},
    {.name = "each deprecated option warns each time",
     .args = {"-p", "1", "-u", "a", "-h", "b", "-u", "c"},
     .err = kWarnP + kWarnU + kWarnH + kWarnU + not_a_terminal(),
     .status = 3},
    {.name = "alternate address on the old protocol",
     .args = {"-1", "-i", "10.0.0.7", "-l", "a", "gate"},
     .err = kOldIp + not_a_terminal(),
     .status = 3},
    {.name = "alternate name that does not resolve",
     .args = {"-i", kUnresolvable, "-l", "a", "gate"},
     .err = "Cannot resolve '" + kUnresolvable + "' to an IP address\n",
     .status = 1},
    {.name = "old protocol warns before the name fails",
     .args = {"-1", "-i", kUnresolvable, "gate"},
     .err =
         kOldIp + "Cannot resolve '" + kUnresolvable + "' to an IP address\n",
     .status = 1},
    // This client speaks IPv4 only, and says so after the failed lookup.
    {.name = "alternate IPv6 address",
     .args = {"-i", "2001:db8::7", "-l", "a", "gate"},
     .err = "Cannot resolve '2001:db8::7' to an IP address\n" + kNoIpv6,
     .status = 1},
    {.name = "alternate IPv6 address in brackets",
     .args = {"-i", "[::1]", "-l", "a", "gate"},
     .err = "Cannot resolve '[::1]' to an IP address\n" + kNoIpv6,
     .status = 1},
    {.name = "alternate name with colons, no IPv6 address",
     .args = {"-i", "a:b", "-l", "a", "gate"},
     .err = "Cannot resolve 'a:b' to an IP address\n",
     .status = 1},
    {.name = "user name too long",
     .args = {std::string(248, 'u') + "@gate"},
     .err = "User name too long: a protocol line holds at most 255 bytes\n",
     .status = 1},
    {.name = "alternate address too long",
     .args = {"-i", kLongAlt, "gate"},
     .err = "Alternate address too long: a protocol line holds at most 255 "
            "bytes\n",
     .status = 1},
    {.name = "empty user name",
     .args = {"-d", "-d", "@gate"},
     .err = not_a_terminal(),
     .status = 3},
    // No field may put a line of its own on the wire.
    {.name = "line break in the login name",
     .args = {"-l", "alice 2\nPERMIT 0\nUSER bob", "gate"},
     .err = kUserBreak,
     .status = 1},
    {.name = "carriage return in the operand's user name",
     .args = {"alice\r@gate"},
     .err = kUserBreak,
     .status = 1},
    {.name = "line break in the alternate address",
     .args = {"-i", "10.0.0.7\nPERMIT 0", "-l", "a", "gate"},
     .err = kAltBreak,
     .status = 1},
    {.name = "carriage return in the alternate address, old protocol",
     .args = {"-1", "-i", "10.0.0.7\r", "-l", "a", "gate"},
     .err = kOldIp + kAltBreak,
     .status = 1},
    // The text counts as an address only when the whole of it is one.
    {.name = "alternate address with text after it",
     .args = {"-i", "10.0.0.7 x", "-l", "a", "gate"},
     .err = "Cannot resolve '10.0.0.7 x' to an IP address\n",
     .status = 1},
    {.name = "space and colon in the login name",
     .args = {"-l", "a b:c", "gate"},
     .err = not_a_terminal(),
     .status = 3},
    // The usual long options work only as the sole argument.
    {.name = "--help", .args = {"--help"}, .out = kUsage, .status = 0},
    {.name = "--version",
     .args = {"--version"},
     .out = "trellmox " TRELLMOX_VERSION "\n",
     .status = 0},
    {.name = "--help with a host",
     .args = {"--help", "gate"},
     .out = kUsage,
     .err = kParser,
     .status = 1},
    {.name = "--version after an option",
     .args = {"-d", "--version"},
     .out = kUsage,
     .err = kParser,
     .status = 1},
    // Only the whole word counts, not a word it begins or that begins it.
    {.name = "--helpx is a bad option",
     .args = {"--helpx"},
     .out = kUsage,
     .err = kParser,
     .status = 1},
    {.name = "--versio is a bad option",
     .args = {"--versio"},
     .out = kUsage,
     .err = kParser,
     .status = 1},
    {.name = "--help after a double dash is a host",
     .args = {"--", "--help"},
     .err = not_a_terminal(),
     .status = 3},
};

class Arguments : public ::testing::TestWithParam<cli_case> {};

TEST_P(Arguments, Run) {
  const cli_case &c = GetParam();
  client_run run;
  run.args = c.args;
  run.tty = false;
  client_result r = run_client(run);
  const std::string bin = client_binary();
  EXPECT_EQ(r.out, c.out);
  const bool parsed = c.err.find(kParser) != std::string::npos;
  EXPECT_EQ(r.err, parsed
                       ? replace_all(c.err, kParser, parser_says(bin, c.args))
                       : c.err);
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Arguments,
                         ::testing::ValuesIn(kCommandLines),
                         [](const ::testing::TestParamInfo<cli_case> &p) {
                           return test_name(p.param.name);
                         });

TEST(CommandLine, NoUserNameFromAnySource) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as an unknown uid";
  client_run run;
  run.args = {"gate"};
  run.tty = false;
  run.uid = 54321;  // No passwd entry has this id.
  temp_dir dir("trellmox-public");
  run.binary = public_copy_of_client(dir);
  ASSERT_FALSE(run.binary.empty());
  // The client inherits this process's login session, and with it the
  // login name getlogin() finds.
  if (const char *login = getlogin())
    GTEST_SKIP() << "needs a session without a login name; getlogin() "
                    "gives '"
                 << login << "' here";
  client_result r = run_client(run);
  EXPECT_EQ(r.err, "Cannot determine username; please use -l\n");
  EXPECT_EQ(r.status, 2);
  run.args = {"-l", "bob", "gate"};
  EXPECT_EQ(run_client(run).status, 3) << "-l settles it";
}

}  // namespace
