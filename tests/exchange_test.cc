// Whole permit exchanges: the real client on a pseudo-terminal against
// the scripted server on 127.0.0.1. Every run also checks that the
// password was never shown and that the terminal echoes at the end.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string kClosed = "Server closed connection instead of responding\n";
const std::string kEof = "read(): EOF on socket.\n";
const std::string kPass = "sesame";
const std::string kTo = "127.0.0.1:{port}";
const std::string kAlice = "alice@127.0.0.1:{port}";
const std::string kGrant = "OK access granted to 127.0.0.1\n";
const std::string kAuth = "alice:c0ffee:sesame";

const scenario kScenarios[] = {
    {"sha1", {}, {kAlice}, "sesame\n", 0, granted_to(), "",
     logs_in("alice", kAuth)},
    {"md5", {}, {"-1", kAlice}, "sesame\n", 0, granted_to(), "",
     logs_in("alice", kAuth, 1)},
    {"alternate address", {}, {"-i", "10.0.0.7", kAlice}, "sesame\n", 0,
     granted_to("10.0.0.7"), "",
     logs_in_for("alice", "10.0.0.7", "alice:10.0.0.7:c0ffee:sesame")},
    {"short address on the old protocol", {}, {"-1", "-i", "10.1", kAlice},
     "sesame\n", 0, granted_to("10.1"),
     "WARNING: Alternative IP unsupported with old protocol\n",
     logs_in_for("alice", "10.1", "alice:10.1:c0ffee:sesame", 1)},
    {"alternate name resolved", {}, {"-i", "localhost", kAlice}, "sesame\n",
     0, granted_to(), "",
     logs_in_for("alice", "127.0.0.1", "alice:127.0.0.1:c0ffee:sesame")},
    {"operand beats -l", {}, {"-l", "bob", kAlice}, "sesame\n", 0,
     granted_to(), "", logs_in("alice", kAuth)},
    {"-l after -u", {"-u", "carol"}, {"-u", "bob", "-l", "carol", kTo},
     "sesame\n", 0, granted_to(), "WARNING: The use of -u is deprecated\n",
     logs_in("carol", "carol:c0ffee:sesame")},
    {"-h and -p", {}, {"-h", "127.0.0.1", "-p", "{port}", "-l", "alice"},
     "sesame\n", 0, granted_to(),
     "WARNING: The use of -h is deprecated\n"
     "WARNING: The use of -p is deprecated\n",
     logs_in("alice", kAuth)},
    {"empty user name", {"-u", ""}, {"@127.0.0.1:{port}"}, "sesame\n", 0,
     granted_to(), "", logs_in("", ":c0ffee:sesame")},
    {"spaces, colons and percents pass unchanged",
     {"-u", "a b:%s", "-w", "p%d: x"}, {"a b:%s@127.0.0.1:{port}"},
     "p%d: x\n", 0, granted_to(), "",
     logs_in("a b:%s", "a b:%s:c0ffee:p%d: x"), "p%d: x"},
    {"empty challenge", {"-a", "AUTH "}, {kAlice}, "sesame\n", 0,
     granted_to(), "", logs_in("alice", "alice::sesame")},
    {"empty password", {"-w", ""}, {kAlice}, "\n", 0, granted_to(), "",
     logs_in("alice", "alice:c0ffee:"), ""},
    {"CRLF replies", {"-C"}, {kAlice}, "sesame\n", 0, granted_to(), "",
     logs_in("alice", kAuth)},
    {"wrong password", {}, {kAlice}, "wrong\n", 7,
     after_prompt("Server reports an error: 'ERROR permission denied'\n"), "",
     logs_in("alice", "alice:c0ffee:wrong"), "wrong"},
    {"OK without its space", {"-v", "OK"}, {kAlice}, "sesame\n", 7,
     after_prompt("Server reports an error: 'OK'\n"), "",
     logs_in("alice", kAuth)},
    {"verdict with terminal controls", {"-v", "OK \x1b]0;owned\x07 done"},
     {kAlice}, "sesame\n", 0, after_prompt("OK \\x1b]0;owned\\x07 done\n"), "",
     logs_in("alice", kAuth)},
    {"error with terminal controls", {"-v", "NO\x1b[2J"}, {kAlice},
     "sesame\n", 7, after_prompt("Server reports an error: 'NO\\x1b[2J'\n"),
     "", logs_in("alice", kAuth)},
    {"first reply not AUTH", {"-a", "auth c0ffee"}, {kAlice}, "sesame\n", 6,
     after_prompt("Server responded incorrectly: 'auth c0ffee'\n"), "",
     user_line("alice")},
    {"first reply with controls", {"-a", "ERR\x08\x7f"}, {kAlice}, "sesame\n",
     6, after_prompt("Server responded incorrectly: 'ERR\\x08\\x7f'\n"), "",
     user_line("alice")},
    {"EOF after USER", {"-x", "user"}, {kAlice}, "sesame\n", 6,
     after_prompt(kClosed), kEof, user_line("alice")},
    {"EOF after the digest", {"-x", "digest"}, {kAlice}, "sesame\n", 6,
     after_prompt(kClosed), kEof, logs_in("alice", kAuth)},
    {"reset after USER", {"-x", "user", "-R"}, {kAlice}, "sesame\n", 6,
     after_prompt(kClosed), "read(): Connection reset by peer\n",
     user_line("alice")},
    {"reset after the digest", {"-x", "digest", "-R"}, {kAlice}, "sesame\n",
     6, after_prompt(kClosed), "read(): Connection reset by peer\n",
     logs_in("alice", kAuth)},
    {"replies in two writes: one read each", {"-s"}, {kAlice}, "sesame\n", 7,
     after_prompt("Server reports an error: '0ffee'\n"), "",
     logs_in("alice", "alice:c:sesame")},
    {"port out of range: refused before the prompt", {},
     {"-d", "alice@127.0.0.1:70000"}, "sesame\n", 5, "",
     "Port 70000 is out of range (0 to 65535)\n", ""},
    {"-p without a number: port 0", {},
     {"-d", "-p", "none", "-h", "127.0.0.1"}, "sesame\n", 5,
     after_prompt("DEBUG: Connecting to 127.0.0.1:0\n"),
     "WARNING: The use of -p is deprecated\n"
     "WARNING: The use of -h is deprecated\n"
     "connect(): Connection refused\n" + tried("127.0.0.1", "0"), ""},
    {"host that does not resolve", {}, {"alice@nosuch.invalid:{port}"},
     "sesame\n", 5, kPromptLine,
     "Unable to determine address of 'nosuch.invalid'\n" +
         tried("nosuch.invalid", "{port}"),
     ""},
    // An address only when the whole text is one.
    {"host: an address with text after it", {},
     {"alice@127.0.0.1 junk:{port}"}, "sesame\n", 5, kPromptLine,
     "Unable to determine address of '127.0.0.1 junk'\n" +
         tried("127.0.0.1 junk", "{port}"),
     ""},
    {"end of input at the prompt", {}, {kAlice}, "\x04", 1, kPromptLine,
     "No password read; nothing was sent.\n", ""},
    {"trace level 1", {}, {"-d", kAlice}, "sesame\n", 0,
     after_prompt("DEBUG: Connecting to 127.0.0.1:{port}\n"
                  "DEBUG: Sending 'USER alice 2\n'\n"
                  "DEBUG: Received: 'AUTH c0ffee'\n"
                  "DEBUG: Sending '" + permit(kAuth) + "'\n"
                  "DEBUG: Received: 'OK access granted to 127.0.0.1'\n" +
                  kGrant),
     "", logs_in("alice", kAuth)},
    {"trace level 2", {"-a", "AUTH \x1b[0m"},
     {"-d", "-d", "-i", "10.1", kAlice}, "sesame\n", 0,
     after_prompt("DEBUG: Connecting to 127.0.0.1:{port}\n"
                  "DEBUG: connect_host() connecting to 127.0.0.1:{port}\n"
                  "DEBUG: Sending 'USER alice 2\n'\n"
                  "DEBUG: Received: 'AUTH \\x1b[0m'\n"
                  "DEBUG: Auth string is: 'alice:10.1:\\x1b[0m:********'\n"
                  "DEBUG: Sending '" +
                  ipermit("10.1", "alice:10.1:\x1b[0m:sesame") +
                  "'\n"
                  "DEBUG: Received: 'OK access granted to 10.1'\n"
                  "OK access granted to 10.1\n"),
     "", logs_in_for("alice", "10.1", "alice:10.1:\x1b[0m:sesame")},
};

class Scenario : public ::testing::TestWithParam<scenario> {};

TEST_P(Scenario, Plays) { play(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Exchange, Scenario, ::testing::ValuesIn(kScenarios),
    [](const ::testing::TestParamInfo<scenario> &p) {
      return test_name(p.param.name);
    });

TEST(Exchange, ClosedPortGivesStatus5) {
  closed_port closed;
  ASSERT_GT(closed.port(), 0);
  client_run run = alice_at(closed.port());
  run.typed = kPass + "\n";
  client_result r = run_client(run);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, kPromptLine);
  EXPECT_EQ(r.err, "connect(): Connection refused\n" +
                       tried("127.0.0.1", std::to_string(closed.port())));
  check_never_shown(r, kPass);
}

TEST(Exchange, StandardInputNotATerminal) {
  permit_server server;
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.tty = false;
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), "") << "nothing connected or sent";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kNotATerminal);
}

TEST(Exchange, GarbageReplyIsQuotedSafely) {
  permit_server server({"-g", "10000000"});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.typed = kPass + "\n";
  client_result r = run_client(run);
  server.stop();
  EXPECT_EQ(r.status, 6);
  const std::string head = kPromptLine + "Server responded incorrectly: '";
  ASSERT_EQ(r.out.rfind(head, 0), 0u);
  ASSERT_GE(r.out.size(), head.size() + 2);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "'\n");
  const std::string quoted =
      r.out.substr(head.size(), r.out.size() - head.size() - 2);
  EXPECT_EQ(harm_in(quoted), "");
  check_never_shown(r, kPass);
}

// Port 2002 is always free in a network namespace of the test's own.
TEST(Exchange, DefaultHostAndPort) {
  const std::string host = DEFAULT_HOST;
  if (host != "localhost" && host.rfind("127.", 0) != 0)
    GTEST_SKIP() << "the built-in host is not on loopback";
  const int flags = CLONE_NEWNET | (geteuid() == 0 ? 0 : CLONE_NEWUSER);
  isolated got = run_isolated(flags, [] {
    permit_server server({"-p", "2002"});
    if (server.port() != 2002) return std::string("no server on port 2002");
    client_run run;
    run.args = {"-d", "-l", "alice"};
    run.typed = kPass + "\n";
    return pack(run_client(run));
  });
  if (got.unavailable)
    GTEST_SKIP() << "no private network namespace here: " << got.why;
  ASSERT_TRUE(got.ok) << got.why;
  client_result r = unpack(got.result);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DEBUG: Connecting to " DEFAULT_HOST ":2002\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
