// Whole permit exchanges: the real client on a pseudo-terminal against
// the scripted server on 127.0.0.1. Every run also checks that the
// password was never shown and that the terminal echoes at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string kPrompt = "Your password: \n";
const std::string kClosed = "Server closed connection instead of responding\n";
const std::string kEof = "read(): EOF on socket.\n";
const std::string kPass = "sesame";

std::string user_line(const std::string &user, int version) {
  return "USER " + user + " " + std::to_string(version) + "\n";
}
std::string permit(const std::string &auth, int version = 2) {
  return "PERMIT " + (version == 1 ? md5_hex(auth) : sha1_hex(auth)) + "\n";
}
std::string ipermit(const std::string &ip, const std::string &auth,
                    int version = 2) {
  return "IPERMIT " + ip + " " +
         (version == 1 ? md5_hex(auth) : sha1_hex(auth)) + "\n";
}

struct scenario {
  const char *name;
  std::vector<std::string> server;  // options of the scripted server
  std::vector<std::string> client;  // {port} stands for the server's port
  std::string typed;                // at the prompt
  int status;
  std::string out, err, wire;       // {port} as above
  std::string password = kPass;     // must never be shown
};

void check_never_shown(const client_result &r, const std::string &password) {
  if (password.empty()) return;
  EXPECT_EQ(r.out.find(password), std::string::npos) << "stdout";
  EXPECT_EQ(r.err.find(password), std::string::npos) << "stderr";
  EXPECT_EQ(r.tty.find(password), std::string::npos) << "terminal";
  EXPECT_TRUE(r.echo_after) << "terminal left without echo";
}

void play(const scenario &sc, const std::vector<std::string> &env = {}) {
  SCOPED_TRACE(sc.name);
  std::vector<std::string> server_args = {"-c", "c0ffee"};
  server_args.insert(server_args.end(), sc.server.begin(), sc.server.end());
  permit_server server = start_server(server_args);
  ASSERT_GT(server.port, 0);
  const std::string port = std::to_string(server.port);
  client_run run;
  for (const auto &a : sc.client) run.args.push_back(replace_all(a, "{port}", port));
  run.typed = sc.typed;
  run.env = env;
  client_result r = run_client(run);
  std::string wire = stop_server(server);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, sc.status);
  EXPECT_EQ(r.out, replace_all(sc.out, "{port}", port));
  EXPECT_EQ(r.err, replace_all(sc.err, "{port}", port));
  EXPECT_EQ(wire, sc.wire);
  check_never_shown(r, sc.password);
}

const std::string kTo = "127.0.0.1:{port}";
const std::string kAlice = "alice@127.0.0.1:{port}";

TEST(Exchange, Scenarios) {
  const std::string granted = "OK access granted to 127.0.0.1\n";
  const std::string auth = "alice:c0ffee:sesame";
  const scenario cases[] = {
      {"sha1", {}, {kAlice}, "sesame\n", 0, kPrompt + granted, "",
       user_line("alice", 2) + permit(auth)},
      {"md5", {}, {"-1", kAlice}, "sesame\n", 0, kPrompt + granted, "",
       user_line("alice", 1) + permit(auth, 1)},
      {"alternate address", {}, {"-i", "10.0.0.7", kAlice}, "sesame\n", 0,
       kPrompt + "OK access granted to 10.0.0.7\n", "",
       user_line("alice", 2) + ipermit("10.0.0.7", "alice:10.0.0.7:c0ffee:sesame")},
      {"short address on the old protocol", {}, {"-1", "-i", "10.1", kAlice},
       "sesame\n", 0, kPrompt + "OK access granted to 10.1\n",
       "WARNING: Alternative IP unsupported with old protocol\n",
       user_line("alice", 1) + ipermit("10.1", "alice:10.1:c0ffee:sesame", 1)},
      {"alternate name resolved", {}, {"-i", "localhost", kAlice}, "sesame\n",
       0, kPrompt + granted, "",
       user_line("alice", 2) +
           ipermit("127.0.0.1", "alice:127.0.0.1:c0ffee:sesame")},
      {"operand beats -l", {}, {"-l", "bob", kAlice}, "sesame\n", 0,
       kPrompt + granted, "", user_line("alice", 2) + permit(auth)},
      {"-l after -u", {"-u", "carol"}, {"-u", "bob", "-l", "carol", kTo},
       "sesame\n", 0, kPrompt + granted,
       "WARNING: The use of -u is deprecated\n",
       user_line("carol", 2) + permit("carol:c0ffee:sesame")},
      {"-h and -p", {}, {"-h", "127.0.0.1", "-p", "{port}", "-l", "alice"},
       "sesame\n", 0, kPrompt + granted,
       "WARNING: The use of -h is deprecated\n"
       "WARNING: The use of -p is deprecated\n",
       user_line("alice", 2) + permit(auth)},
      {"empty user name", {"-u", ""}, {"@127.0.0.1:{port}"}, "sesame\n", 0,
       kPrompt + granted, "", user_line("", 2) + permit(":c0ffee:sesame")},
      {"spaces, colons and percents pass unchanged", {"-u", "a b:%s", "-w", "p%d: x"},
       {"a b:%s@127.0.0.1:{port}"}, "p%d: x\n", 0, kPrompt + granted, "",
       user_line("a b:%s", 2) + permit("a b:%s:c0ffee:p%d: x"), "p%d: x"},
      {"empty challenge", {"-a", "AUTH "}, {kAlice}, "sesame\n", 0,
       kPrompt + granted, "", user_line("alice", 2) + permit("alice::sesame")},
      {"empty password", {"-w", ""}, {kAlice}, "\n", 0, kPrompt + granted, "",
       user_line("alice", 2) + permit("alice:c0ffee:"), ""},
      {"CRLF replies", {"-C"}, {kAlice}, "sesame\n", 0, kPrompt + granted, "",
       user_line("alice", 2) + permit(auth)},
      {"wrong password", {}, {kAlice}, "wrong\n", 7,
       kPrompt + "Server reports an error: 'ERROR permission denied'\n", "",
       user_line("alice", 2) + permit("alice:c0ffee:wrong"), "wrong"},
      {"OK without its space", {"-v", "OK"}, {kAlice}, "sesame\n", 7,
       kPrompt + "Server reports an error: 'OK'\n", "",
       user_line("alice", 2) + permit(auth)},
      {"verdict with terminal controls", {"-v", "OK \x1b]0;owned\x07 done"},
       {kAlice}, "sesame\n", 0, kPrompt + "OK \\x1b]0;owned\\x07 done\n", "",
       user_line("alice", 2) + permit(auth)},
      {"error with terminal controls", {"-v", "NO\x1b[2J"}, {kAlice},
       "sesame\n", 7, kPrompt + "Server reports an error: 'NO\\x1b[2J'\n", "",
       user_line("alice", 2) + permit(auth)},
      {"first reply not AUTH", {"-a", "auth c0ffee"}, {kAlice}, "sesame\n", 6,
       kPrompt + "Server responded incorrectly: 'auth c0ffee'\n", "",
       user_line("alice", 2)},
      {"first reply with controls", {"-a", "ERR\x08\x7f"}, {kAlice}, "sesame\n",
       6, kPrompt + "Server responded incorrectly: 'ERR\\x08\\x7f'\n", "",
       user_line("alice", 2)},
      {"EOF after USER", {"-x", "user"}, {kAlice}, "sesame\n", 6,
       kPrompt + kClosed, kEof, user_line("alice", 2)},
      {"EOF after the digest", {"-x", "digest"}, {kAlice}, "sesame\n", 6,
       kPrompt + kClosed, kEof, user_line("alice", 2) + permit(auth)},
      {"reset after USER", {"-x", "user", "-R"}, {kAlice}, "sesame\n", 6,
       kPrompt + kClosed, "read(): Connection reset by peer\n",
       user_line("alice", 2)},
      {"reset after the digest", {"-x", "digest", "-R"}, {kAlice}, "sesame\n",
       6, kPrompt + kClosed, "read(): Connection reset by peer\n",
       user_line("alice", 2) + permit(auth)},
      {"replies in two writes: one read each", {"-s"}, {kAlice}, "sesame\n", 7,
       kPrompt + "Server reports an error: '0ffee'\n", "",
       user_line("alice", 2) + permit("alice:c:sesame")},
      {"port out of range: refused, traced as asked", {},
       {"-d", "alice@127.0.0.1:70000"}, "sesame\n", 5,
       kPrompt + "DEBUG: Connecting to 127.0.0.1:70000\n",
       "Port 70000 is out of range (0 to 65535)\n", ""},
      {"-p without a number: port 0", {}, {"-d", "-p", "none", "-h", "127.0.0.1"},
       "sesame\n", 5, kPrompt + "DEBUG: Connecting to 127.0.0.1:0\n",
       "WARNING: The use of -p is deprecated\n"
       "WARNING: The use of -h is deprecated\n"
       "connect(): Connection refused\n", ""},
      {"host that does not resolve", {}, {"alice@nosuch.invalid:{port}"},
       "sesame\n", 5, kPrompt,
       "Unable to determine address of 'nosuch.invalid'\n", ""},
      {"end of input at the prompt", {}, {kAlice}, "\x04", 1, kPrompt,
       "No password read; nothing was sent.\n", ""},
      {"trace level 1", {}, {"-d", kAlice}, "sesame\n", 0,
       kPrompt + "DEBUG: Connecting to 127.0.0.1:{port}\n"
                 "DEBUG: Sending 'USER alice 2\n'\n"
                 "DEBUG: Received: 'AUTH c0ffee'\n"
                 "DEBUG: Sending '" + permit(auth) + "'\n"
                 "DEBUG: Received: 'OK access granted to 127.0.0.1'\n" +
           granted,
       "", user_line("alice", 2) + permit(auth)},
      {"trace level 2", {"-a", "AUTH \x1b[0m"}, {"-d", "-d", "-i", "10.1", kAlice},
       "sesame\n", 0,
       kPrompt + "DEBUG: Connecting to 127.0.0.1:{port}\n"
                 "DEBUG: connect_host() connecting to 127.0.0.1:{port}\n"
                 "DEBUG: Sending 'USER alice 2\n'\n"
                 "DEBUG: Received: 'AUTH \\x1b[0m'\n"
                 "DEBUG: Auth string is: 'alice:10.1:\\x1b[0m:********'\n"
                 "DEBUG: Sending '" + ipermit("10.1", "alice:10.1:\x1b[0m:sesame") + "'\n"
                 "DEBUG: Received: 'OK access granted to 10.1'\n"
                 "OK access granted to 10.1\n",
       "", user_line("alice", 2) + ipermit("10.1", "alice:10.1:\x1b[0m:sesame")},
  };
  for (const auto &sc : cases) play(sc);
}

TEST(Exchange, ClosedPortGivesStatus5) {
  client_run run;
  run.args = {"alice@127.0.0.1:" + std::to_string(closed_port())};
  run.typed = kPass + "\n";
  client_result r = run_client(run);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(r.err, "connect(): Connection refused\n");
  check_never_shown(r, kPass);
}

TEST(Exchange, StandardInputNotATerminal) {
  permit_server server = start_server({});
  client_run run;
  run.args = {"alice@127.0.0.1:" + std::to_string(server.port)};
  run.tty = false;
  client_result r = run_client(run);
  EXPECT_EQ(stop_server(server), "") << "nothing connected or sent";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tcgetattr(): Inappropriate ioctl for device\n");
}

TEST(Exchange, InterruptAtThePromptRestoresEcho) {
  for (const char *key : {"\x03", "\x1c"}) {  // Ctrl-C, Ctrl-backslash
    permit_server server = start_server({});
    client_run run;
    run.args = {"alice@127.0.0.1:" + std::to_string(server.port)};
    run.typed = std::string("ses") + key;
    client_result r = run_client(run);
    EXPECT_EQ(stop_server(server), "");
    EXPECT_EQ(r.signal, key[0] == '\x03' ? SIGINT : SIGQUIT);
    EXPECT_TRUE(r.echo_after);
    EXPECT_EQ(r.tty.find("ses"), std::string::npos);
  }
}

// Suspended at the prompt, the client goes quiet again when it resumes.
// (Its process group has no job control here, so the stop itself is
// discarded and the handler resumes at once.)
TEST(Exchange, SuspendAtThePromptKeepsThePasswordHidden) {
  permit_server server = start_server({"-c", "c0ffee"});
  client_run run;
  run.args = {"alice@127.0.0.1:" + std::to_string(server.port)};
  run.typed = "\x1a";  // Ctrl-Z
  run.later = {kPass + "\n"};
  client_result r = run_client(run);
  EXPECT_EQ(stop_server(server),
            user_line("alice", 2) + permit("alice:c0ffee:sesame"));
  EXPECT_EQ(r.status, 0);
  check_never_shown(r, kPass);
}

TEST(Exchange, GarbageReplyIsQuotedSafely) {
  permit_server server = start_server({"-g", "10000000"});
  client_run run;
  run.args = {"alice@127.0.0.1:" + std::to_string(server.port)};
  run.typed = kPass + "\n";
  client_result r = run_client(run);
  stop_server(server);
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.out.rfind(kPrompt + "Server responded incorrectly: '", 0), 0u);
  for (char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
  check_never_shown(r, kPass);
}

TEST(Exchange, DefaultHostAndPort) {
  const std::string host = DEFAULT_HOST;
  if (host != "localhost" && host.rfind("127.", 0) != 0)
    GTEST_SKIP() << "the built-in host is not on loopback";
  permit_server server = start_server({"-p", "2002"});
  if (server.port != 2002) {
    stop_server(server);
    GTEST_SKIP() << "port 2002 is taken here";
  }
  client_run run;
  run.args = {"-d", "-l", "alice"};
  run.typed = kPass + "\n";
  client_result r = run_client(run);
  stop_server(server);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DEBUG: Connecting to " DEFAULT_HOST ":2002\n"),
            std::string::npos);
}

#ifndef TRELLMOX_SANITIZE
bool under_wrapper() { return getenv("TRELLMOX_TEST_WRAPPER") != nullptr; }

std::vector<std::string> fail_allocation(size_t size) {
  return {"LD_PRELOAD=" FAILMALLOC_LIB, "FAILMALLOC_SIZE=" + std::to_string(size),
          "FAILMALLOC_NTH=1"};
}

TEST(Exchange, OutOfMemory) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper has its own allocator";
  // Sizes no other allocation of this run has: the authentication string
  // for a 37-byte challenge, and the 41-byte hex digest.
  const std::string challenge(37, 'c');
  const std::string auth = "alice:" + challenge + ":sesame";
  scenario no_auth = {"no memory for the auth string", {"-c", challenge},
                      {kAlice}, "sesame\n", 8, kPrompt,
                      "Unable to malloc() space for auth string.\n",
                      user_line("alice", 2)};
  play(no_auth, fail_allocation(auth.size() + 1));
  scenario no_digest = {"no memory for the digest", {"-c", challenge},
                        {kAlice}, "sesame\n", 8, kPrompt,
                        "Unable to malloc() space for the response digest.\n",
                        user_line("alice", 2)};
  play(no_digest, fail_allocation(41));
}

// Fails the 1st, 2nd, ... allocation the program makes in a run, in turn,
// until a run has none left to fail. (The C library's own allocations are
// left alone: its name service crashes when they fail.) Each must end with a status of the table and, when
// it is not success, a message; success only with the server's verdict.
void sweep(client_run run, const std::vector<int> &allowed,
           const std::string &granted) {
  char log[] = "/tmp/trellmox-failmalloc-XXXXXX";
  close(mkstemp(log));
  for (int nth = 1; nth < 1000; nth++) {
    client_run failing = run;
    failing.env = {"LD_PRELOAD=" FAILMALLOC_LIB,
                   "FAILMALLOC_NTH=" + std::to_string(nth),
                   "FAILMALLOC_PROGRAM=1",
                   std::string("FAILMALLOC_LOG=") + log};
    client_result r = run_client(failing);
    SCOPED_TRACE("allocation " + std::to_string(nth));
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.signal, 0);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.status),
              allowed.end()) << r.status;
    if (r.status == 0) {
      EXPECT_NE(r.out.find(granted), std::string::npos);
    } else {
      EXPECT_TRUE(!r.err.empty() || r.out.find("Server") != std::string::npos);
    }
    if (run.tty) {
      EXPECT_TRUE(r.echo_after);
    }
    if (read_file(log) == "none\n") {
      EXPECT_EQ(r.status, allowed.back()) << "the run with no failure";
      unlink(log);
      return;
    }
  }
  unlink(log);
  FAIL() << "allocations never ran out";
}

TEST(Exchange, EveryAllocationFailureEndsCleanly) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper has its own allocator";
  permit_server server = start_server({"-n", "1000"});
  client_run run;
  run.args = {"-d", "-d", "-i", "localhost",
              "alice@127.0.0.1:" + std::to_string(server.port)};
  run.typed = kPass + "\n";
  sweep(run, {1, 5, 6, 8, 0}, "OK access granted to 127.0.0.1");
  stop_server(server);
}

TEST(CommandLineUnderMemoryPressure, EveryAllocationFailureEndsCleanly) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper has its own allocator";
  client_run run;
  run.args = {"-i", "localhost", "alice@gate"};
  run.tty = false;
  sweep(run, {1, 2, 3}, "");
}
#endif

}  // namespace
