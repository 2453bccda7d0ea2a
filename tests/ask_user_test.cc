// The line reader of the prompt, in this process, with a pseudo-terminal
// of its own on standard input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "prompt.h"
#include "support.h"

namespace {

// Standard input is the slave of a fresh pseudo-terminal while it lives.
class terminal_stdin {
 public:
  terminal_stdin() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) < 0) return;
    saved_ = dup(0);
    ok_ = saved_ >= 0 && dup2(slave_, 0) == 0;
  }
  ~terminal_stdin() {
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  terminal_stdin(const terminal_stdin &) = delete;
  terminal_stdin &operator=(const terminal_stdin &) = delete;
  bool ok() const { return ok_; }
  bool type(const std::string &keys) {
    return write(master_, keys.data(), keys.size()) ==
           static_cast<ssize_t>(keys.size());
  }
  // What a reader would get next, waiting a moment for it.
  std::string left() {
    std::string rest;
    pollfd in = {0, POLLIN, 0};
    char buf[512];
    while (poll(&in, 1, 100) > 0) {
      ssize_t n = read(0, buf, sizeof(buf));
      if (n <= 0) break;
      rest.append(buf, static_cast<size_t>(n));
    }
    return rest;
  }
  bool echoes() {
    termios tio;
    return tcgetattr(slave_, &tio) == 0 && (tio.c_lflag & ECHO);
  }

 private:
  int master_ = -1, slave_ = -1, saved_ = -1;
  bool ok_ = false;
};

const std::string kEnd = "\x04";  // Ctrl-D: what is typed goes to the reader

TEST(AskUser, ReadsOneLineAfterShowingTheQuestion) {
  const std::string z253(253, 'z'), z254(254, 'z'), z255(255, 'z');
  const struct {
    const char *name;
    std::string typed, answer, left;
  } cases[] = {
      {"one line", "secret\nnext\n", "secret", "next\n"},
      {"last line without newline", "last line" + kEnd + kEnd, "last line",
       ""},
      {"empty line", "\n", "", ""},
      {"carriage return", "p\x16\r\n", "p", ""},  // Ctrl-V: a raw CR
      // At most 255 bytes are kept; the rest of the line, and only that,
      // is read and dropped.
      {"253 bytes", z253 + "\ntail\n", z253, "tail\n"},
      {"254 bytes", z254 + "\ntail\n", z254, "tail\n"},
      {"255 bytes", z255 + "\ntail\n", z255, "tail\n"},
      {"tail dropped", z255 + "Tail-Hunter2\nnext\n", z255, "next\n"},
      {"long last line", std::string(300, 'z') + kEnd + kEnd, z255, ""},
      {"NUL byte", std::string("a\0b\nnext\n", 9), "a", "next\n"},
  };
  for (const auto &c : cases) {
    terminal_stdin tty;
    ASSERT_TRUE(tty.ok());
    ASSERT_TRUE(tty.type(c.typed));
    capture out(1);
    char *answer = nullptr;
    EXPECT_EQ(ask_user(kPrompt.c_str(), &answer), ASK_READ) << c.name;
    EXPECT_EQ(out.text(), kPromptLine) << c.name;
    ASSERT_NE(answer, nullptr) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(tty.left(), c.left) << c.name << ": only its line is taken";
    EXPECT_TRUE(tty.echoes()) << c.name;
    free(answer);
  }
}

TEST(AskUser, EndOfInputBeforeAnyByteIsNoAnswer) {
  terminal_stdin tty;
  ASSERT_TRUE(tty.ok());
  ASSERT_TRUE(tty.type(kEnd));
  capture out(1);
  char *answer = nullptr;
  EXPECT_EQ(ask_user("? ", &answer), ASK_NO_INPUT);
  EXPECT_EQ(answer, nullptr);
  EXPECT_TRUE(tty.echoes());
}

}  // namespace
