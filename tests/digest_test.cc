// These tests hold the digest module to published vectors in this
// process, and check that it digests its byte range and no other byte, the
// cut at 255 bytes, and that a version without a digest gets none.
#include "digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "keep.h"
#include "oracle.h"

namespace {

TEST(Hash, PublishedVectors) {
  const std::string a56 =
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const struct {
    int version;
    std::string text, hex;
  } cases[] = {
      {1, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {1, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {1, a56, "8215ef0796a20bcaaae116d3876c664a"},
      {2, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {2, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {2, a56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const auto &c : cases) {
    char *hex = hash(c.version, c.text.data(), c.text.size());
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(hex, c.hex) << c.version << " " << c.text;
  }
  release_kept();
}

// The range is digested whole and alone: a NUL byte inside it counts, and
// the bytes after it do not.
TEST(Hash, DigestsItsRangeAndNoMore) {
  const std::string text("ab\0c:after", 11);
  const struct {
    const char *name;
    int version;
    size_t len;
    std::string expect;
  } cases[] = {
      {"md5 of a NUL byte inside", 1, 4, md5_hex(text.substr(0, 4))},
      {"sha1 of a NUL byte inside", 2, 4, sha1_hex(text.substr(0, 4))},
      {"md5 of what precedes the range's end", 1, 2, md5_hex("ab")},
      {"sha1 of nothing", 2, 0, sha1_hex("")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(hash(c.version, text.data(), c.len), c.expect) << c.name;
  release_kept();
}

TEST(Hash, DigestsOnlyTheFirst255BytesAndTakesPercentAsData) {
  std::string long_text(300, 'a');
  long_text[10] = '%';
  for (int version : {1, 2}) {
    char *cut = hash(version, long_text.data(), long_text.size());
    std::string expect = version == 1 ? md5_hex(long_text.substr(0, 255))
                                      : sha1_hex(long_text.substr(0, 255));
    EXPECT_EQ(cut, expect);
    EXPECT_EQ(hash(version, long_text.data(), 255), expect);
    EXPECT_NE(hash(version, long_text.data(), 254), expect);
  }
  release_kept();
  EXPECT_EQ(hash(3, "abc", 3), nullptr);
  EXPECT_EQ(hash(0, "abc", 3), nullptr);
}

// Each version's answer is two hex digits a byte of its digest, and a
// version without a digest has a size of 0.
TEST(DigestSize, IsTheDigestsBytesForEachVersionAndNoneForOthers) {
  const struct {
    int version;
    size_t size;
  } cases[] = {{0, 0}, {1, 16}, {2, 20}, {3, 0}, {-1, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(digest_size(c.version), c.size) << c.version;
}

}  // namespace
