// The common module in this process: the program's name, the trace,
// the report of lost output, and the lines on a connection.
#include "common.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Without a slash the whole text is the name; with one at the very end, as in "./a/b/", nothing
// follows it and the name is empty.
TEST(Progname, TakesTheTextAfterTheLastSlash) {
  const struct { const char *path, *name; } cases[] = {
      {"/usr/bin/trellmox", "trellmox"}, {"trellmox", "trellmox"},
      {"./a/b/", ""}, {"", ""}, {"/", ""}};
  for (const auto &c : cases) EXPECT_STREQ(progname(c.path), c.name) << c.path;
}

TEST(Dbg, WritesNothingAtLevelZero) {
  debug_level level(0);
  capture out(1);
  dbg("Connecting to %s:%d\n", "gate", 2002);
  EXPECT_EQ(out.text(), "");
}

// The two printf() lines pin the order: a trace written straight to the descriptor would overtake
// text still held in the stdio buffer.
TEST(Dbg, PrefixesAndKeepsPercentSignsFromData) {
  debug_level level(1);
  capture out(1);
  printf("before\n");
  dbg("Received: '%s'\n", "100% %s %d");
  printf("after\n");
  EXPECT_EQ(out.text(), "before\nDEBUG: Received: '100% %s %d'\nafter\n");
}

TEST(Dbg, CutsTheLineAt255Bytes) {
  debug_level level(2);
  capture out(1);
  // The 255 bytes include the prefix: 7 for "DEBUG: " leave 248 of the 300 x's, and the line feed
  // at the end is cut off with the rest.
  dbg("%s\n", std::string(300, 'x').c_str());
  EXPECT_EQ(out.text(), "DEBUG: " + std::string(248, 'x'));
}

TEST(Chomp, CutsAtFirstLineFeedThenFirstCarriageReturn) {
  const struct { const char *in, *out; } cases[] = {
      {"AUTH x\r\n", "AUTH x"}, {"a\nb\r", "a"}, {"a\rb\n", "a"},
      {"plain", "plain"}, {"", ""}, {"\n", ""}};
  for (const auto &c : cases) {
    std::string s = c.in;
    // The cut is made in place and s keeps its old size, so the check compares C strings, which
    // end at the cut. "a\rb\n" first loses its line feed, then everything from the carriage return
    // on.
    chomp(s.data());
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
}

// A write that failed earlier is reported even when nothing is left to
// flush at the end, as after a line written to a terminal.
TEST(ReportLostOutput, SaysOnceThatStandardOutputFailed) {
  {
    capture err(2);
    report_lost_output();
    EXPECT_EQ(err.text(), "") << "nothing failed";
  }
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Text still buffered from earlier must reach the real standard output before descriptor 1
  // becomes /dev/full, or it would be lost there.
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  dup2(full, 1);
  close(full);
  printf("OK access granted\n");
  fflush(stdout);
  std::string reported;
  {
    capture err(2);
    report_lost_output();
    reported = err.text();
  }
  // The stream's error flag outlives the change of descriptor; left set, it would make later
  // output in this process look lost too.
  clearerr(stdout);
  dup2(saved, 1);
  close(saved);
  // Checked only now that descriptor 1 is back, so that a failure message can be seen.
  EXPECT_EQ(reported, "write(): No space left on device\n");
}

// Each test gets a fresh socket pair: fd_[0] is handed to the code under test, fd_[1] plays the
// other side.
class SocketLines : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0); }
  void TearDown() override {
    close(fd_[0]);
    if (fd_[1] >= 0) close(fd_[1]);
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
  // Stands "<absent>" for a null result, so that it can't be mistaken for an empty line. The line
  // is the caller's to free.
  std::string receive() {
    char *line = recv_sock(fd_[0]);
    std::string s = line ? line : "<absent>";
    free(line);
    return s;
  }
  int fd_[2];
};

TEST_F(SocketLines, ReceiveTrimsAndTakesOneReadOfAtMost255Bytes) {
  const struct { std::string sent; std::vector<std::string> got; } cases[] = {
      {"AUTH abc\r\n", {"AUTH abc"}},
      {"first\nsecond\n", {"first"}},
      {"mid\rdle\n", {"mid"}},
      {std::string("nul\0byte\n", 9), {"nul"}},
      {std::string(300, 'y'), {std::string(255, 'y'), std::string(45, 'y')}},
  };
  // The cases share one connection, so bytes left unread by one would turn up in the next:
  // "second" is gone because it came in the same read as "first".
  for (const auto &c : cases) {
    peer_writes(c.sent);
    for (const auto &expect : c.got) EXPECT_EQ(receive(), expect);
  }
}

TEST_F(SocketLines, ReceiveReportsEndOfConnectionAndReadErrors) {
  close(fd_[1]);
  // Tells TearDown() that this end is already closed; closing the number again could hit a
  // descriptor opened since.
  fd_[1] = -1;
  capture err(2);
  EXPECT_EQ(receive(), "<absent>");
  char *bad = recv_sock(-1);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(err.text(),
            "read(): EOF on socket.\nread(): Bad file descriptor\n");
}

TEST_F(SocketLines, TracesWhatIsSentAndReceivedWithServerTextEscaped) {
  debug_level level(1);
  capture out(1);
  send_sock(fd_[0], "USER %s %d\n", "al%sce", 2);
  EXPECT_EQ(peer_reads(), "USER al%sce 2\n");
  peer_writes("OK \x1b[1m 100%\n");
  // Only the trace is escaped; the caller gets the escape byte as the server sent it.
  EXPECT_EQ(receive(), "OK \x1b[1m 100%");
  EXPECT_EQ(out.text(),
            "DEBUG: Sending 'USER al%sce 2\n'\n"
            "DEBUG: Received: 'OK \\x1b[1m 100%'\n");
}

// The client weighs every field before it sends; were a line too long,
// it would go out cut to 255 bytes, without its line end.
TEST_F(SocketLines, SendCutsALongLineTo255Bytes) {
  // "USER " and " 2\n" take 8 bytes, so 247 u's fill the 255 exactly. With 260 the line would be
  // 268 bytes, the uncut length that line_length() gives.
  const std::string fits(255 - 8, 'u'), over(260, 'u');
  send_sock(fd_[0], "USER %s %d\n", fits.c_str(), 2);
  EXPECT_EQ(peer_reads(), "USER " + fits + " 2\n");
  send_sock(fd_[0], "USER %s %d\n", over.c_str(), 2);
  EXPECT_EQ(peer_reads(), ("USER " + over).substr(0, 255));
  EXPECT_EQ(line_length("USER %s %d\n", over.c_str(), 2), 268);
}

}  // namespace
