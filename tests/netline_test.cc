// These tests check the lines on a connection in this process: what one
// read gives as a reply, what a send writes, and their traces.
#include "netline.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "in_process.h"
#include "keep.h"

namespace {

class SocketLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
  }
  void TearDown() override {
    close(fd_[0]);
    if (fd_[1] >= 0) close(fd_[1]);
    release_kept();
  }
  void peer_writes(const std::string &bytes) {
    ASSERT_EQ(write(fd_[1], bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string peer_reads() {
    char buf[1024];
    ssize_t n = read(fd_[1], buf, sizeof(buf));
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  std::string receive() {
    const char *line = recv_sock(fd_[0]);
    return line ? line : "<absent>";
  }
  int fd_[2];
};

TEST_F(SocketLines, ReceiveTrimsAndTakesOneReadOfAtMost255Bytes) {
  const struct {
    std::string sent;
    std::vector<std::string> got;
  } cases[] = {
      {"AUTH abc\r\n", {"AUTH abc"}},
      {"first\nsecond\n", {"first"}},
      {"mid\rdle\n", {"mid"}},
      {std::string("nul\0byte\n", 9), {"nul"}},
      {std::string(300, 'y'), {std::string(255, 'y'), std::string(45, 'y')}},
  };
  for (const auto &c : cases) {
    peer_writes(c.sent);
    for (const auto &expect : c.got) EXPECT_EQ(receive(), expect);
  }
}

TEST_F(SocketLines, ReceiveReportsEndOfConnectionAndReadErrors) {
  close(fd_[1]);
  fd_[1] = -1;
  capture err(2);
  EXPECT_EQ(receive(), "<absent>");
  char *bad = recv_sock(-1);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(err.text(), "read(): EOF on socket.\nread(): " +
                            std::string(strerror(EBADF)) + "\n");
}

TEST_F(SocketLines, TracesWhatIsSentAndReceivedWithServerTextEscaped) {
  debug_level level(1);
  capture out(1);
  send_sock(fd_[0], "USER %s %d\n", "al%sce", 2);
  EXPECT_EQ(peer_reads(), "USER al%sce 2\n");
  peer_writes("OK \x1b[1m 100%\n");
  EXPECT_EQ(receive(), "OK \x1b[1m 100%");
  EXPECT_EQ(out.text(),
            "DEBUG: Sending 'USER al%sce 2\n'\n"
            "DEBUG: Received: 'OK \\x1b[1m 100%'\n");
}

// The client weighs every field before it sends, but were a line too
// long, it would go out cut to 255 bytes, without its line end.
TEST_F(SocketLines, SendCutsALongLineTo255Bytes) {
  const std::string fits(255 - 8, 'u'), over(260, 'u');
  send_sock(fd_[0], "USER %s %d\n", fits.c_str(), 2);
  EXPECT_EQ(peer_reads(), "USER " + fits + " 2\n");
  send_sock(fd_[0], "USER %s %d\n", over.c_str(), 2);
  EXPECT_EQ(peer_reads(), ("USER " + over).substr(0, 255));
  EXPECT_EQ(line_length("USER %s %d\n", over.c_str(), 2), 268);
}

// Each line goes out as snprintf() would lay it out, cut to 255 bytes;
// a format with a conversion the protocol's lines do not use sends
// nothing. The formats come from the table, each given its arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
TEST_F(SocketLines, SendLaysEachLineOutAsSnprintfWould) {
  const std::string exact(255 - 8, 'e'), one_over(255 - 7, 'o');
  char oracle[LINE_SIZE];
  const struct {
    const char *what, *fmt;
    std::string field;
    int number;
  } cases[] = {
      {"the user line", "USER %s %d\n", "alice", 2},
      {"an empty field", "USER %s %d\n", "", 1},
      {"a negative number", "USER %s %d\n", "bob", -12},
      {"the least int", "USER %s %d\n", "x", INT_MIN},
      {"a line of exactly 255 bytes", "USER %s %d\n", exact, 2},
      {"a line one byte too long, cut", "USER %s %d\n", one_over, 2},
  };
  for (const auto &c : cases) {
    snprintf(oracle, sizeof(oracle), c.fmt, c.field.c_str(), c.number);
    send_sock(fd_[0], c.fmt, c.field.c_str(), c.number);
    EXPECT_EQ(peer_reads(), oracle) << c.what;
  }
  send_sock(fd_[0], "%d %s\n", 40, "tail");
  EXPECT_EQ(peer_reads(), "40 tail\n") << "the number first";
  send_sock(fd_[0], "USER %s %c\n", "alice", 'x');
  send_sock(fd_[0], "end\n");
  EXPECT_EQ(peer_reads(), "end\n") << "a line with %c";
}
#pragma GCC diagnostic pop

// The lines' %s and %d are measured by hand, each as snprintf() would
// print it; a format with any other conversion is refused.
TEST(LineLength, IsTheLengthSnprintfGives) {
  const std::string name(300, 'n');
  const struct {
    const char *what;
    int len, oracle;
  } cases[] = {
      {"plain text", line_length("PERMIT\n"), snprintf(nullptr, 0, "PERMIT\n")},
      {"empty", line_length("%s", ""), snprintf(nullptr, 0, "%s", "")},
      {"a long field", line_length("USER %s %d\n", name.c_str(), 1),
       snprintf(nullptr, 0, "USER %s %d\n", name.c_str(), 1)},
      {"two fields", line_length("IPERMIT %s %s\n", "10.0.0.1", "ab"),
       snprintf(nullptr, 0, "IPERMIT %s %s\n", "10.0.0.1", "ab")},
      {"one digit", line_length("%d", 0), snprintf(nullptr, 0, "%d", 0)},
      {"ten digits", line_length("%d", 1234567890),
       snprintf(nullptr, 0, "%d", 1234567890)},
      {"nine nines", line_length("%d", 999999999),
       snprintf(nullptr, 0, "%d", 999999999)},
      {"ten", line_length("%d", 10), snprintf(nullptr, 0, "%d", 10)},
      {"negative", line_length("%d", -7), snprintf(nullptr, 0, "%d", -7)},
      {"the least int", line_length("%d", INT_MIN),
       snprintf(nullptr, 0, "%d", INT_MIN)},
      {"the largest int", line_length("%d", INT_MAX),
       snprintf(nullptr, 0, "%d", INT_MAX)},
      {"a percent sign, refused", line_length("100%% %s", "x"), -1},
      {"a width, refused", line_length("[%5s]", "ab"), -1},
      {"a width after a field, refused", line_length("%s %3d", "abc", 7), -1},
      {"a character, refused", line_length("%s %c", "x", 'y'), -1},
  };
  for (const auto &c : cases) EXPECT_EQ(c.len, c.oracle) << c.what;
}

}  // namespace
