// These tests check how a line is cut at its end, in this process.
#include "line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Chomp, CutsAtFirstLineFeedThenFirstCarriageReturn) {
  const struct {
    const char *in, *out;
  } cases[] = {{"AUTH x\r\n", "AUTH x"}, {"a\nb\r", "a"}, {"a\rb\n", "a"},
               {"plain", "plain"},       {"", ""},        {"\n", ""}};
  for (const auto &c : cases) {
    std::string s = c.in;
    chomp(s.data());
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
}

}  // namespace
