// The exchange module in this process: what each protocol line may
// carry, weighed before the prompt.
#include "exchange.h"

#include <gtest/gtest.h>

#include <string>

#include "digest.h"
#include "support.h"

namespace {

// The run's settings as the command line leaves them: SHA-1, no
// alternate address.
settings with_user(char *user) {
  settings s = {};
  s.user = user;
  s.version = VERSION_SHA1;
  return s;
}

TEST(LinesFit, RefusesFieldsWithALineBreak) {
  const struct { const char *user, *alt_ip, *err; } cases[] = {
      {"alice 2\nPERMIT 0\nUSER bob", nullptr,
       "User name holds a line break; a protocol line cannot carry it\n"},
      {"alice\r", nullptr,
       "User name holds a line break; a protocol line cannot carry it\n"},
      {"alice", "10.0.0.7\nPERMIT 0",
       "Alternate address holds a line break; a protocol line cannot carry "
       "it\n"},
      {"alice", "10.0.0.7\r", "Alternate address holds a line break; a "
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
  s.version = VERSION_MD5;  // an MD5 answer is shorter
  EXPECT_TRUE(lines_fit(&s));
  s.alt_ip = nullptr;
  s.user = long_user.data();
  capture err(2);
  EXPECT_FALSE(lines_fit(&s));
  EXPECT_EQ(err.text(),
            "User name too long: a protocol line holds at most 255 bytes\n");
}

}  // namespace
