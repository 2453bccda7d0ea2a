// These tests run the real client on a pseudo-terminal against the
// scripted server, at the edges that a hostile server, a careless caller
// and the terminal can push on. They check what gets answered, what is
// left in the terminal, what reaches the screen, how echo comes back, and
// which descriptor the connection takes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "client_runner.h"
#include "isolation.h"
#include "libc.h"
#include "scenario.h"
#include "server.h"
#include "wire.h"

namespace {

const std::string kLongChallenge =
    "Server's challenge too long: the answer would not cover the whole "
    "password; no answer was sent.\n";
const std::string kLongSecret =
    "User name and password too long together: the answer would not cover "
    "the whole password; nothing was sent.\n";

// The account's auth string holds its challenge and this many bytes
// more.
const size_t kBesideChallenge = auth({.challenge = ""}).size();
const std::string kChallengeAt255(255 - kBesideChallenge, 'c');
const std::string kChallengeAt256(256 - kBesideChallenge, 'c');
// With the empty challenge, the auth string is 256 bytes with this
// password, and 255 with this user name.
const std::string kLongPassword(
    256 - auth({.challenge = "", .password = ""}).size(), 'p');
const std::string kLongUser(255 - auth({.user = "", .challenge = ""}).size(),
                            'u');

const scenario kEdges[] = {
    {.name = "auth string of 255 bytes is answered",
     .server = {"-c", kChallengeAt255},
     .client = {kAlice},
     .status = 0,
     .out = granted_to(),
     .wire = logs_in(kUser, auth({.challenge = kChallengeAt255}))},
    {.name = "challenge pushes it to 256 bytes: no answer",
     .server = {"-c", kChallengeAt256},
     .client = {kAlice},
     .status = 6,
     .out = kPromptLine,
     .err = kLongChallenge,
     .wire = user_line(kUser)},
    {.name = "long password: refused before connecting",
     .server = {"-w", kLongPassword},
     .client = {kAlice},
     .typed = kLongPassword + "\n",
     .status = 1,
     .out = kPromptLine,
     .err = kLongSecret,
     .password = kLongPassword},
    {.name = "long password with -i: refused before connecting",
     .client = {"-i", "10.0.0.7", kAlice},
     .typed = kLongPassword + "\n",
     .status = 1,
     .out = kPromptLine,
     .err = "User name, alternate address and password too long together: "
            "the answer would not cover the whole password; nothing was "
            "sent.\n",
     .password = kLongPassword},
    {.name = "long user name fits, the challenge pushes it over",
     .server = {"-u", kLongUser},
     .client = {kLongUser + "@127.0.0.1:{port}"},
     .status = 6,
     .out = kPromptLine,
     .err = kLongChallenge,
     .wire = user_line(kLongUser)},
    {.name = "verdict keyword is case-sensitive",
     .server = {"-v", "ok granted"},
     .client = {kAlice},
     .status = 7,
     .out = after_prompt("Server reports an error: 'ok granted'\n"),
     .wire = logs_in(kUser, auth())},
    {.name = "challenge keyword needs its space",
     .server = {"-a", "AUTH" + kChallenge},
     .client = {kAlice},
     .status = 6,
     .out = after_prompt("Server responded incorrectly: 'AUTH" + kChallenge +
                         "'\n"),
     .wire = user_line(kUser)},
    {.name = "C1 controls and bidi overrides escaped, UTF-8 kept",
     .server = {"-v",
                "OK \xc2\x9b"
                "2J \x9b \xe2\x80\xae"
                "drow "
                "\xc3\xa9t\xc3\xa9"},
     .client = {kAlice},
     .status = 0,
     .out = after_prompt("OK \\xc2\\x9b2J \\x9b \\xe2\\x80\\xae"
                         "drow "
                         "\xc3\xa9t\xc3\xa9\n"),
     .wire = logs_in(kUser, auth())},
    {.name = "bidi marks LRM, RLM and ALM escaped",
     .server = {"-v",
                "NO \xe2\x80\x8e"
                "a\xe2\x80\x8f"
                "b\xd8\x9c"
                "c"},
     .client = {kAlice},
     .status = 7,
     .out = after_prompt("Server reports an error: 'NO \\xe2\\x80\\x8e"
                         "a"
                         "\\xe2\\x80\\x8f"
                         "b\\xd8\\x9c"
                         "c'\n"),
     .wire = logs_in(kUser, auth())},
    {.name = "invalid UTF-8 in an error escaped",
     .server = {"-v", "NO \xff\xc3"},
     .client = {kAlice},
     .status = 7,
     .out = after_prompt("Server reports an error: 'NO \\xff\\xc3'\n"),
     .wire = logs_in(kUser, auth())},
};

class Edge : public ::testing::TestWithParam<scenario> {};

TEST_P(Edge, Plays) { play(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Edges, Edge, ::testing::ValuesIn(kEdges),
                         [](const ::testing::TestParamInfo<scenario> &p) {
                           return test_name(p.param.name);
                         });

// The tail of a long password line must be read and dropped, because if
// it were left in the terminal the shell would run it. The next line
// stays for its reader.
TEST(Edges, LongPasswordLineLeavesNoTail) {
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  const std::string head(300, 'x');
  run.typed = head + "Tail-Hunter2\nnext\n";
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), "");
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kLongSecret);
  EXPECT_EQ(r.unread, "next\n");
  check_never_shown(r, "Tail-Hunter2");
  check_never_shown(r, head.substr(0, 40));
}

struct prompt_signal {
  const char *name;
  int number;
  std::string key = "";  // This is typed instead of sending the signal.
};

void PrintTo(const prompt_signal &s, std::ostream *os) { *os << s.name; }

class EdgeSignal : public ::testing::TestWithParam<prompt_signal> {};

// These signals go beyond those of the terminal table. Whatever catchable
// signal ends the client at the prompt, the terminal must be back as it
// was found, the client must die by that signal, and nothing may
// connect.
TEST_P(EdgeSignal, AtThePromptEndsWithTheTerminalBack) {
  permit_server server;
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.signal_at_prompt = GetParam().number;
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), "");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, GetParam().number);
  EXPECT_TRUE(r.termios_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeSignal,
    ::testing::Values(prompt_signal{"SIGUSR2", SIGUSR2},
                      prompt_signal{"SIGXCPU", SIGXCPU},
                      prompt_signal{"SIGVTALRM", SIGVTALRM},
                      prompt_signal{"SIGPROF", SIGPROF},
                      prompt_signal{"SIGRTMIN_3", SIGRTMIN + 3}),
    [](const ::testing::TestParamInfo<prompt_signal> &p) {
      return std::string(p.param.name);
    });

// The client makes a closed standard descriptor /dev/null before anything
// else, so that the socket never takes it and the trace never reaches the
// server: the wire holds the four lines and nothing more.
TEST(Edges, ClosedStandardOutputNeverCarriesTheTrace) {
  permit_server server({"-c", kChallenge, "-e"});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.args.insert(run.args.begin(), {"-d", "-d"});
  run.closed_fds = {1};
  run.typed = kPassword + "\n";
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  check_never_shown(r, kPassword);
}

// The client writes its refusal while the server still reads the
// connection, so the wire would show it if the socket were standard
// error.
TEST(Edges, ClosedStandardErrorNeverCarriesDiagnostics) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper needs standard error";
  permit_server server({"-c", kChallengeAt256});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.closed_fds = {2};
  run.typed = kPassword + "\n";
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), user_line(kUser));
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.out, kPromptLine);
}

// A verdict lost on a full device is reported once, and the status is
// still what the server decided.
TEST(Edges, VerdictOnAFullDeviceIsReportedLost) {
  const struct {
    std::string password;
    int status;
  } cases[] = {{kPassword, 0}, {"wrong", 7}};
  for (const auto &c : cases) {
    permit_server server({"-c", kChallenge});
    ASSERT_GT(server.port(), 0);
    client_run run = alice_at(server.port());
    run.stdout_file = "/dev/full";
    run.typed = c.password + "\n";
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(), logs_in(kUser, auth({.password = c.password})));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "write(): " + libc_strerror(ENOSPC) + "\n");
    EXPECT_TRUE(r.echo_after);
  }
}

// Standard output is a second terminal that hangs up. The report at the
// end must name the first line that failed, whatever failed after it,
// which here is the refused connection.
TEST(Edges, OutputOnAHungUpTerminalIsReportedLost) {
  const struct {
    const char *name;
    bool refused;  // The port is closed, so connect() fails too.
  } cases[] = {{"the verdict", false}, {"a trace, then the connection", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    // Neither the client nor the server may hold the master open, or
    // closing it would not hang up the terminal.
    ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    permit_server server({"-c", kChallenge, "-H", "10"});
    closed_port closed;
    ASSERT_GT(server.port(), 0);
    ASSERT_GT(closed.port(), 0);
    const int port = c.refused ? closed.port() : server.port();
    client_run run = alice_at(port);
    run.args.insert(run.args.begin(), "-d");
    run.stdout_file = name;
    auto hang_up = [&](pid_t) {
      close(master);
      master = -1;
    };
    step wait;
    if (c.refused) {
      wait.when = event::quiet;
      wait.keys = kPassword + "\n";
      wait.call = hang_up;
    } else {
      wait.ready = [&] { return server.holding(); };
      wait.call = [&](pid_t pid) {
        hang_up(pid);
        server.release();
      };
      run.typed = kPassword + "\n";
    }
    run.steps = {wait};
    client_result r = run_client(run);
    if (master >= 0) close(master);
    const std::string lost = "write(): " + libc_strerror(EIO) + "\n";
    if (c.refused) {
      EXPECT_EQ(server.stop(), "");
      EXPECT_EQ(r.status, 5);
      EXPECT_EQ(r.err, "connect(): " + libc_strerror(ECONNREFUSED) + "\n" +
                           tried("127.0.0.1", std::to_string(port)) + lost);
    } else {
      EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, lost);
    }
  }
}

// Printing is all that --help and --version do, so when what they print
// cannot be written they must fail.
TEST(Edges, HelpOnAFullDeviceFails) {
  for (const std::string arg : {"--help", "--version"}) {
    client_run run;
    run.args = {arg};
    run.tty = false;
    run.stdout_file = "/dev/full";
    client_result r = run_client(run);
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_EQ(r.err, "write(): " + libc_strerror(ENOSPC) + "\n") << arg;
  }
}

// Standard input that is not a terminal, whether /dev/null or closed and
// so /dev/null once the client opens it, is refused before anything
// connects.
struct not_a_terminal_case {
  const char *name;
  std::vector<int> closed_fds = {};
};

void PrintTo(const not_a_terminal_case &c, std::ostream *os) { *os << c.name; }

const not_a_terminal_case kNotTerminals[] = {
    {.name = "dev_null"},
    {.name = "closed", .closed_fds = {0}},
};

class EdgeStandardInput : public ::testing::TestWithParam<not_a_terminal_case> {
};

TEST_P(EdgeStandardInput, NotATerminalIsRefused) {
  permit_server server;
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.tty = false;
  run.closed_fds = GetParam().closed_fds;
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), "") << "nothing connected or sent";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, not_a_terminal());
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeStandardInput, ::testing::ValuesIn(kNotTerminals),
    [](const ::testing::TestParamInfo<not_a_terminal_case> &p) {
      return std::string(p.param.name);
    });

// With no login name, the user is the effective one, and the client must
// send the name whole, because a name cut to 8 characters would be another
// account's. The name comes from a passwd file of the test's own, bound
// over /etc/passwd in a private mount namespace.
TEST(Edges, EffectiveUserNameIsSentWhole) {
  // The client inherits this process's login session, and with it the
  // login name getlogin() finds.
  if (const char *login = getlogin())
    GTEST_SKIP() << "needs a session without a login name; getlogin() "
                    "gives '"
                 << login << "' here";
  const std::string user = "maximilian_long";
  permit_server server({"-c", kChallenge, "-u", user});
  ASSERT_GT(server.port(), 0);
  client_run run;
  run.args = {"127.0.0.1:" + std::to_string(server.port())};
  run.typed = kPassword + "\n";
  // In a user namespace of its own the user id is the overflow one, so the
  // entry names whatever id the client will run as.
  replaced_run got = run_with_file_over(
      "/etc/passwd",
      [&] {
        return user + ":x:" + std::to_string(geteuid()) + ":" +
               std::to_string(getegid()) + "::/nonexistent:/bin/false\n";
      },
      run);
  if (!got.skipped.empty()) GTEST_SKIP() << got.skipped;
  ASSERT_EQ(got.failure, "");
  const client_result &r = got.result;
  EXPECT_EQ(server.stop(), logs_in(user, auth({.user = user})));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, granted_to());
}

// An open standard descriptor is left as it is, whatever its flags, which
// are 0 after exec. With room for only one descriptor past the three, the
// client must still read the services and protocols databases and
// connect.
TEST(Edges, OpenStandardDescriptorsAreNotReopened) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper needs descriptors too";
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.closed_fds = {1};
  run.open_max = 4;
  run.env = {"ASAN_OPTIONS=detect_leaks=0"};  // The check needs a descriptor.
  run.typed = kPassword + "\n";
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  check_never_shown(r, kPassword);
}

// libc_over() gives what the client's C library answers to the probe's
// question (tests/shims/libc_probe.c) with content bound over path, as the
// client runs in the same test, or a line that starts "harness: " when it
// cannot say.
std::string libc_over(const std::string &path, const std::string &content,
                      const std::vector<std::string> &question) {
  client_run probe;
  probe.binary = libc_probe();
  probe.args = question;
  probe.tty = false;
  replaced_run got = run_with_file_over(
      path, [&] { return content; }, probe, true);
  if (!got.skipped.empty() || !got.failure.empty() || got.result.status != 0)
    return "harness: the probe's " + question[0] + " cannot run over " + path +
           ": " + got.skipped + got.failure + got.result.err;
  return got.result.out;
}

// A system file the client needs is made unusable by binding a read-only
// file of the test's own over it in a private mount namespace. The client
// must report it and send nothing. Where the C library does not read the
// file for the question the row names (musl keeps the protocols in a table
// of its own), the client cannot tell, and the login goes on.
struct replaced_file_case {
  const char *name;
  const char *path;
  std::string content;
  std::vector<int> closed_fds;
  int status;
  std::string out, err;
  std::vector<std::string> unless_libc_answers = {};
};

void PrintTo(const replaced_file_case &c, std::ostream *os) { *os << c.name; }

const replaced_file_case kReplacedFiles[] = {
    {"dev_null_cannot_be_opened_for_a_closed_stream",
     "/dev/null",
     "",
     {1},
     1,
     "",
     "open(): " + libc_strerror(EROFS) + "\n"},
    {"protocols_without_tcp",
     "/etc/protocols",
     "udp 17 UDP\n",
     {},
     5,
     kPromptLine,
     "getprotobyname(\"tcp\") failed!\n" + tried("127.0.0.1", "{port}"),
     {"protocol", "tcp"}},
};

class EdgeReplacedFile : public ::testing::TestWithParam<replaced_file_case> {};

TEST_P(EdgeReplacedFile, Reported) {
  const replaced_file_case &c = GetParam();
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.closed_fds = c.closed_fds;
  run.typed = kPassword + "\n";
  replaced_run got = run_with_file_over(
      c.path, [&] { return c.content; }, run, true);
  if (!got.skipped.empty()) GTEST_SKIP() << got.skipped;
  ASSERT_EQ(got.failure, "");
  const client_result &r = got.result;
  std::string answer = "none\n";
  if (!c.unless_libc_answers.empty()) {
    answer = libc_over(c.path, c.content, c.unless_libc_answers);
    ASSERT_EQ(answer.rfind("harness: ", 0), std::string::npos) << answer;
  }
  if (answer != "none\n") {
    EXPECT_EQ(server.stop(), logs_in(kUser, auth()))
        << "the C library gives " << answer;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, granted_to());
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(server.stop(), "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err,
              replace_all(c.err, "{port}", std::to_string(server.port())));
  }
  check_never_shown(r, kPassword);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeReplacedFile, ::testing::ValuesIn(kReplacedFiles),
    [](const ::testing::TestParamInfo<replaced_file_case> &p) {
      return std::string(p.param.name);
    });

// These cases hold the port rules to a services database of the test's
// own, bound over /etc/services in a private mount namespace. {port}
// stands for the server's port, and {closed} for a port nothing listens
// on. A numeric port is a service name first, when the C library looks
// such a name up: glibc does, and musl takes the number as it is, which
// the probe tells over the same database.
struct services_case {
  const char *name;
  std::vector<std::string> args;
  int status;
  std::string connecting;    // This is the port the trace shows.
  std::string numeric = "";  // The database names {port} by this number.
};

void PrintTo(const services_case &c, std::ostream *os) { *os << c.name; }

const services_case kServices[] = {
    {"entry_beats_2002", {"-l", kUser, "127.0.0.1"}, 0, "{port}"},
    {"p_2002_still_reads_the_entry",
     {"-p", "2002", "-l", kUser, "127.0.0.1"},
     0,
     "{port}"},
    {"p_beats_the_entry",
     {"-p", "{closed}", "-l", kUser, "127.0.0.1"},
     5,
     "{closed}"},
    {"suffix_beats_p_and_the_entry", {"-p", "{closed}", kAlice}, 0, "{port}"},
    {"numeric_service_name_is_a_service_first",
     {kUser + "@127.0.0.1:{closed}"},
     0,
     "{port}",
     "{closed}"},
};

class EdgeServices : public ::testing::TestWithParam<services_case> {};

TEST_P(EdgeServices, ChooseThePort) {
  const services_case &c = GetParam();
  permit_server server({"-c", kChallenge});
  closed_port closed;
  ASSERT_GT(server.port(), 0);
  ASSERT_GT(closed.port(), 0);
  const std::string port = std::to_string(server.port());
  const std::string none = std::to_string(closed.port());
  auto fill = [&](const std::string &text) {
    return replace_all(replace_all(text, "{port}", port), "{closed}", none);
  };
  std::string services = "trellmox " + port + "/tcp\n2100 " + port + "/tcp\n";
  if (!c.numeric.empty()) services += fill(c.numeric) + " " + port + "/tcp\n";
  client_run run;
  for (const auto &a : c.args) run.args.push_back(fill(a));
  run.args.insert(run.args.begin(), "-d");
  run.typed = kPassword + "\n";
  replaced_run got = run_with_file_over(
      "/etc/services", [&] { return services; }, run);
  if (!got.skipped.empty()) GTEST_SKIP() << got.skipped;
  ASSERT_EQ(got.failure, "");
  const client_result &r = got.result;
  int status = c.status;
  std::string connecting = c.connecting;
  if (!c.numeric.empty()) {
    const std::string answer =
        libc_over("/etc/services", services, {"service", fill(c.numeric)});
    ASSERT_TRUE(answer == port + "\n" || answer == "none\n") << answer;
    if (answer == "none\n") {
      status = 5;
      connecting = c.numeric;
    }
  }
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_NE(
      r.out.find("DEBUG: Connecting to 127.0.0.1:" + fill(connecting) + "\n"),
      std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Edges, EdgeServices, ::testing::ValuesIn(kServices),
                         [](const ::testing::TestParamInfo<services_case> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
