// The exchange module in this process: what each protocol line may
// carry, weighed before the prompt, and the dialogue over a socket pair.
#include "exchange.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "account.h"
#include "digest.h"
#include "status.h"
#include "support.h"

namespace {

// The run's settings as the command line leaves them: SHA-1, no
// alternate address.
settings with_user(char *user) {
  settings s = {};
  s.user = user;
  s.version = VERSION_SHA1;
  return s;
}

TEST(LinesFit, RefusesFieldsWithALineBreak) {
  const struct { const char *user, *alt_ip, *err; } cases[] = {
      {"alice 2\nPERMIT 0\nUSER bob", nullptr,
       "User name holds a line break; a protocol line cannot carry it\n"},
      {"alice\r", nullptr,
       "User name holds a line break; a protocol line cannot carry it\n"},
      {"alice", "10.0.0.7\nPERMIT 0",
       "Alternate address holds a line break; a protocol line cannot carry "
       "it\n"},
      {"alice", "10.0.0.7\r", "Alternate address holds a line break; a "
                               "protocol line cannot carry it\n"},
      {"a b:c", "10.0.0.7", ""},
  };
  for (const auto &c : cases) {
    std::string user = c.user, alt = c.alt_ip ? c.alt_ip : "";
    settings s = with_user(user.data());
    s.alt_ip = c.alt_ip ? alt.data() : nullptr;
    capture err(2);
    EXPECT_EQ(lines_fit(&s), *c.err == '\0') << c.user;
    EXPECT_EQ(err.text(), c.err);
  }
}

TEST(LinesFit, RefusesNamesThatWouldBeCut) {
  std::string user(247, 'u'), long_user(248, 'u');
  std::string alt(205, '1'), long_alt(206, '1');
  settings s = with_user(user.data());
  EXPECT_TRUE(lines_fit(&s));
  s.alt_ip = alt.data();
  EXPECT_TRUE(lines_fit(&s));
  s.alt_ip = long_alt.data();
  {
    capture err(2);
    EXPECT_FALSE(lines_fit(&s));
    EXPECT_EQ(err.text(),
              "Alternate address too long: a protocol line holds at most 255 "
              "bytes\n");
  }
  s.version = VERSION_MD5;  // an MD5 answer is shorter
  EXPECT_TRUE(lines_fit(&s));
  s.alt_ip = nullptr;
  s.user = long_user.data();
  capture err(2);
  EXPECT_FALSE(lines_fit(&s));
  EXPECT_EQ(err.text(),
            "User name too long: a protocol line holds at most 255 bytes\n");
}

// A challenge that makes the string longer than what is digested: the
// USER line is out, no answer follows, and the connection is closed then
// and there, not left to the end of the process.
TEST(ExchangeChallenge, ALongChallengeGetsNoAnswerAndTheConnectionCloses) {
  int fd[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
  std::string user = kUser, pass = kPassword;
  settings s = with_user(user.data());
  s.pass = pass.data();
  const size_t beside = user.size() + 1 + 1 + pass.size();  // the colons
  const std::string reply =
      "AUTH " + std::string(HASH_TEXT_MAX + 1 - beside, 'c') + "\n";
  ASSERT_EQ(write(fd[1], reply.data(), reply.size()),
            static_cast<ssize_t>(reply.size()));
  char *answer = nullptr;
  int status = 0;
  std::string err;
  {
    capture errors(2);
    status = exchange_challenge(fd[0], &s, &answer);
    err = errors.text();
  }
  char buf[64], rest[64];
  const ssize_t sent = recv(fd[1], buf, sizeof(buf), MSG_DONTWAIT);
  const ssize_t after = recv(fd[1], rest, sizeof(rest), MSG_DONTWAIT);
  const bool still_open = fcntl(fd[0], F_GETFD) != -1;
  if (still_open) close(fd[0]);
  close(fd[1]);
  EXPECT_EQ(status, EXIT_BAD_REPLY);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(err,
            "Server's challenge too long: the answer would not cover the "
            "whole password; no answer was sent.\n");
  EXPECT_EQ(std::string(buf, sent > 0 ? static_cast<size_t>(sent) : 0),
            "USER " + user + " 2\n");
  EXPECT_EQ(after, 0) << "the connection is closed";
  EXPECT_FALSE(still_open);
}

}  // namespace
