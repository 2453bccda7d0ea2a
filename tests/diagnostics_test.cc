// The manual's DIAGNOSTICS gives each message with the status a run that
// prints it ends with, or says that the run goes on. Each entry is held
// here to the program: a run that prints the message must end with a
// status the entry names, or, where the run goes on, with the status of
// the exchange it goes on to. An entry that no run here can bring says
// why, and the test that brings it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "account.h"
#include "client_runner.h"
#include "libc.h"
#include "server.h"
#include "wire.h"

namespace {

struct entry {
  std::string heading;  // The .It line, as the manual's source writes it.
  std::set<int> statuses;
  bool goes_on = false;
};

// This reads the entries of the one list under DIAGNOSTICS.
std::vector<entry> diagnostics(const std::string &page) {
  std::ifstream in(page);
  std::vector<entry> entries;
  bool inside = false;
  const std::regex status("[Ss]tatus ([0-9]+)");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".Sh ", 0) == 0) inside = line == ".Sh DIAGNOSTICS";
    if (!inside) continue;
    if (line == ".El") break;
    if (line.rfind(".It ", 0) == 0) {
      entries.push_back({line.substr(4), {}, false});
      continue;
    }
    if (entries.empty()) continue;
    for (std::sregex_iterator m(line.begin(), line.end(), status), end;
         m != end; ++m)
      entries.back().statuses.insert(std::stoi((*m)[1]));
    if (line.find("oes on") != std::string::npos ||
        line.find("The status is the exchange's") != std::string::npos)
      entries.back().goes_on = true;
  }
  return entries;
}

struct diagnostic_case {
  const char *entry;  // A part of the entry's .It line.
  std::vector<std::string> server = {};
  // "{server}" stands for 127.0.0.1 and the server's port.
  std::vector<std::string> client = {kUser + "@{server}"};
  std::string typed = kPassword + "\n";
  bool tty = true;
  arrangement where = arrangement::session_leader;
  std::vector<int> ignored = {};
  std::string stdout_file = "";
  std::string shows;  // This is in what the run printed.
  int status;
};

const std::string kLongAlt = std::string(240, '0') + "10.0.0.7";

const diagnostic_case kCases[] = {
    {.entry = "The option parser's own message",
     .client = {"-x"},
     .tty = false,
     .shows = "Usage: ",
     .status = 1},
    {.entry = "WARNING: The use of \\-h is deprecated",
     .client = {"-l", kUser, "-h", "127.0.0.1", "-p", "{port}"},
     .shows = "WARNING: The use of -h is deprecated\n",
     .status = 0},
    {.entry = "WARNING: Alternative IP unsupported with old protocol",
     .client = {"-1", "-i", "10.0.0.7", kUser + "@{server}"},
     .shows = "WARNING: Alternative IP unsupported with old protocol\n",
     .status = 0},
    {.entry = "Cannot resolve",
     .client = {"-i", "10.0.0.7 x", "gate"},
     .tty = false,
     .shows = "Cannot resolve '10.0.0.7 x' to an IP address\n",
     .status = 1},
    {.entry = "User name too long",
     .client = {std::string(248, 'u') + "@gate"},
     .tty = false,
     .shows = "User name too long",
     .status = 1},
    {.entry = "Alternate address too long",
     .client = {"-i", kLongAlt, "gate"},
     .tty = false,
     .shows = "Alternate address too long",
     .status = 1},
    {.entry = "User name holds a line break",
     .client = {"-l", "a\nb", "gate"},
     .tty = false,
     .shows = "User name holds a line break",
     .status = 1},
    {.entry = "Alternate address holds a line break",
     .client = {"-i", "10.0.0.7\nPERMIT 0", "-l", "a", "gate"},
     .tty = false,
     .shows = "Alternate address holds a line break",
     .status = 1},
    {.entry = "tcgetattr()",
     .tty = false,
     .shows = "tcgetattr(): ",
     .status = 3},
    {.entry = "The password must be typed at a terminal",
     .tty = false,
     .shows = "The password must be typed at a terminal",
     .status = 3},
    {.entry = "No password read",
     .typed = "\x04",
     .shows = "No password read; nothing was sent.\n",
     .status = 1},
    // A job in the background that ignores SIGTTIN and SIGTTOU shows the
    // prompt, and its read is refused.
    {.entry = "read()\\&: Ar message\n",
     .typed = "",
     .where = arrangement::background_ttou_ignored,
     .ignored = {SIGTTIN},
     .shows = "read(): " + libc_strerror(EIO) + "\n",
     .status = 1},
    {.entry = "User name and password too long together",
     .client = {"-l", std::string(200, 'a'), "{server}"},
     .typed = std::string(60, 'p') + "\n",
     .shows = "User name and password too long together",
     .status = 1},
    {.entry = "is out of range",
     .client = {kUser + "@127.0.0.1:70000"},
     .shows = "Port 70000 is out of range (0 to 65535)\n",
     .status = 5},
    {.entry = "Unable to determine address of",
     .client = {kUser + "@" + kUnresolvable},
     .shows = "Unable to determine address of '" + kUnresolvable + "'\n",
     .status = 5},
    {.entry = "connect()",
     .client = {kUser + "@127.0.0.1:1"},
     .shows = "connect(): ",
     .status = 5},
    {.entry = "No connection to the permit server",
     .client = {kUser + "@127.0.0.1:1"},
     .shows = "No connection to the permit server '127.0.0.1' at port 1\n",
     .status = 5},
    {.entry = "IPv6 is not spoken",
     .client = {kUser + "@[::1]:2100"},
     .shows = "IPv6 is not spoken",
     .status = 5},
    {.entry = "read(): EOF on socket.",
     .server = {"-x", "user"},
     .shows = "read(): EOF on socket.\n",
     .status = 6},
    {.entry = "Server closed connection instead of responding",
     .server = {"-x", "user"},
     .shows = "Server closed connection instead of responding\n",
     .status = 6},
    {.entry = "Server responded incorrectly",
     .server = {"-a", "HELLO"},
     .shows = "Server responded incorrectly: 'HELLO'\n",
     .status = 6},
    {.entry = "Server's challenge too long",
     .server = {"-c", std::string(250, 'c')},
     .shows = "Server's challenge too long",
     .status = 6},
    {.entry = "Server reports an error",
     .server = {"-w", "another"},
     .shows = "Server reports an error: '",
     .status = 7},
    {.entry = "The verdict itself", .shows = "OK ", .status = 0},
    {.entry = "write()",
     .stdout_file = "/dev/full",
     .shows = "write(): No space left on device\n",
     .status = 0},
};

// The entries that no run here brings, each with why and where it is
// tested.
const std::pair<const char *, const char *> kNotHere[] = {
    {"INTERNAL ERRROR",
     "cannot happen: the option parser gives only the options it knows"},
    {"Unable to malloc() space for user string.",
     "a failed allocation, which FailMalloc/AllocationFailure brings"},
    {"Cannot determine username",
     "an account without a name, which CommandLine.NoUserNameFromAnySource "
     "makes"},
    {"open()", "an unopenable /dev/null, as Edges/EdgeReplacedFile has it"},
    {"getprotobyname", "an /etc/protocols without tcp, as Edges has it"},
    {"Unable to malloc() space for auth string.",
     "a failed allocation, which FailMalloc/AllocationFailure brings"},
    {"Unable to malloc() space for the response digest.",
     "a failed allocation, which FailMalloc/AllocationFailure brings"},
};

bool names(const entry &e, const std::string &part) {
  // A part that ends in a line feed must end the heading.
  if (!part.empty() && part.back() == '\n') {
    const std::string whole = part.substr(0, part.size() - 1);
    return e.heading.size() >= whole.size() &&
           e.heading.compare(e.heading.size() - whole.size(), whole.size(),
                             whole) == 0;
  }
  return e.heading.find(part) != std::string::npos;
}

// The one entry whose heading holds part, or nullptr.
const entry *find_entry(const std::vector<entry> &entries,
                        const std::string &part) {
  const entry *found = nullptr;
  for (const entry &e : entries) {
    if (!names(e, part)) continue;
    if (found != nullptr) return nullptr;
    found = &e;
  }
  return found;
}

const std::vector<entry> &manual() {
  static const std::vector<entry> entries = diagnostics(MANUAL_SOURCE);
  return entries;
}

void PrintTo(const diagnostic_case &c, std::ostream *os) { *os << c.entry; }

class Diagnostic : public ::testing::TestWithParam<diagnostic_case> {};

TEST_P(Diagnostic, EndsWithTheManualsStatus) {
  const diagnostic_case &c = GetParam();
  const entry *e = find_entry(manual(), c.entry);
  ASSERT_NE(e, nullptr) << "no one DIAGNOSTICS entry holds: " << c.entry;
  permit_server server(c.server);
  ASSERT_GT(server.port(), 0);
  const std::string port = std::to_string(server.port());
  client_run run;
  for (std::string arg : c.client) {
    arg = replace_all(arg, "{server}", "127.0.0.1:" + port);
    run.args.push_back(replace_all(arg, "{port}", port));
  }
  run.typed = c.typed;
  run.tty = c.tty;
  run.stdout_file = c.stdout_file;
  run.where = c.where;
  run.ignored_signals = c.ignored;
  client_result r = run_client(run);
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE((r.out + r.err).find(c.shows), std::string::npos)
      << "out: " << r.out << "\nerr: " << r.err;
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(e->statuses.count(r.status) == 1 || (e->goes_on && r.status == 0))
      << "the manual's entry " << e->heading << " gives another status than "
      << r.status;
}

INSTANTIATE_TEST_SUITE_P(
    Manual, Diagnostic, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<diagnostic_case> &p) {
      std::string name;
      for (const char *c = p.param.entry; *c != '\0'; c++)
        if (std::isalnum(static_cast<unsigned char>(*c)))
          name += *c;
        else if (!name.empty() && name.back() != '_')
          name += '_';
      while (!name.empty() && name.back() == '_') name.pop_back();
      return name;
    });

// Every entry is brought by a run above, or says why not; and each entry
// gives a status, or says that the run goes on.
TEST(ManualDiagnostics, EachEntryIsHeldToTheProgram) {
  const std::vector<entry> &entries = manual();
  ASSERT_GT(entries.size(), 20u) << "no DIAGNOSTICS list in " MANUAL_SOURCE;
  for (const entry &e : entries) {
    EXPECT_TRUE(!e.statuses.empty() || e.goes_on)
        << "neither a status nor \"goes on\": " << e.heading;
    int runs = 0;
    for (const diagnostic_case &c : kCases) runs += names(e, c.entry) ? 1 : 0;
    for (const auto &[part, why] : kNotHere) runs += names(e, part) ? 1 : 0;
    EXPECT_GE(runs, 1) << "no run brings, and nothing says why not: "
                       << e.heading;
  }
  for (const auto &[part, why] : kNotHere)
    EXPECT_NE(find_entry(entries, part), nullptr)
        << "no one entry holds " << part << " (" << why << ")";
}

}  // namespace
