// These tests hold the exchange module to its job in this process: what
// each protocol line may carry, weighed before the prompt, and the
// dialogue over a socket pair.
#include "exchange.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "account.h"
#include "digest.h"
#include "in_process.h"
#include "keep.h"
#include "status.h"

namespace {

// with_user() gives the run's settings as the command line leaves them,
// with SHA-1 and no alternate address.
settings with_user(char *user) {
  settings s = {};
  s.user = user;
  s.version = VERSION_SHA1;
  return s;
}

TEST(LinesFit, RefusesFieldsWithALineBreak) {
  const struct {
    const char *user, *alt_ip, *err;
  } cases[] = {
      {"alice 2\nPERMIT 0\nUSER bob", nullptr,
       "User name holds a line break; a protocol line cannot carry it\n"},
      {"alice\r", nullptr,
       "User name holds a line break; a protocol line cannot carry it\n"},
      {"alice", "10.0.0.7\nPERMIT 0",
       "Alternate address holds a line break; a protocol line cannot carry "
       "it\n"},
      {"alice", "10.0.0.7\r",
       "Alternate address holds a line break; a "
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
  s.version = VERSION_MD5;  // An MD5 answer is shorter.
  EXPECT_TRUE(lines_fit(&s));
  s.alt_ip = nullptr;
  s.user = long_user.data();
  capture err(2);
  EXPECT_FALSE(lines_fit(&s));
  EXPECT_EQ(err.text(),
            "User name too long: a protocol line holds at most 255 bytes\n");
}

// With an empty challenge the string holds the user name, the address
// when there is one, the password and the colons between them. It must
// fit at 255 bytes and not at 256.
TEST(SecretFits, WeighsTheWholeStringWithAnEmptyChallenge) {
  const struct {
    size_t user, alt, pass;
    bool fits;
  } cases[] = {
      {100, 0, 153, true},  // 100 + 2 colons + 153 = 255
      {100, 0, 154, false},
      {100, 50, 102, true},  // 100 + 50 + 3 colons + 102 = 255
      {100, 50, 103, false},
  };
  for (const auto &c : cases) {
    std::string user(c.user, 'u'), alt(c.alt, '1'), pass(c.pass, 'p');
    settings s = with_user(user.data());
    s.alt_ip = c.alt > 0 ? alt.data() : nullptr;
    secret owner;
    memcpy(owner.text, pass.data(), pass.size());
    owner.len = pass.size();
    capture err(2);
    EXPECT_EQ(secret_fits(&s, &owner), c.fits)
        << c.user << " " << c.alt << " " << c.pass;
    EXPECT_EQ(err.text().empty(), c.fits);
  }
}

// The whole dialogue runs over a socket pair, one reply a record, so that
// one read takes one reply. Each case checks the status, what went on the
// wire and what was printed, and that the password is wiped as soon as
// the answer is made, and only then: on the other ways out its owner
// wipes it when its scope ends. A challenge that makes the string longer than
// what is digested gets no answer, and the connection must be closed then and
// there, not left to the end of the process.
TEST(RunExchange, EndsWithItsStatusAndThePasswordWipedOnceAnswered) {
  const std::string user_line = "USER " + kUser + " 2\n";
  const std::string too_long(
      HASH_TEXT_MAX + 1 - (kUser.size() + 2 + kPassword.size()), 'c');
  const struct {
    const char *name;
    std::vector<std::string> replies;
    int status;
    std::string wire, out, err;
    bool closed;
    bool answered = false;
  } cases[] = {
      {"permitted",
       {"AUTH c0ffee\n", "OK open\n"},
       EXIT_PERMITTED,
       user_line + "PERMIT dbb0bbf77d3e6a9e4c262264f6b4fabf71cae664\n",
       "OK open\n",
       "",
       false,
       true},
      {"denied",
       {"AUTH c0ffee\n", "NO\n"},
       EXIT_DENIED,
       user_line + "PERMIT dbb0bbf77d3e6a9e4c262264f6b4fabf71cae664\n",
       "Server reports an error: 'NO'\n",
       "",
       false,
       true},
      {"no challenge",
       {},
       EXIT_BAD_REPLY,
       user_line,
       "Server closed connection instead of responding\n",
       "read(): EOF on socket.\n",
       false},
      {"not a challenge",
       {"auth c0ffee\n"},
       EXIT_BAD_REPLY,
       user_line,
       "Server responded incorrectly: 'auth c0ffee'\n",
       "",
       false},
      {"challenge too long",
       {"AUTH " + too_long + "\n"},
       EXIT_BAD_REPLY,
       user_line,
       "",
       "Server's challenge too long: the answer would not cover the whole "
       "password; no answer was sent.\n",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd), 0);
    for (const std::string &reply : c.replies)
      ASSERT_EQ(write(fd[1], reply.data(), reply.size()),
                static_cast<ssize_t>(reply.size()));
    shutdown(fd[1], SHUT_WR);
    std::string user = kUser;
    settings s = with_user(user.data());
    secret pass;
    memcpy(pass.text, kPassword.data(), kPassword.size());
    pass.len = kPassword.size();
    int status = 0;
    std::string out, err;
    {
      capture output(1), errors(2);
      status = run_exchange(fd[0], &s, &pass);
      fflush(stdout);
      out = output.text();
      err = errors.text();
    }
    std::string wire;
    char buf[512];
    ssize_t n;
    while ((n = recv(fd[1], buf, sizeof(buf), MSG_DONTWAIT)) > 0)
      wire.append(buf, static_cast<size_t>(n));
    const bool still_open = fcntl(fd[0], F_GETFD) != -1;
    if (still_open) close(fd[0]);
    close(fd[1]);
    release_kept();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(wire, c.wire);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(std::string(pass.text, sizeof(pass.text)),
              c.answered ? std::string(sizeof(pass.text), '\0')
                         : kPassword +
                               std::string(sizeof(pass.text) - kPassword.size(),
                                           '\0'));
    EXPECT_EQ(pass.len, c.answered ? 0 : kPassword.size());
    EXPECT_EQ(still_open, !c.closed);
  }
}

}  // namespace
