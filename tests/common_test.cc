#include "common.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "oracle.h"
#include "support.h"

namespace {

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
  dbg("%s\n", std::string(300, 'x').c_str());
  EXPECT_EQ(out.text(), "DEBUG: " + std::string(248, 'x'));
}

TEST(Hash, PublishedVectors) {
  const std::string a56 =
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const struct { int version; std::string text, hex; } cases[] = {
      {1, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {1, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {1, a56, "8215ef0796a20bcaaae116d3876c664a"},
      {2, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {2, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {2, a56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const auto &c : cases) {
    char *hex = hash(c.version, "%s", c.text.c_str());
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(hex, c.hex) << c.version << " " << c.text;
    free(hex);
  }
}

TEST(Hash, DigestsOnlyTheFirst255BytesAndTakesPercentAsData) {
  std::string long_text(300, 'a');
  long_text[10] = '%';
  for (int version : {1, 2}) {
    char *cut = hash(version, "%s", long_text.c_str());
    std::string expect = version == 1 ? md5_hex(long_text.substr(0, 255))
                                      : sha1_hex(long_text.substr(0, 255));
    EXPECT_EQ(cut, expect);
    free(cut);
  }
  EXPECT_EQ(hash(3, "%s", "abc"), nullptr);
  EXPECT_EQ(hash(0, "%s", "abc"), nullptr);
}

TEST(Chomp, CutsAtFirstLineFeedThenFirstCarriageReturn) {
  const struct { const char *in, *out; } cases[] = {
      {"AUTH x\r\n", "AUTH x"}, {"a\nb\r", "a"}, {"a\rb\n", "a"},
      {"plain", "plain"}, {"", ""}, {"\n", ""}};
  for (const auto &c : cases) {
    std::string s = c.in;
    chomp(s.data());
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
}

TEST(MakePrintable, EscapesControlBytesOnly) {
  const struct { const char *in, *out; } cases[] = {
      {"OK granted", "OK granted"},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\tb\x7f", "a\\x09b\\x7f"},
      {"back\\slash %s \xc3\xa9", "back\\slash %s \xc3\xa9"},
      // Printable UTF-8 passes: two, three and four bytes.
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},
      // C1 controls, raw and encoded; U+00A0 just above them passes.
      {"\x9b" "2J", "\\x9b" "2J"},
      {"\xc2\x9b" "2J \xc2\x80 \xc2\xa0", "\\xc2\\x9b" "2J \\xc2\\x80 \xc2\xa0"},
      // Line and paragraph separators, bidi embeddings, overrides, isolates.
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\xe2\\x80\\xa8\\xe2\\x80\\xa9"},
      {"a\xe2\x80\xaa" "b\xe2\x80\xae" "c", "a\\xe2\\x80\\xaa" "b\\xe2\\x80\\xae" "c"},
      {"\xe2\x81\xa6\xe2\x81\xa9 \xe2\x81\xa5", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9 \xe2\x81\xa5"},
      // The bidi marks LRM, RLM and ALM; their neighbours pass.
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
      {"\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d", "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d"},
      {"\xe2\x80\xa7\xe2\x80\xaf", "\xe2\x80\xa7\xe2\x80\xaf"},
      // Not UTF-8: stray continuation, cut sequence, overlong, surrogate,
      // beyond U+10FFFF, bytes never used.
      {"\x80", "\\x80"},
      {"\xe2\x80", "\\xe2\\x80"},
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xfe\xff", "\\xfe\\xff"}};
  for (const auto &c : cases) {
    char safe[PRINTABLE_SIZE];
    make_printable(safe, sizeof(safe), c.in);
    EXPECT_STREQ(safe, c.out);
  }
  char small[6];
  make_printable(small, sizeof(small), "ab\x01z");
  EXPECT_STREQ(small, "ab") << "an escape that does not fit is left out";
  make_printable(small, sizeof(small), "abc\xe2\x82\xac");
  EXPECT_STREQ(small, "abc") << "a character that does not fit is left out";
}

// Each edge of what the decoder accepts and of what is escaped, one code
// point (or byte sequence) on each side, between two letters so that a
// sequence taken too long or too short shows too.
TEST(MakePrintable, EachSideOfEachEdge) {
  const bool kKept = true, kEscaped = false;
  const struct { const char *name, *bytes; bool kept; } cases[] = {
      {"U+001F, the last C0 control", "\x1f", kEscaped},
      {"U+0020, space", " ", kKept},
      {"U+007E, tilde", "~", kKept},
      {"U+007F, DEL", "\x7f", kEscaped},
      {"0x80, the first continuation byte, alone", "\x80", kEscaped},
      {"0xBF, the last continuation byte, alone", "\xbf", kEscaped},
      {"C1 BF, U+007F in two bytes", "\xc1\xbf", kEscaped},
      {"U+0080, the least in two bytes, a C1 control", "\xc2\x80", kEscaped},
      {"U+009F, the last C1 control", "\xc2\x9f", kEscaped},
      {"U+00A0, no-break space", "\xc2\xa0", kKept},
      {"U+07FF, the last in two bytes", "\xdf\xbf", kKept},
      {"E0 9F BF, U+07FF in three bytes", "\xe0\x9f\xbf", kEscaped},
      {"U+0800, the least in three bytes", "\xe0\xa0\x80", kKept},
      {"U+D7FF, below the surrogates", "\xed\x9f\xbf", kKept},
      {"U+D800, the first surrogate", "\xed\xa0\x80", kEscaped},
      {"U+DFFF, the last surrogate", "\xed\xbf\xbf", kEscaped},
      {"U+E000, above the surrogates", "\xee\x80\x80", kKept},
      {"U+FFFF, the last in three bytes", "\xef\xbf\xbf", kKept},
      {"F0 8F BF BF, U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", kEscaped},
      {"U+10000, the least in four bytes", "\xf0\x90\x80\x80", kKept},
      {"U+10FFFF, the last code point", "\xf4\x8f\xbf\xbf", kKept},
      {"F4 90 80 80, U+110000", "\xf4\x90\x80\x80", kEscaped},
      {"F5 80 80 80, a lead byte past U+10FFFF", "\xf5\x80\x80\x80", kEscaped},
      {"U+206A, after the bidirectional isolates", "\xe2\x81\xaa", kKept},
  };
  for (const auto &c : cases) {
    const std::string bytes = c.bytes;
    std::string shown = c.kept ? bytes : "";
    if (!c.kept)
      for (char b : bytes) shown += "\\x" + hex_bytes(std::string(1, b));
    char safe[PRINTABLE_SIZE];
    make_printable(safe, sizeof(safe), ("<" + bytes + ">").c_str());
    EXPECT_EQ(safe, "<" + shown + ">") << c.name;
  }
}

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
  EXPECT_EQ(err.text(),
            "read(): EOF on socket.\nread(): Bad file descriptor\n");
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

// The client weighs every field before it sends; were a line too long,
// it would go out cut to 255 bytes, without its line end.
TEST_F(SocketLines, SendCutsALongLineTo255Bytes) {
  const std::string fits(255 - 8, 'u'), over(260, 'u');
  send_sock(fd_[0], "USER %s %d\n", fits.c_str(), 2);
  EXPECT_EQ(peer_reads(), "USER " + fits + " 2\n");
  send_sock(fd_[0], "USER %s %d\n", over.c_str(), 2);
  EXPECT_EQ(peer_reads(), ("USER " + over).substr(0, 255));
  EXPECT_EQ(line_length("USER %s %d\n", over.c_str(), 2), 268);
}

}  // namespace
