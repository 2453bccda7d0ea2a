// These tests hold the endpoint module to its job in this process: the
// port it chooses from the host text and the services database, the
// connection to a loopback listener and each way it fails, and the
// alternate address as it is sent.
#include "endpoint.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "isolation.h"
#include "loopback.h"
#include "server.h"
#include "wire.h"

namespace {

// The host loses its last colon and what follows. The port comes from the
// suffix, or else from -p's text, which is 7 or 2100 here so that no
// services entry counts, and a port outside 0..65535 is refused as
// typed.
TEST(ChooseEndpoint, SuffixThenPortOptionThenDefault) {
  const struct {
    const char *host, *typed;
    int result, port;
    const char *host_after, *err;
  } cases[] = {
      {"gate:2100", nullptr, 0, 2100, "gate", ""},
      {"gate:ssh", "7", 0, 22, "gate", ""},
      {"gate:", "2100", 0, 2100, "gate", ""},
      {"gate:1", "7", 0, 1, "gate", ""},
      {"gate:0", "7", 0, 7, "gate", ""},
      {"gate:-5", "7", 0, 7, "gate", ""},
      {"gate:abc", "2100", 0, 2100, "gate", ""},
      {"gate:2100abc", "7", 0, 2100, "gate", ""},
      {"a:b:2100", "7", 0, 2100, "a:b", ""},
      {"gate", "7", 0, 7, "gate", ""},
      {"gate", "none", 0, 0, "gate", ""},
      {"gate", "65535", 0, 65535, "gate", ""},
      {"gate:65535", "7", 0, 65535, "gate", ""},
      {"gate:70000", "7", -1, 0, "gate",
       "Port 70000 is out of range (0 to 65535)\n"},
      {"gate:99999999999999999999", nullptr, -1, 0, "gate",
       "Port 99999999999999999999 is out of range (0 to 65535)\n"},
      {"gate", "99999999999999999999", -1, 0, "gate",
       "Port 99999999999999999999 is out of range (0 to 65535)\n"},
      {"gate", "65536", -1, 0, "gate",
       "Port 65536 is out of range (0 to 65535)\n"},
      {"gate", "-1", -1, 0, "gate", "Port -1 is out of range (0 to 65535)\n"},
      // The number is read as strtol() reads it, white space and a sign
      // first, and one past 2^64 does not wrap around into range.
      {"gate: \t\n\v\f\r2100", "7", 0, 2100, "gate", ""},
      {"gate:+2100", "7", 0, 2100, "gate", ""},
      {"gate:-99999999999999999999", "7", 0, 7, "gate", ""},
      {"gate:18446744073709553716", "7", -1, 0, "gate",
       "Port 18446744073709553716 is out of range (0 to 65535)\n"},
      // Nor one past 2^32, where a long has 32 bits.
      {"gate:4294969298", "7", -1, 0, "gate",
       "Port 4294969298 is out of range (0 to 65535)\n"},
      {"gate", "4294969298", -1, 0, "gate",
       "Port 4294969298 is out of range (0 to 65535)\n"},
      {"gate", "2147483648", -1, 0, "gate",
       "Port 2147483648 is out of range (0 to 65535)\n"},
      {"gate", "-2147483648", -1, 0, "gate",
       "Port -2147483648 is out of range (0 to 65535)\n"},
      {"gate", "-99999999999999999999", -1, 0, "gate",
       "Port -99999999999999999999 is out of range (0 to 65535)\n"},
      {"gate", " +2100", 0, 2100, "gate", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.host) + " -p " + (c.typed ? c.typed : "-"));
    std::string host = c.host;
    struct endpoint ep = {};
    capture err(2);
    EXPECT_EQ(choose_endpoint(&ep, host.data(), c.typed), c.result);
    EXPECT_EQ(err.text(), c.err);
    if (c.result == 0) {
      EXPECT_EQ(ep.port, c.port);
    }
    EXPECT_EQ(ep.host, host.data());
    EXPECT_STREQ(host.c_str(), c.host_after);
  }
}

// Without a suffix or -p the client takes the default port, unless the
// services database names one; that case belongs to the edges suite,
// which brings an entry of its own.
TEST(ChooseEndpoint, DefaultPortWithoutSuffixOrPortOption) {
  if (getservbyname("trellmox", "tcp") != nullptr)
    GTEST_SKIP() << "this machine's services database has a trellmox entry";
  std::string host = "gate";
  struct endpoint ep = {};
  EXPECT_EQ(choose_endpoint(&ep, host.data(), nullptr), 0);
  EXPECT_EQ(ep.port, 2002);
}

// The hint for an IPv6 address is decided on the host as typed and on
// what is left of it without its port, and the host is left cut.
TEST(ChooseEndpoint, MarksAnIpv6HostAsTypedOrWithoutItsPort) {
  const struct {
    const char *host, *left;
    int ipv6;
  } cases[] = {{"::1", ":", 1},
               {"[::1]", "[:", 1},
               {"[::1]:2100", "[::1]", 1},
               {"a:b:2100", "a:b", 0},
               {"127.0.0.1:2100", "127.0.0.1", 0},
               {"gate", "gate", 0}};
  for (const auto &c : cases) {
    std::string host = c.host;
    struct endpoint ep = {};
    capture err(2);
    choose_endpoint(&ep, host.data(), "7");
    EXPECT_EQ(typed_as_ipv6(&ep), c.ipv6) << c.host;
    EXPECT_STREQ(ep.host, c.left) << c.host;
  }
}

// Only a text that is wholly an IPv6 address, bare or inside one pair of
// brackets, earns the IPv6 hint.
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

// This calls open_connection() with an endpoint as choose_endpoint()
// leaves it: a host typed with a colon is cut there.
int connect_to(std::string &host, int port,
               std::string::size_type cut = std::string::npos) {
  struct endpoint ep = {host.data(), port, nullptr};
  if (cut != std::string::npos) {
    host[cut] = '\0';
    ep.cut = &host[cut];
  }
  return open_connection(&ep);
}

std::string tried(const std::string &host, int port) {
  return "No connection to the permit server '" + host + "' at port " +
         std::to_string(port) + "\n";
}

TEST(OpenConnection, ConnectsToALoopbackListenerByAddressOrName) {
  int port = 0;
  int listener = loopback_socket(0, 4, &port);
  ASSERT_GE(listener, 0);
  std::string address = "127.0.0.1", name = "localhost";
  {
    debug_level level(2);
    capture out(1);
    int fd = connect_to(address, port);
    EXPECT_EQ(out.text(),
              "DEBUG: Connecting to 127.0.0.1:" + std::to_string(port) +
                  "\nDEBUG: connect_host() connecting to 127.0.0.1:" +
                  std::to_string(port) + "\n");
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
  }
  int fd = connect_to(name, port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  close(listener);
}

TEST(OpenConnection, ReportsEachFailureWithItsCode) {
  closed_port closed;
  ASSERT_GT(closed.port(), 0);
  const int refused = closed.port();
  const std::string kRefused =
      "connect(): " + std::string(strerror(ECONNREFUSED)) + "\n";
  const auto none = std::string::npos;
  const struct {
    std::string host;
    std::string::size_type cut;
    int code;
    std::string err;
  } cases[] = {
      {"127.0.0.1", none, -4, kRefused + tried("127.0.0.1", refused)},
      {kUnresolvable, none, -1,
       "Unable to determine address of '" + kUnresolvable + "'\n" +
           tried(kUnresolvable, refused)},
      {"127.0.0.1 junk", none, -1,
       "Unable to determine address of '127.0.0.1 junk'\n" +
           tried("127.0.0.1 junk", refused)},
      {"[::1]", none, -1,
       "Unable to determine address of '[::1]'\n" + tried("[::1]", refused) +
           kNoIpv6},
      // IPv6 only as typed: "::1" without its port is ":".
      {"::1", 1, -1,
       "Unable to determine address of ':'\n" + tried(":", refused) + kNoIpv6},
      // The colon of a port refused is not a hint.
      {"127.0.0.1:1", 9, -4, kRefused + tried("127.0.0.1", refused)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host);
    std::string host = c.host;
    capture err(2);
    int next_fd = dup(0);
    close(next_fd);
    int code = connect_to(host, refused, c.cut);
    int after = dup(0);
    close(after);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(after, next_fd) << "no socket left open";
  }
}

// The protocols database comes from a file of the test's own, bound over
// /etc/protocols in a private mount namespace. It has no tcp entry, or a
// number that a stream socket does not take, and each must be reported
// with its own code.
TEST(OpenConnection, ReportsEachLocalFailureWithItsCode) {
  static const std::string kCannot = "cannot bind the file: ";
  const struct {
    const char *name, *protocols;
    int code;
    std::string err;
  } cases[] = {
      {"no tcp entry", "udp 17 UDP\n", -2, "getprotobyname(\"tcp\") failed!\n"},
      {"tcp under the number of udp", "tcp 17 TCP\n", -3,
       "socket(): " + std::string(strerror(EPROTONOSUPPORT)) + "\n"},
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
      std::string host = "127.0.0.1";
      capture err(2);
      const int code = connect_to(host, 2002);
      return std::to_string(code) + "\n" + err.text();
    });
    if (got.unavailable)
      GTEST_SKIP() << "no private mount namespace here: " << got.why;
    ASSERT_TRUE(got.ok) << got.why;
    if (got.result.rfind(kCannot, 0) == 0)
      GTEST_SKIP() << "no private /etc/protocols here: " << got.result;
    EXPECT_EQ(got.result,
              std::to_string(c.code) + "\n" + c.err + tried("127.0.0.1", 2002));
  }
}

// The socket may be descriptor 0, as for a caller whose standard input is
// closed, and it must work as a connection like any other.
TEST(OpenConnection, ASocketMayBeDescriptorZero) {
  int port = 0;
  int listener = loopback_socket(0, 4, &port);
  ASSERT_GE(listener, 0);
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  std::string host = "127.0.0.1";
  int fd = -1;
  std::string err;
  {
    capture errors(2);
    close(0);
    fd = connect_to(host, port);
    if (fd >= 0) close(fd);
    err = errors.text();
  }
  dup2(saved, 0);
  close(saved);
  close(listener);
  EXPECT_EQ(fd, 0);
  EXPECT_EQ(err, "");
}

// 65535 is the last port tried; whether anything listens there is not
// this test's business.
TEST(OpenConnection, KeepsThePortAtTheTopOfTheRange) {
  std::string host = "127.0.0.1:65535";
  struct endpoint ep = {};
  debug_level level(2);
  capture out(1), err(2);
  ASSERT_EQ(choose_endpoint(&ep, host.data(), nullptr), 0);
  int fd = open_connection(&ep);
  if (fd >= 0) close(fd);
  EXPECT_EQ(out.text(),
            "DEBUG: Connecting to 127.0.0.1:65535\n"
            "DEBUG: connect_host() connecting to 127.0.0.1:65535\n");
  EXPECT_EQ(err.text().find("out of range"), std::string::npos);
}

// An address is written in dotted decimal as inet_ntoa() writes it, each
// byte in the order it has on the wire, without leading zeros, and
// nothing past its end.
TEST(Ipv4Text, WritesEachByteInDecimal) {
  const char *cases[] = {"0.0.0.0",     "127.0.0.1",    "255.255.255.255",
                         "10.1.20.200", "9.99.100.199", "1.2.3.4"};
  for (const char *text : cases) {
    struct in_addr addr;
    ASSERT_EQ(inet_pton(AF_INET, text, &addr), 1) << text;
    char out[IPV4_TEXT_SIZE];
    memset(out, 'x', sizeof(out));
    ipv4_text(out, addr);
    EXPECT_STREQ(out, text);
    const size_t end = strlen(text) + 1;
    EXPECT_EQ(std::string(out + end, sizeof(out) - end),
              std::string(sizeof(out) - end, 'x'))
        << text << ": written past its end";
  }
}

// A name without an address is reported, with the hint when it is an
// IPv6 address.
TEST(IpString, KeepsAddressesAsTypedAndResolvesNames) {
  char short_form[] = "10.1";
  EXPECT_EQ(ip_string(short_form), short_form);
  char name[] = "localhost";
  EXPECT_STREQ(ip_string(name), "127.0.0.1");
  const struct {
    std::string text, err;
  } failures[] = {
      {kUnresolvable,
       "Cannot resolve '" + kUnresolvable + "' to an IP address\n"},
      {"[::1]", "Cannot resolve '[::1]' to an IP address\n" + kNoIpv6},
      // inet_aton() would take an address followed by white space and
      // anything at all.
      {"10.0.0.7 x", "Cannot resolve '10.0.0.7 x' to an IP address\n"},
      {"10.0.0.7\t", "Cannot resolve '10.0.0.7\t' to an IP address\n"},
      {"10.0.0.7\nPERMIT x",
       "Cannot resolve '10.0.0.7\nPERMIT x' to an IP address\n"},
  };
  for (const auto &c : failures) {
    std::string text = c.text;
    capture err(2);
    EXPECT_EQ(ip_string(text.data()), nullptr) << text;
    EXPECT_EQ(err.text(), c.err);
  }
}

}  // namespace
