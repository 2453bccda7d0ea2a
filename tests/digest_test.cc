// These tests hold the digest module to published vectors in this
// process, and check the cut at 255 bytes and that a version without a
// digest gets none.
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
    char *hex = hash(c.version, "%s", c.text.c_str());
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(hex, c.hex) << c.version << " " << c.text;
  }
  release_kept();
}

// A format other than "%s" alone is formatted, and the result is cut like
// any text.
TEST(Hash, FormatsOtherFormats) {
  EXPECT_STREQ(hash(1, "%s:%d", "abc", 7), "8bc1e502f54f251099584fafc5c6969c");
  EXPECT_STREQ(hash(2, "%s%s", "ab", "c"),
               "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_STREQ(hash(2, "%s%s", std::string(200, 'a').c_str(),
                    std::string(100, 'a').c_str()),
               "5afd9729928ad946eee5610434e66b5f95accbaf");
  release_kept();
}

TEST(Hash, DigestsOnlyTheFirst255BytesAndTakesPercentAsData) {
  std::string long_text(300, 'a');
  long_text[10] = '%';
  for (int version : {1, 2}) {
    char *cut = hash(version, "%s", long_text.c_str());
    std::string expect = version == 1 ? md5_hex(long_text.substr(0, 255))
                                      : sha1_hex(long_text.substr(0, 255));
    EXPECT_EQ(cut, expect);
  }
  release_kept();
  EXPECT_EQ(hash(3, "%s", "abc"), nullptr);
  EXPECT_EQ(hash(0, "%s", "abc"), nullptr);
}

}  // namespace
