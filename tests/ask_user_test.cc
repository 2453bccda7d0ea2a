// These tests hold the prompt's line reader to its job in this process,
// with a pseudo-terminal of its own on standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "in_process.h"
#include "prompt.h"
#include "wire.h"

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
  // This gives what a reader would get next, waiting a moment for it.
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
  bool attributes(termios *tio) { return tcgetattr(slave_, tio) == 0; }
  bool set_attributes(const termios &tio) {
    return tcsetattr(slave_, TCSANOW, &tio) == 0;
  }
  // This counts the bytes the terminal holds for a reader, whatever its
  // mode.
  int pending() {
    int n = -1;
    return ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
  }
  // This gives what the terminal wrote back, its echo, waiting a moment
  // for it.
  std::string echoed() {
    std::string out;
    pollfd in = {master_, POLLIN, 0};
    char buf[512];
    while (poll(&in, 1, 100) > 0) {
      ssize_t n = read(master_, buf, sizeof(buf));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1, slave_ = -1, saved_ = -1;
  bool ok_ = false;
};

// Ctrl-D hands what is typed to the reader.
const std::string kEnd = "\x04";

TEST(AskUser, ReadsOneLineAfterShowingTheQuestion) {
  const std::string z253(253, 'z'), z254(254, 'z'), z255(255, 'z');
  const struct {
    const char *name;
    std::string typed, answer, left;
  } cases[] = {
      {"one line", "secret\nnext\n", "secret", "next\n"},
      {"last line without newline", "last line" + kEnd + kEnd, "last line", ""},
      {"empty line", "\n", "", ""},
      {"carriage return", "p\x16\r\n", "p", ""},  // Ctrl-V quotes the CR.
      // At most 255 bytes are kept, and the rest of the line, and only
      // that, is read and dropped.
      {"253 bytes", z253 + "\ntail\n", z253, "tail\n"},
      {"254 bytes", z254 + "\ntail\n", z254, "tail\n"},
      {"255 bytes", z255 + "\ntail\n", z255, "tail\n"},
      {"tail dropped", z255 + "Tail-Hunter2\nnext\n", z255, "next\n"},
      {"long last line", std::string(300, 'z') + kEnd + kEnd, z255, ""},
      // Control-D hands over what is typed, but the line ends only at its
      // end.
      {"255 bytes pushed, then the line end", z255 + kEnd + "\nnext\n", z255,
       "next\n"},
      {"a literal line feed", "pw\x16\nrest\nnext\n", "pw", "next\n"},
      {"NUL byte", std::string("a\0b\nnext\n", 9), "a", "next\n"},
  };
  for (const auto &c : cases) {
    terminal_stdin tty;
    ASSERT_TRUE(tty.ok());
    ASSERT_TRUE(tty.type(c.typed));
    capture out(1);
    secret answer;
    EXPECT_EQ(ask_user(kPrompt.c_str(), &answer), ASK_READ) << c.name;
    EXPECT_EQ(out.text(), kPromptLine) << c.name;
    EXPECT_EQ(answer.text, c.answer) << c.name;
    EXPECT_EQ(answer.len, c.answer.size()) << c.name;
    EXPECT_EQ(tty.left(), c.left) << c.name << ": only its line is taken";
    EXPECT_TRUE(tty.echoes()) << c.name;
  }
}

// A crashed program may leave a terminal raw: Enter then gives a carriage
// return, and a minimum of more than one byte a read would hold the
// prompt back. With ECHONL the typed newline would show. In each mode the
// reader must take the line and no more, echo nothing, and leave the
// terminal as it was found.
TEST(AskUser, TakesALineFromATerminalInAnyMode) {
  const struct {
    const char *name;
    bool raw;
    cc_t min;
    bool echonl;
    std::string typed, answer;
    cc_t eol = 0;  // These are the terminal's own end-of-line characters.
    cc_t eol2 = 0;
    int left = 0;  // This many bytes of the next line stay for its reader.
  } cases[] = {
      {"raw, Enter", true, 1, false, "secret\r", "secret"},
      {"raw, a minimum of 5 bytes a read", true, 5, false, "pw\r", "pw"},
      {"raw, a line feed", true, 1, false, "pw\n", "pw"},
      {"echoing newlines", false, 1, true, "pw\n", "pw"},
      // Such a character is a byte of the line like any other, and the
      // line is read on to the line feed.
      {"an end-of-line character", false, 1, false, "pw;more\nnext\n",
       "pw;more", ';', 0, 5},
      {"a second end-of-line character", false, 1, false, "pw;more\nnext\n",
       "pw;more", 0, ';', 5},
      {"raw, what follows Enter", true, 1, false, "pw\rnext", "pw", 0, 0, 4},
  };
  for (const auto &c : cases) {
    terminal_stdin tty;
    ASSERT_TRUE(tty.ok());
    termios found{};
    ASSERT_TRUE(tty.attributes(&found));
    if (c.raw) {
      cfmakeraw(&found);
      found.c_cc[VMIN] = c.min;
      found.c_cc[VTIME] = 0;
    }
    if (c.echonl) found.c_lflag |= ECHONL;
    if (c.eol != 0) found.c_cc[VEOL] = c.eol;
    if (c.eol2 != 0) found.c_cc[VEOL2] = c.eol2;
    ASSERT_TRUE(tty.set_attributes(found));
    ASSERT_TRUE(tty.attributes(&found));  // The terminal may adjust them.
    // The line is typed once echo is off, as a user would at the prompt. A
    // reader still waiting ten seconds later, where a busy machine takes
    // far less, gets line ends to let it go, so that the test fails on
    // what they leave behind rather than hang; so does a prompt that never
    // turns echo off.
    std::atomic<bool> answered(false), quiet(false), released(false);
    std::thread typist([&] {
      for (int tries = 0; tries < 10000 && tty.echoes(); tries++) usleep(1000);
      quiet = !tty.echoes();
      tty.type(c.typed);
      for (int tries = 0; tries < 10000 && !answered; tries++) usleep(1000);
      if (!answered) {
        released = true;
        tty.type(std::string(8, '\n'));
      }
    });
    secret answer;
    int got;
    {
      capture out(1);  // This keeps the question out of the test's output.
      got = ask_user("? ", &answer);
    }
    answered = true;
    typist.join();
    EXPECT_TRUE(quiet) << c.name << ": typed while echo was still on";
    EXPECT_FALSE(released) << c.name << ": the line did not end it";
    EXPECT_EQ(got, ASK_READ) << c.name;
    EXPECT_EQ(answer.text, c.answer) << c.name;
    EXPECT_EQ(answer.len, c.answer.size()) << c.name;
    EXPECT_EQ(tty.pending(), c.left) << c.name << ": only its line is taken";
    EXPECT_EQ(tty.echoed(), "") << c.name;
    termios after{};
    ASSERT_TRUE(tty.attributes(&after));
    EXPECT_EQ(memcmp(&after, &found, sizeof(after)), 0) << c.name;
  }
}

// Whatever the owner held before, it is left wiped whole when no line
// was read.
TEST(AskUser, EndOfInputBeforeAnyByteIsNoAnswer) {
  terminal_stdin tty;
  ASSERT_TRUE(tty.ok());
  ASSERT_TRUE(tty.type(kEnd));
  capture out(1);
  secret answer;
  memset(answer.text, 'x', sizeof(answer.text) - 1);
  answer.len = sizeof(answer.text) - 1;
  EXPECT_EQ(ask_user("? ", &answer), ASK_NO_INPUT);
  EXPECT_EQ(std::string(answer.text, sizeof(answer.text)),
            std::string(sizeof(answer.text), '\0'));
  EXPECT_EQ(answer.len, 0u);
  EXPECT_TRUE(tty.echoes());
}

}  // namespace
