// The endpoint module in this process: the port chosen from the host
// text and the services database, the connection to a loopback listener
// and each way it fails, and the alternate address as it is sent.
#include "endpoint.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "isolation.h"
#include "server.h"
#include "wire.h"
#include "loopback.h"

namespace {

TEST(FindPort, SuffixThenServiceThenDefault) {
  const struct {
    const char *host, *service;
    int default_port, port;
    const char *host_after;
  } cases[] = {
      {"gate:2100", "trellmox", 2002, 2100, "gate"},
      {"gate:ssh", nullptr, 2002, 22, "gate"},
      {"gate:", nullptr, 2002, 2002, "gate"},
      {"gate:1", nullptr, 2002, 1, "gate"},
      {"gate:0", nullptr, 2002, 2002, "gate"},
      {"gate:-5", nullptr, 7, 7, "gate"},
      {"gate:abc", nullptr, 2100, 2100, "gate"},
      {"gate:2100abc", nullptr, 2002, 2100, "gate"},
      {"a:b:2100", nullptr, 2002, 2100, "a:b"},
      {"gate", "ssh", 2002, 22, "gate"},
      {"gate:abc", "ssh", 2002, 22, "gate"},
      {"gate", "no-such-service", 2002, 2002, "gate"},
      {"gate", nullptr, 0, 0, "gate"},
      {"gate:70000", nullptr, 2002, 70000, "gate"},
      {"gate:99999999999", nullptr, 2002, INT_MAX, "gate"},
  };
  for (const auto &c : cases) {
    std::string host = c.host;
    EXPECT_EQ(find_port(host.data(), c.service, c.default_port), c.port)
        << c.host;
    EXPECT_STREQ(host.c_str(), c.host_after);
  }
  EXPECT_EQ(find_port(nullptr, nullptr, 5), 5);
}

// What earns the IPv6 hint: the whole text an IPv6 address, bare or
// inside one pair of brackets, and nothing else.
TEST(Ipv6Address, BareOrInBrackets) {
  const std::string longest = "0000:0000:0000:0000:0000:0000:255.255.255.255";
  const struct {
    const char *name;
    std::string text;
    bool ipv6;
  } cases[] = {
      {"bare", "::1", true},
      {"in brackets", "[::1]", true},
      {"in brackets, ending in colons", "[1::]", true},
      {"the longest, in brackets", "[" + longest + "]", true},
      {"too long for an address", "[" + longest + "0]", false},
      {"IPv4", "127.0.0.1", false},
      {"IPv4 in brackets", "[127.0.0.1]", false},
      {"colons of a name", "a:b", false},
      {"bracket not closed", "[::1", false},
      {"bracket not opened", "::1]", false},
      {"text after the brackets", "[::1]x", false},
      {"text before the brackets", "x[::1]", false},
      {"brackets alone", "[]", false},
      {"one bracket", "[", false},
      {"empty", "", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_ipv6_address(c.text.c_str()) != 0, c.ipv6) << c.name;
}

TEST(ConnectHost, ConnectsToALoopbackListenerByAddressOrName) {
  int port = 0;
  int listener = loopback_socket(0, 4, &port);
  ASSERT_GE(listener, 0);
  {
    debug_level level(2);
    capture out(1);
    int fd = connect_host("127.0.0.1", port);
    EXPECT_EQ(out.text(), "DEBUG: connect_host() connecting to 127.0.0.1:" +
                              std::to_string(port) + "\n");
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
  }
  int fd = connect_host("localhost", port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  close(listener);
}

TEST(ConnectHost, ReportsEachFailureWithItsCode) {
  closed_port closed;
  ASSERT_GT(closed.port(), 0);
  const int refused = closed.port();
  const struct { const char *host; int port, code; std::string err; } cases[] = {
      {"127.0.0.1", refused, -4, "connect(): Connection refused\n"},
      {kUnresolvable.c_str(), refused, -1,
       "Unable to determine address of '" + kUnresolvable + "'\n"},
      {"127.0.0.1 junk", refused, -1,
       "Unable to determine address of '127.0.0.1 junk'\n"},
      {"127.0.0.1", 65536, -4, "Port 65536 is out of range (0 to 65535)\n"},
      {"127.0.0.1", -1, -4, "Port -1 is out of range (0 to 65535)\n"},
  };
  for (const auto &c : cases) {
    capture err(2);
    int next_fd = dup(0);
    close(next_fd);
    int code = connect_host(c.host, c.port);
    int after = dup(0);
    close(after);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(code, c.code) << c.host << ":" << c.port;
    EXPECT_EQ(after, next_fd) << "no socket left open";
  }
}

// What the protocols database says, from a file of the test's own bound
// over /etc/protocols in a private mount namespace: no tcp entry, or a
// number a stream socket does not take.
TEST(ConnectHost, ReportsEachLocalFailureWithItsCode) {
  static const std::string kCannot = "cannot bind the file: ";
  const struct {
    const char *name, *protocols;
    int code;
    std::string err;
  } cases[] = {
      {"no tcp entry", "udp 17 UDP\n", -2,
       "getprotobyname(\"tcp\") failed!\n"},
      {"tcp under the number of udp", "tcp 17 TCP\n", -3,
       "socket(): Protocol not supported\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    temp_file file("trellmox-protocols");
    ASSERT_FALSE(file.path().empty());
    ASSERT_TRUE(write_file(file.path(), c.protocols));
    const int flags = CLONE_NEWNS | (geteuid() == 0 ? 0 : CLONE_NEWUSER);
    isolated got = run_isolated(flags, [&] {
      if (mount(file.path().c_str(), "/etc/protocols", nullptr, MS_BIND,
                nullptr) != 0)
        return kCannot + strerror(errno);
      capture err(2);
      const int code = connect_host("127.0.0.1", 2002);
      return std::to_string(code) + "\n" + err.text();
    });
    if (got.unavailable)
      GTEST_SKIP() << "no private mount namespace here: " << got.why;
    ASSERT_TRUE(got.ok) << got.why;
    if (got.result.rfind(kCannot, 0) == 0)
      GTEST_SKIP() << "no private /etc/protocols here: " << got.result;
    EXPECT_EQ(got.result, std::to_string(c.code) + "\n" + c.err);
  }
}

// The socket may be descriptor 0, as for a caller whose standard input is
// closed: it is a connection like any other.
TEST(ConnectHost, ASocketMayBeDescriptorZero) {
  int port = 0;
  int listener = loopback_socket(0, 4, &port);
  ASSERT_GE(listener, 0);
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  int direct = -1, traced = -1;
  std::string err;
  {
    capture errors(2);
    close(0);
    direct = connect_host("127.0.0.1", port);
    if (direct >= 0) close(direct);
    traced = open_connection("127.0.0.1", port);
    if (traced >= 0) close(traced);
    err = errors.text();
  }
  dup2(saved, 0);
  close(saved);
  close(listener);
  EXPECT_EQ(direct, 0);
  EXPECT_EQ(traced, 0);
  EXPECT_EQ(err, "");
}

// 65535 is the last port tried; whether anything listens there is not
// this test's business.
TEST(ConnectHost, KeepsThePortAtTheTopOfTheRange) {
  debug_level level(2);
  capture out(1), err(2);
  int fd = connect_host("127.0.0.1", 65535);
  if (fd >= 0) close(fd);
  EXPECT_EQ(out.text(), "DEBUG: connect_host() connecting to 127.0.0.1:65535\n");
  EXPECT_EQ(err.text().find("out of range"), std::string::npos);
}

TEST(IpString, KeepsAddressesAsTypedAndResolvesNames) {
  char short_form[] = "10.1";
  EXPECT_EQ(ip_string(short_form), short_form);
  char name[] = "localhost";
  char *resolved = ip_string(name);
  EXPECT_STREQ(resolved, "127.0.0.1");
  free(resolved);
  std::string bad = kUnresolvable;
  EXPECT_EQ(ip_string(bad.data()), nullptr);
  // inet_aton() takes an address followed by white space and anything.
  for (const char *prefixed : {"10.0.0.7 x", "10.0.0.7\t", "10.0.0.7\nPERMIT x"}) {
    std::string text = prefixed;
    EXPECT_EQ(ip_string(text.data()), nullptr) << text;
  }
}

}  // namespace
