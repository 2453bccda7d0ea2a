// Once the answer is computed, the client must leave nothing of the
// password in its memory, with either digest and with or without an
// alternate address. These tests run the real client on a pseudo-terminal
// and read its memory from outside while the server holds the verdict
// back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "client_runner.h"
#include "proc_reader.h"
#include "server.h"
#include "wire.h"

namespace {

struct memory_case {
  const char *name;
  int version;            // With 1, the client runs with -1.
  const char *alt_ip;     // If not null, this is given with -i.
  bool trace;             // If true, the client runs with -d -d.
  const char *password;   // This is typed at the prompt.
  size_t piece;           // Every piece of the password this long counts.
  const char *challenge;  // The server's challenge sets where blocks fall.
  size_t in_last_block;   // The last block holds this many password bytes.
};

// The digest libraries work in 64-byte blocks and leave the last one in
// their stack frames, as libmd's MD5Transform does, so a row finds a copy
// they leave only if that block holds a whole piece of the password. The
// text is "alice:" [ip ":"] challenge ":" password. Each challenge has its
// length so that the last block, padding counted, holds at least a whole
// piece of the password: with the 30-byte password an 80-byte text keeps
// 16 there, a 76-byte text 12 and a 79-byte text 15, and a text under 56
// bytes is one block, password and all.
//
// A short password is where a register saved on the stack leaves all of
// it, or its last 8 bytes: what the copy of the password last held in a
// register, saved by a variadic callee's prologue or spilled by the
// library, is as much a leak as a copy in a buffer. So each length is
// tried with each digest, with and without an alternate address, and the
// trace of the masked string, made at level 2, once.
const char kLong[] = "Vq7x-9Hd2-Kp4Lw-Zx4kP9wLm2-Tq8";
const char kTwelve[] = "Rm4#tZ8q!Wc2";
const char kSeven[] = "Hq3#Zp9";
const char kFour[] = "k7Q!";
const memory_case kMemoryCases[] = {
    {"sha1", 2, nullptr, false, kLong, 8,
     "chal-91d4e6b0-marker-f2c7a3d58-sha1-6e0b1c", 15},
    {"sha1_alternate_address", 2, "10.1.2.3", false, kLong, 8,
     "chal-3a8f5d27-marker-b9e1c04d7", 12},
    {"md5", 1, nullptr, false, kLong, 8,
     "chal-2b7d4f0a-marker-c4a11e96e-md5-e4a90b6d", 16},
    {"md5_alternate_address", 1, "10.1.2.3", false, kLong, 8,
     "chal-7c3b9e21-marker-a5d0f4c8b", 12},
    {"md5_one_block", 1, nullptr, false, kLong, 8, "chal-5e1f0a7e", 30},
    {"sha1_12_bytes", 2, nullptr, false, kTwelve, 6, "chal-4d2e9f61", 12},
    {"sha1_12_bytes_alternate_address", 2, "10.1.2.3", false, kTwelve, 6,
     "chal-8a1c3e57", 12},
    {"md5_12_bytes", 1, nullptr, false, kTwelve, 6, "chal-6f0b2d93", 12},
    {"md5_12_bytes_alternate_address", 1, "10.1.2.3", false, kTwelve, 6,
     "chal-1e7a5c08", 12},
    {"sha1_7_bytes", 2, nullptr, false, kSeven, 6, "chal-b3d8e1f4", 7},
    {"sha1_7_bytes_alternate_address", 2, "10.1.2.3", false, kSeven, 6,
     "chal-c9a2f6e0", 7},
    {"md5_7_bytes", 1, nullptr, false, kSeven, 6, "chal-d0e4b7a9", 7},
    {"md5_7_bytes_alternate_address", 1, "10.1.2.3", false, kSeven, 6,
     "chal-e5f1c3b2", 7},
    {"sha1_4_bytes", 2, nullptr, false, kFour, 4, "chal-f7b9d2c6", 4},
    {"sha1_4_bytes_alternate_address", 2, "10.1.2.3", false, kFour, 4,
     "chal-a4c6e8f0", 4},
    {"md5_4_bytes", 1, nullptr, false, kFour, 4, "chal-b8d0f2a4", 4},
    {"md5_4_bytes_alternate_address", 1, "10.1.2.3", false, kFour, 4,
     "chal-c2e4a6b8", 4},
    {"sha1_7_bytes_traced", 2, nullptr, true, kSeven, 6, "chal-d6f8b0c2", 7},
    {"md5_7_bytes_traced", 1, nullptr, true, kSeven, 6, "chal-e7a9c1d3", 7},
};

void PrintTo(const memory_case &c, std::ostream *os) { *os << c.name; }

class NoPasswordInMemory : public ::testing::TestWithParam<memory_case> {};

// While the client waits for the verdict, the answer is computed and the
// password is of no more use, so no copy of it may be left in any writable
// mapping. Markers known to be there, in the environment and the
// challenge, prove that the scan reads the stack and the heap.
TEST_P(NoPasswordInMemory, DuringTheVerdictWait) {
#ifdef TRELLMOX_SANITIZE
  GTEST_SKIP() << "a sanitizer's shadow and quarantine are not the client's";
#endif
  if (under_wrapper())
    GTEST_SKIP() << "the wrapper's memory is not the client's";
  const memory_case &c = GetParam();
  const std::string password = c.password;
  const std::string challenge = c.challenge;
  const std::string marker = "env-marker-0d9b2c71f4e6";
  const std::string digested = auth({.ip = c.alt_ip != nullptr ? c.alt_ip : "",
                                     .challenge = challenge,
                                     .password = password});
  // This is what is left after the whole 64-byte blocks. From 56 bytes on,
  // the padding needs one more block, which holds none of the text.
  const size_t rest = digested.size() % 64;
  ASSERT_EQ(rest < 56 ? std::min(rest, password.size()) : 0, c.in_last_block)
      << "the row's challenge no longer puts the password where it says";
  ASSERT_GE(c.in_last_block, c.piece)
      << "the last block must hold a whole piece of the password";
  // The needles are the markers, then every piece of the password,
  // because a piece left in a register saved on the stack counts as much
  // as the whole.
  std::vector<std::string> needles = {marker, challenge};
  for (size_t at = 0; at + c.piece <= password.size(); at++)
    needles.push_back(password.substr(at, c.piece));
  permit_server server({"-c", challenge, "-w", password, "-H", "10"});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  if (c.alt_ip != nullptr) run.args.insert(run.args.begin(), {"-i", c.alt_ip});
  if (c.version == 1) run.args.insert(run.args.begin(), "-1");
  if (c.trace) run.args.insert(run.args.begin(), {"-d", "-d"});
  run.env = {"TRELLMOX_TEST_MARKER=" + marker};
  run.typed = password + "\n";
  memory_scan scan;
  step inspect;
  inspect.ready = [&] { return server.holding(); };
  inspect.call = [&](pid_t pid) {
    scan = scan_writable_memory(pid, needles);
    server.release();
  };
  run.steps = {inspect};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(),
            c.alt_ip != nullptr
                ? logs_in_for(kUser, c.alt_ip, digested, c.version)
                : logs_in(kUser, digested, c.version));
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.steps_done, 2u) << "the server never held the verdict";
  if (!scan.readable && geteuid() != 0)
    GTEST_SKIP() << "needs to read the client's memory, which only root "
                    "may once the client is not dumpable: "
                 << scan.why;
  ASSERT_TRUE(scan.readable) << scan.why;
  EXPECT_EQ(scan.skipped, 0u) << "mappings too large to read";
  EXPECT_TRUE(scan.found[0]) << "the scan missed the environment";
  EXPECT_TRUE(scan.found[1]) << "the scan missed the challenge";
  for (size_t i = 2; i < needles.size(); i++)
    EXPECT_FALSE(scan.found[i]) << "a piece of the password is still in "
                                   "memory: "
                                << needles[i];
  check_never_shown(r, password);
}

INSTANTIATE_TEST_SUITE_P(Memory, NoPasswordInMemory,
                         ::testing::ValuesIn(kMemoryCases),
                         [](const ::testing::TestParamInfo<memory_case> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
