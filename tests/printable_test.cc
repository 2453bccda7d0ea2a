// These tests check the printable module in this process: what is escaped
// and what passes, and each edge of the UTF-8 decoder.
#include "printable.h"

#include <gtest/gtest.h>

#include <string>

#include "oracle.h"

namespace {

TEST(MakePrintable, EscapesControlBytesOnly) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"OK granted", "OK granted"},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\tb\x7f", "a\\x09b\\x7f"},
      {"back\\slash %s \xc3\xa9", "back\\slash %s \xc3\xa9"},
      // Printable UTF-8 of two, three and four bytes passes.
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},
      // C1 controls are escaped, raw and encoded; U+00A0 above them passes.
      {"\x9b"
       "2J",
       "\\x9b"
       "2J"},
      {"\xc2\x9b"
       "2J \xc2\x80 \xc2\xa0",
       "\\xc2\\x9b"
       "2J \\xc2\\x80 \xc2\xa0"},
      // The line and paragraph separators and bidi controls are escaped.
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\xe2\\x80\\xa8\\xe2\\x80\\xa9"},
      {"a\xe2\x80\xaa"
       "b\xe2\x80\xae"
       "c",
       "a\\xe2\\x80\\xaa"
       "b\\xe2\\x80\\xae"
       "c"},
      {"\xe2\x81\xa6\xe2\x81\xa9 \xe2\x81\xa5",
       "\\xe2\\x81\\xa6\\xe2\\x81\\xa9 \xe2\x81\xa5"},
      // The bidi marks LRM, RLM and ALM are escaped; their neighbours pass.
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
       "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
      {"\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d",
       "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d"},
      {"\xe2\x80\xa7\xe2\x80\xaf", "\xe2\x80\xa7\xe2\x80\xaf"},
      // These are not UTF-8: a stray continuation, a cut sequence, an
      // overlong form, a surrogate, a code past U+10FFFF, unused bytes.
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

// Each edge of what the decoder accepts and of what is escaped is tried
// with one code point, or byte sequence, on each side. Each sits between
// two letters, so that a sequence taken too long or too short shows too.
TEST(MakePrintable, EachSideOfEachEdge) {
  const bool kKept = true, kEscaped = false;
  const struct {
    const char *name, *bytes;
    bool kept;
  } cases[] = {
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

}  // namespace
