// These tests run whole permit exchanges: the real client on a
// pseudo-terminal against the scripted server on 127.0.0.1. Every run also
// checks that the password was never shown and that the terminal echoes
// at the end.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "client_runner.h"
#include "isolation.h"
#include "libc.h"
#include "oracle.h"
#include "scenario.h"
#include "server.h"
#include "wire.h"

namespace {

// The client prints this line on standard output both when the server closes in good order and
// when it resets the connection. The hang-up scenarios therefore pair it with kEof or kReset on
// standard error, and only that second text tells the two cases apart.
const std::string kClosed = "Server closed connection instead of responding\n";
const std::string kEof = "read(): EOF on socket.\n";
// These are the C library's words for the two errors of a connection.
const std::string kReset = "read(): " + libc_strerror(ECONNRESET) + "\n";
// Like the strings above, this is built at start-up, and objects in one source file are built in
// the order they are defined. It must stay above kScenarios, whose rows copy its text.
const std::string kRefused = "connect(): " + libc_strerror(ECONNREFUSED) + "\n";
// This operand has no "@", so the user name has to come from an option such as -l. The table is
// built before any server runs, so the text holds {port} in place of a number that is not known
// yet.
const std::string kTo = "127.0.0.1:{port}";

// traced_login() gives what standard output shows of a granted login of
// the test account, traced at level 1 (-d) or 2 (-d -d). It shows the
// connection, the four lines and the verdict, and at level 2 also the
// connection's address and the masked auth string. The challenge appears
// as the trace prints it, which is as sent unless shown says otherwise.
std::string traced_login(int level, const auth_parts &parts,
                         const std::string &shown = kChallenge) {
  // The grant names the alternate address just as it was typed: with ip "10.1" the verdict ends in
  // "10.1", not in a longer form of it. Without one it names the loopback address the client
  // connects from.
  const std::string to = parts.ip.empty() ? "127.0.0.1" : parts.ip;
  // In the auth string the alternate address is a field of its own between the user and the
  // challenge, so it brings its own colon. Without an address the whole field goes, colon
  // included.
  const std::string field = parts.ip.empty() ? "" : parts.ip + ":";
  // The digest is worked out from parts, which holds the challenge as sent. The escaped form in
  // shown must never get in here, or the expected answer would differ from what the client
  // computes.
  const std::string answer =
      parts.ip.empty() ? permit(auth(parts)) : ipermit(parts.ip, auth(parts));
  std::string out = "DEBUG: Connecting to 127.0.0.1:{port}\n";
  if (level > 1)
    out += "DEBUG: connect_host() connecting to 127.0.0.1:{port}\n";
  // No version is passed to user_line() here, nor to the digest above, so this function fits only
  // runs on the default protocol. A traced run with -1 would need the version handed through.
  out += "DEBUG: Sending '" + user_line(kUser) +
         "'\n"
         "DEBUG: Received: 'AUTH " +
         shown + "'\n";
  // The password shows as eight asterisks whatever its length, so the expected trace gives away
  // neither its text nor its size. Level 1 leaves this line out altogether.
  if (level > 1)
    out += "DEBUG: Auth string is: '" + kUser + ":" + field + shown +
           ":********'\n";
  // All of the trace comes after the prompt, because the client connects only once it has the
  // password. The verdict is expected twice: quoted in the trace, then alone as the client's
  // normal last line.
  return after_prompt(out + "DEBUG: Sending '" + answer +
                      "'\n"
                      "DEBUG: Received: 'OK access granted to " +
                      to + "'\nOK access granted to " + to + "\n");
}

// Each row gives the server's options, the client's arguments, the keys typed, and the status,
// streams and sent bytes that must result. Status 0 is a granted login, 1 no password read, 5 no
// connection made, 6 no usable reply, and 7 a verdict that does not begin with "OK " and its
// space, which is why a bare "OK" is an error. A row that types another password also sets
// .password to it. The designated initializers must keep the order in which the struct declares
// its members.
const scenario kScenarios[] = {
    {.name = "sha1",
     .client = {kAlice},
     .status = 0,
     .out = granted_to(),
     .wire = logs_in(kUser, auth())},
    {.name = "md5",
     .client = {"-1", kAlice},
     .status = 0,
     .out = granted_to(),
     .wire = logs_in(kUser, auth(), 1)},
    {.name = "alternate address",
     .client = {"-i", "10.0.0.7", kAlice},
     .status = 0,
     .out = granted_to("10.0.0.7"),
     .wire = logs_in_for(kUser, "10.0.0.7", auth({.ip = "10.0.0.7"}))},
    {.name = "short address on the old protocol",
     .client = {"-1", "-i", "10.1", kAlice},
     .status = 0,
     .out = granted_to("10.1"),
     .err = "WARNING: Alternative IP unsupported with old protocol\n",
     .wire = logs_in_for(kUser, "10.1", auth({.ip = "10.1"}), 1)},
    {.name = "alternate name resolved",
     .client = {"-i", "localhost", kAlice},
     .status = 0,
     .out = granted_to(),
     .wire = logs_in_for(kUser, "127.0.0.1", auth({.ip = "127.0.0.1"}))},
    {.name = "operand beats -l",
     .client = {"-l", "bob", kAlice},
     .status = 0,
     .out = granted_to(),
     .wire = logs_in(kUser, auth())},
    {.name = "-l after -u",
     .server = {"-u", "carol"},
     .client = {"-u", "bob", "-l", "carol", kTo},
     .status = 0,
     .out = granted_to(),
     .err = "WARNING: The use of -u is deprecated\n",
     .wire = logs_in("carol", auth({.user = "carol"}))},
    {.name = "-h and -p",
     .client = {"-h", "127.0.0.1", "-p", "{port}", "-l", kUser},
     .status = 0,
     .out = granted_to(),
     .err = "WARNING: The use of -h is deprecated\n"
            "WARNING: The use of -p is deprecated\n",
     .wire = logs_in(kUser, auth())},
    {.name = "empty user name",
     .server = {"-u", ""},
     .client = {"@127.0.0.1:{port}"},
     .status = 0,
     .out = granted_to(),
     .wire = logs_in("", auth({.user = ""}))},
    // The operand is split at its first "@", so the rest, "@" and all, is
    // the host.
    {.name = "operand split at its first at sign",
     .client = {"a@b@" + kUnresolvable + ":{port}"},
     .status = 5,
     .out = kPromptLine,
     .err = "Unable to determine address of 'b@" + kUnresolvable + "'\n" +
            tried("b@" + kUnresolvable, "{port}")},
    {.name = "spaces, colons and percents pass unchanged",
     .server = {"-u", "a b:%s", "-w", "p%d: x"},
     .client = {"a b:%s@127.0.0.1:{port}"},
     .typed = "p%d: x\n",
     .status = 0,
     .out = granted_to(),
     .wire = logs_in("a b:%s", auth({.user = "a b:%s", .password = "p%d: x"})),
     .password = "p%d: x"},
    {.name = "empty challenge",
     .server = {"-a", "AUTH "},
     .client = {kAlice},
     .status = 0,
     .out = granted_to(),
     .wire = logs_in(kUser, auth({.challenge = ""}))},
    {.name = "empty password",
     .server = {"-w", ""},
     .client = {kAlice},
     .typed = "\n",
     .status = 0,
     .out = granted_to(),
     .wire = logs_in(kUser, auth({.password = ""})),
     .password = ""},
    {.name = "CRLF replies",
     .server = {"-C"},
     .client = {kAlice},
     .status = 0,
     .out = granted_to(),
     .wire = logs_in(kUser, auth())},
    {.name = "wrong password",
     .client = {kAlice},
     .typed = "wrong\n",
     .status = 7,
     .out =
         after_prompt("Server reports an error: 'ERROR permission denied'\n"),
     .wire = logs_in(kUser, auth({.password = "wrong"})),
     .password = "wrong"},
    {.name = "OK without its space",
     .server = {"-v", "OK"},
     .client = {kAlice},
     .status = 7,
     .out = after_prompt("Server reports an error: 'OK'\n"),
     .wire = logs_in(kUser, auth())},
    {.name = "verdict with terminal controls",
     .server = {"-v", "OK \x1b]0;owned\x07 done"},
     .client = {kAlice},
     .status = 0,
     .out = after_prompt("OK \\x1b]0;owned\\x07 done\n"),
     .wire = logs_in(kUser, auth())},
    {.name = "error with terminal controls",
     .server = {"-v", "NO\x1b[2J"},
     .client = {kAlice},
     .status = 7,
     .out = after_prompt("Server reports an error: 'NO\\x1b[2J'\n"),
     .wire = logs_in(kUser, auth())},
    {.name = "first reply not AUTH",
     .server = {"-a", "auth " + kChallenge},
     .client = {kAlice},
     .status = 6,
     .out = after_prompt("Server responded incorrectly: 'auth " + kChallenge +
                         "'\n"),
     .wire = user_line(kUser)},
    {.name = "first reply with controls",
     .server = {"-a", "ERR\x08\x7f"},
     .client = {kAlice},
     .status = 6,
     .out = after_prompt("Server responded incorrectly: 'ERR\\x08\\x7f'\n"),
     .wire = user_line(kUser)},
    {.name = "EOF after USER",
     .server = {"-x", "user"},
     .client = {kAlice},
     .status = 6,
     .out = after_prompt(kClosed),
     .err = kEof,
     .wire = user_line(kUser)},
    {.name = "EOF after the digest",
     .server = {"-x", "digest"},
     .client = {kAlice},
     .status = 6,
     .out = after_prompt(kClosed),
     .err = kEof,
     .wire = logs_in(kUser, auth())},
    {.name = "reset after USER",
     .server = {"-x", "user", "-R"},
     .client = {kAlice},
     .status = 6,
     .out = after_prompt(kClosed),
     .err = kReset,
     .wire = user_line(kUser)},
    {.name = "reset after the digest",
     .server = {"-x", "digest", "-R"},
     .client = {kAlice},
     .status = 6,
     .out = after_prompt(kClosed),
     .err = kReset,
     .wire = logs_in(kUser, auth())},
    // The challenge's line of 12 bytes goes out as two halves of 6. The
    // first ends after the challenge's first byte, and the second follows
    // the client's answer to it, which the client takes for the verdict.
    {.name = "replies in two writes: one read each",
     .server = {"-s"},
     .client = {kAlice},
     .status = 7,
     .out = after_prompt("Server reports an error: '" + kChallenge.substr(1) +
                         "'\n"),
     .wire = logs_in(kUser, auth({.challenge = kChallenge.substr(0, 1)}))},
    {.name = "port out of range: refused before the prompt",
     .client = {"-d", kUser + "@127.0.0.1:70000"},
     .status = 5,
     .err = "Port 70000 is out of range (0 to 65535)\n"},
    {.name = "port beyond int: said as typed",
     .client = {kUser + "@127.0.0.1:99999999999999999999"},
     .status = 5,
     .err = "Port 99999999999999999999 is out of range (0 to 65535)\n"},
    {.name = "-p beyond int: said as typed",
     .client = {"-p", "99999999999999999999", kUser + "@127.0.0.1"},
     .status = 5,
     .err = "WARNING: The use of -p is deprecated\n"
            "Port 99999999999999999999 is out of range (0 to 65535)\n"},
    {.name = "-p without a number: port 0",
     .client = {"-d", "-p", "none", "-h", "127.0.0.1"},
     .status = 5,
     .out = after_prompt("DEBUG: Connecting to 127.0.0.1:0\n"),
     .err = "WARNING: The use of -p is deprecated\n"
            "WARNING: The use of -h is deprecated\n" +
            kRefused + tried("127.0.0.1", "0")},
    {.name = "host that does not resolve",
     .client = {kUser + "@" + kUnresolvable + ":{port}"},
     .status = 5,
     .out = kPromptLine,
     .err = "Unable to determine address of '" + kUnresolvable + "'\n" +
            tried(kUnresolvable, "{port}")},
    // The client speaks IPv4 only, so an IPv6 address, as typed or without
    // its port, gets one more line; the last colon still counts.
    {.name = "host an IPv6 address",
     .client = {kUser + "@::1"},
     .status = 5,
     .out = kPromptLine,
     .err = "Unable to determine address of ':'\n" + tried(":", "1") + kNoIpv6},
    {.name = "host an IPv6 address in brackets, with a port",
     .client = {kUser + "@[::1]:{port}"},
     .status = 5,
     .out = kPromptLine,
     .err = "Unable to determine address of '[::1]'\n" +
            tried("[::1]", "{port}") + kNoIpv6},
    {.name = "host with colons, no IPv6 address",
     .client = {kUser + "@a:b:{port}"},
     .status = 5,
     .out = kPromptLine,
     .err = "Unable to determine address of 'a:b'\n" + tried("a:b", "{port}")},
    // The text counts as an address only when the whole of it is one.
    {.name = "host: an address with text after it",
     .client = {kUser + "@127.0.0.1 junk:{port}"},
     .status = 5,
     .out = kPromptLine,
     .err = "Unable to determine address of '127.0.0.1 junk'\n" +
            tried("127.0.0.1 junk", "{port}")},
    // socket() is refused here as a security policy would refuse it. The
    // sanitizer's runtime is then not the first library, and need not be.
    {.name = "socket refused",
     .client = {kAlice},
     .status = 5,
     .out = kPromptLine,
     .err = "socket(): " + libc_strerror(EACCES) + "\n" +
            tried("127.0.0.1", "{port}"),
     .env = {"LD_PRELOAD=" + shim_library("failsocket"),
             "ASAN_OPTIONS=verify_asan_link_order=0"}},
    {.name = "end of input at the prompt",
     .client = {kAlice},
     .typed = "\x04",
     .status = 1,
     .out = kPromptLine,
     .err = "No password read; nothing was sent.\n"},
    {.name = "trace level 1",
     .client = {"-d", kAlice},
     .status = 0,
     .out = traced_login(1, {}),
     .wire = logs_in(kUser, auth())},
    {.name = "trace level 2",
     .server = {"-a", "AUTH \x1b[0m"},
     .client = {"-d", "-d", "-i", "10.1", kAlice},
     .status = 0,
     .out = traced_login(2, {.ip = "10.1", .challenge = "\x1b[0m"}, "\\x1b[0m"),
     .wire = logs_in_for(kUser, "10.1",
                         auth({.ip = "10.1", .challenge = "\x1b[0m"}))},
    {.name = "line separator in the challenge trace escaped",
     .server = {"-a", "AUTH \xe2\x80\xa8x"},
     .client = {"-d", "-d", kAlice},
     .status = 0,
     .out = traced_login(2, {.challenge = "\xe2\x80\xa8x"}, "\\xe2\\x80\\xa8x"),
     .wire = logs_in(kUser, auth({.challenge = "\xe2\x80\xa8x"}))},
};

// The fixture holds no state and only ties the parameter type to the test, so rows share nothing
// through it.
class Scenario : public ::testing::TestWithParam<scenario> {};

// Each row is a test of its own, so one that fails does not keep the later ones from running.
TEST_P(Scenario, Plays) { play(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Exchange, Scenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<scenario> &p) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and refuses duplicates. The rows' names hold spaces, colons and
                           // dashes, so they have to be converted, and two names must still differ
                           // afterwards.
                           return test_name(p.param.name);
                         });

TEST(Exchange, ClosedPortGivesStatus5) {
  closed_port closed;
  ASSERT_GT(closed.port(), 0);
  client_run run = alice_at(closed.port());
  // The prompt comes before the connection attempt, so a password must be typed even though
  // nothing will listen. The newline ends the entry.
  run.typed = kPassword + "\n";
  client_result r = run_client(run);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, kPromptLine);
  // The failed call is reported first, then the line from tried() that names the host and port.
  // Both go to standard error, so standard output holds the prompt line alone.
  EXPECT_EQ(r.err,
            kRefused + tried("127.0.0.1", std::to_string(closed.port())));
  check_never_shown(r, kPassword);
}

// The text of this reply is not known to the test, so it cannot be compared whole. The test checks
// the fixed words around the quoted reply, cuts the quoted part out, and has harm_in() look
// through it.
TEST(Exchange, GarbageReplyIsQuotedSafely) {
  permit_server server({"-g", "10000000"});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.typed = kPassword + "\n";
  client_result r = run_client(run);
  // The server is stopped before the checks, because a failed ASSERT leaves the function at once.
  server.stop();
  EXPECT_EQ(r.status, 6);
  const std::string head = kPromptLine + "Server responded incorrectly: '";
  // A search by rfind() from position 0 can match only at the start, so this is a prefix test. It
  // is an ASSERT because the slicing below counts on the prefix.
  ASSERT_EQ(r.out.rfind(head, 0), 0u);
  // The two extra bytes are the closing quote and newline. With only one byte after head, the
  // length computed below would be 1 - 2 in an unsigned type and wrap to a huge value. With
  // exactly two, the quoted text is empty.
  ASSERT_GE(r.out.size(), head.size() + 2);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "'\n");
  // The cut goes by length, not by looking for a quote mark, so quote marks inside the reply stay
  // part of the text that is checked.
  const std::string quoted =
      r.out.substr(head.size(), r.out.size() - head.size() - 2);
  EXPECT_EQ(harm_in(quoted), "");
  check_never_shown(r, kPassword);
}

// Port 2002 is always free in a network namespace of the test's own.
TEST(Exchange, DefaultHostAndPort) {
  const std::string host = DEFAULT_HOST;
  // A new network namespace has no interface but its own loopback, so a built-in host elsewhere
  // could not be reached from it.
  if (host != "localhost" && host.rfind("127.", 0) != 0)
    GTEST_SKIP() << "the built-in host is not on loopback";
  // Making a network namespace takes privilege. Root has it already; another user gets it by
  // entering a new user namespace in the same step.
  const int flags = CLONE_NEWNET | (geteuid() == 0 ? 0 : CLONE_NEWUSER);
  // The body hands back one string, so the client's result is packed inside and unpacked outside,
  // where the expectations are checked.
  isolated got = run_isolated(flags, [] {
    permit_server server({"-p", "2002"});
    if (server.port() != 2002) return std::string("no server on port 2002");
    client_run run;
    // Neither a host nor a port is given, which forces the client onto its defaults. The -d is
    // needed too, since the trace line it adds is what the last check looks for.
    run.args = {"-d", "-l", kUser};
    run.typed = kPassword + "\n";
    return pack(run_client(run));
  });
  // This comes before the check of got.ok, so that a system which forbids namespaces skips the
  // test, while a run that fails for another reason still fails it.
  if (got.unavailable)
    GTEST_SKIP() << "no private network namespace here: " << got.why;
  ASSERT_TRUE(got.ok) << got.why;
  client_result r = unpack(got.result);
  EXPECT_EQ(r.status, 0) << r.err;
  // DEFAULT_HOST is joined to the text around it at compile time, so it must be a string literal.
  // Only this line is searched for, because the prompt and the rest of the trace surround it.
  EXPECT_NE(r.out.find("DEBUG: Connecting to " DEFAULT_HOST ":2002\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
