// These tests hold the password's owner and the answer made from it to
// their job in this process: the owner wipes the password whenever it is
// left, the answer is the digest of the fields and the password joined by
// colons, the trace shows the string masked, and once the answer exists
// no piece of the password is left on the stack below the caller.
#include "secret.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "digest.h"
#include "in_process.h"
#include "keep.h"
#include "oracle.h"
#include "trace.h"

namespace {

// fill() gives the owner a password as the prompt leaves it.
void fill(secret *pass, const std::string &password) {
  memcpy(pass->text, password.data(), password.size());
  pass->text[password.size()] = '\0';
  pass->len = password.size();
}

std::string all_of(const secret &pass) {
  return std::string(pass.text, sizeof(pass.text));
}

const std::string kWiped(LINE_SIZE, '\0');

TEST(Secret, IsWipedWholeWhenItsScopeEnds) {
  alignas(secret) unsigned char storage[sizeof(secret)];
  secret *pass = new (storage) secret;
  EXPECT_EQ(all_of(*pass), kWiped) << "a new owner holds nothing";
  EXPECT_EQ(pass->len, 0u);
  // A line longer than the password stays behind its terminator.
  fill(pass, "s3cr3t\r-and-more");
  pass->text[6] = '\0';
  pass->len = 6;
  pass->~secret();
  const secret *after = reinterpret_cast<const secret *>(storage);
  EXPECT_EQ(all_of(*after), kWiped);
  EXPECT_EQ(after->len, 0u);
}

TEST(Secret, WipeClearsTheWholeBuffer) {
  secret pass;
  fill(&pass, std::string(LINE_SIZE - 1, 'p'));
  secret_wipe(&pass);
  EXPECT_EQ(all_of(pass), kWiped);
  EXPECT_EQ(pass.len, 0u);
}

// The length counts the colons and no terminator, the address and its
// colon only when there is one, and the password by its owner's length.
TEST(AuthLength, CountsTheFieldsAndTheirColons) {
  const struct {
    const char *name, *user, *alt_ip, *challenge, *password;
    size_t len;
  } cases[] = {
      {"without an address", "alice", nullptr, "c0ffee", "pw", 15},
      {"with an address", "alice", "10.1.2.3", "c0ffee", "pw", 24},
      {"empty challenge and password", "alice", nullptr, "", "", 7},
      {"empty user name", "", nullptr, "c", "p", 4},
  };
  for (const auto &c : cases) {
    secret pass;
    fill(&pass, c.password);
    const auth_fields f = {c.user, c.alt_ip, c.challenge};
    EXPECT_EQ(auth_length(&f, &pass), c.len) << c.name;
  }
}

// The string is "user:[address:]challenge:password", and each field is
// taken as data: colons, spaces and percent signs are digested as typed.
TEST(MakeAnswer, DigestsTheJoinedStringAndWipesThePassword) {
  const struct {
    const char *name;
    int version;
    const char *user, *alt_ip, *challenge, *password, *joined;
  } cases[] = {
      {"sha1", 2, "alice", nullptr, "c0ffee", "Hq3#Zp9",
       "alice:c0ffee:Hq3#Zp9"},
      {"md5", 1, "alice", nullptr, "c0ffee", "Hq3#Zp9", "alice:c0ffee:Hq3#Zp9"},
      {"sha1 with an address", 2, "alice", "10.1.2.3", "c0ffee", "k7Q!",
       "alice:10.1.2.3:c0ffee:k7Q!"},
      {"md5 with an address", 1, "bob", "10.1.2.3", "AUTH", "k7Q!",
       "bob:10.1.2.3:AUTH:k7Q!"},
      {"empty challenge", 2, "alice", nullptr, "", "pw", "alice::pw"},
      {"empty password", 2, "alice", nullptr, "c0ffee", "", "alice:c0ffee:"},
      {"percent signs, colons and spaces", 1, "a b", nullptr, "%s:%n",
       "100% : %d", "a b:%s:%n:100% : %d"},
  };
  for (const auto &c : cases) {
    secret pass;
    fill(&pass, c.password);
    const auth_fields f = {c.user, c.alt_ip, c.challenge};
    char *answer = nullptr;
    EXPECT_EQ(make_answer(c.version, &f, &pass, &answer), ANSWER_MADE)
        << c.name;
    ASSERT_NE(answer, nullptr) << c.name;
    EXPECT_EQ(answer, digest_hex(c.version, c.joined)) << c.name;
    EXPECT_EQ(all_of(pass), kWiped) << c.name;
    EXPECT_EQ(pass.len, 0u) << c.name;
    release_kept();
  }
}

TEST(MakeAnswer, WithoutADigestLeavesNoAnswerAndThePasswordWiped) {
  for (int version : {0, 3}) {
    secret pass;
    fill(&pass, "Hq3#Zp9");
    const auth_fields f = {"alice", nullptr, "c0ffee"};
    char *answer = reinterpret_cast<char *>(&pass);
    EXPECT_EQ(make_answer(version, &f, &pass, &answer), ANSWER_NO_DIGEST)
        << version;
    EXPECT_EQ(answer, nullptr) << version;
    EXPECT_EQ(all_of(pass), kWiped) << version;
  }
  release_kept();
}

// The trace is made at level 2 only, with the password masked by a mask
// of fixed length, and the server's text made safe to print.
TEST(MakeAnswer, TracesTheStringMaskedAtLevelTwo) {
  const struct {
    const char *name;
    int level;
    const char *alt_ip, *challenge;
    std::string out;
  } cases[] = {
      {"level 1", 1, nullptr, "c0ffee", ""},
      {"level 2", 2, nullptr, "c0ffee",
       "DEBUG: Auth string is: 'alice:c0ffee:********'\n"},
      {"level 2 with an address", 2, "10.1.2.3", "c0ffee",
       "DEBUG: Auth string is: 'alice:10.1.2.3:c0ffee:********'\n"},
      {"level 2, a control character", 2, nullptr, "c0\x1b",
       "DEBUG: Auth string is: 'alice:c0\\x1b:********'\n"},
  };
  for (const auto &c : cases) {
    secret pass;
    fill(&pass, "Hq3#Zp9");
    const auth_fields f = {"alice", c.alt_ip, c.challenge};
    char *answer = nullptr;
    std::string out;
    {
      capture output(1);
      debug = c.level;
      make_answer(VERSION_SHA1, &f, &pass, &answer);
      debug = 0;
      fflush(stdout);
      out = output.text();
    }
    EXPECT_EQ(out, c.out) << c.name;
    release_kept();
  }
}

// What the callees of make_answer() leave lies below the frame of its
// caller, where these two functions reach too: called from the same frame,
// each reads or writes the bytes below its own few locals, without a call
// that would lay a frame there.
constexpr size_t kBelow = 16384;
constexpr ptrdiff_t kOwnLocals = 64;

unsigned char *below_own_locals(void *frame) {
  return static_cast<unsigned char *>(frame) - kOwnLocals - kBelow;
}

__attribute__((noinline)) void clear_below() {
  volatile unsigned char *from = below_own_locals(__builtin_frame_address(0));
  for (size_t i = 0; i < kBelow; i++) from[i] = 0;
}

__attribute__((noinline)) void copy_below(unsigned char *into) {
  volatile unsigned char *from = below_own_locals(__builtin_frame_address(0));
  for (size_t i = 0; i < kBelow; i++) into[i] = from[i];
}

// The digest libraries copy the text's blocks into frames of their own
// and clear none of them, and MD5's leaves the last block, password and
// all; the answer's own copies pass through registers that a callee may
// save. None of that may be left once the answer exists.
TEST(MakeAnswer, LeavesNoPieceOfThePasswordOnTheStackBelow) {
#ifdef TRELLMOX_SANITIZE
  GTEST_SKIP() << "a sanitizer lays frames of its own, away from the stack";
#endif
  static unsigned char seen[kBelow];
  std::string password = "Wd8-Lq2v-Xm5n-Rt7z";
  const struct {
    const char *name;
    int version;
    const char *alt_ip;
  } cases[] = {
      {"md5", 1, nullptr},
      {"md5 with an address", 1, "10.1.2.3"},
      {"sha1", 2, nullptr},
      {"sha1 with an address", 2, "10.1.2.3"},
  };
  for (const auto &c : cases) {
    secret pass;
    fill(&pass, password);
    const auth_fields f = {"alice", c.alt_ip, "chal-5e1f0a7e"};
    char *answer = nullptr;
    clear_below();
    make_answer(c.version, &f, &pass, &answer);
    copy_below(seen);
    const std::string stack(reinterpret_cast<char *>(seen), sizeof(seen));
    EXPECT_NE(answer, nullptr) << c.name;
    for (size_t at = 0; at + 6 <= password.size(); at++)
      EXPECT_EQ(stack.find(password.substr(at, 6)), std::string::npos)
          << c.name << ": " << password.substr(at, 6);
    release_kept();
  }
}

}  // namespace
