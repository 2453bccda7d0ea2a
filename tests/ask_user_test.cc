// These tests hold the prompt's line reader to its job in this process,
// with a pseudo-terminal of its own on standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "in_process.h"
#include "prompt.h"
#include "signals.h"
#include "terminal.h"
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
  // This gives what a reader would get next of the keys typed so far.
  std::string left() { return drain(0); }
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
  // This gives what the terminal wrote back, its echo, once it has taken
  // the keys typed so far, as it has when a reader got them.
  std::string echoed() { return drain(master_); }
  // This waits, up to ms milliseconds, for the terminal to write back.
  bool echoes_within(int ms) {
    pollfd out = {master_, POLLIN, 0};
    return poll(&out, 1, ms) > 0;
  }

 private:
  // A poll that finds nothing to read has the terminal first take what
  // was written to it, so what this reads is all there is, and nothing is
  // waited for.
  static std::string drain(int fd) {
    std::string got;
    pollfd in = {fd, POLLIN, 0};
    char buf[512];
    while (poll(&in, 1, 0) > 0) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  int master_ = -1, slave_ = -1, saved_ = -1;
  bool ok_ = false;
};

// Ctrl-D hands what is typed to the reader.
const std::string kEnd = "\x04";

// This is what one prompt gave, with the keys typed once it showed.
struct asked {
  int got = 0;
  std::string answer, out;
  bool answered = false;  // An answer came back.
  bool quiet = false;     // The question showed, with echo off, first.
  bool released = false;  // Line ends had to let the reader go.
  bool wiped = false;     // The buffer holds nothing past the answer.
};

// This reads what the prompt shows, from the pipe that is its standard
// output, into *out until it holds the question, or, with the question "",
// until the pipe is closed. It is false if ten seconds pass first, where a
// busy machine takes far less.
bool shown(int pipe, std::string *out, const std::string &question) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (!question.empty() && out->find(question) != std::string::npos)
      return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd in = {pipe, POLLIN, 0};
    if (left.count() <= 0 || poll(&in, 1, static_cast<int>(left.count())) <= 0)
      return false;
    char buf[512];
    ssize_t n = read(pipe, buf, sizeof(buf));
    if (n <= 0) return question.empty();
    out->append(buf, static_cast<size_t>(n));
  }
}

// The keys are typed once the question shows, as a user would at the
// prompt: the prompt shows it once it has the terminal, after all it
// found there. A prompt that has not shown it after ten seconds gets the
// keys all the same, and one still waiting ten seconds after them gets
// line ends to let it go, so that the test fails on what they leave
// rather than hang.
asked ask_typed_at_prompt(terminal_stdin *tty, const std::string &keys,
                          const std::string &before = "") {
  asked a;
  int out[2];
  if (pipe2(out, O_CLOEXEC) < 0) {
    ADD_FAILURE() << "pipe2: " << strerror(errno);
    return a;
  }
  fflush(nullptr);
  const int saved = dup(1);
  if (saved < 0 || dup2(out[1], 1) < 0) {
    ADD_FAILURE() << "dup2: " << strerror(errno);
    close(out[0]);
    close(out[1]);
    if (saved >= 0) close(saved);
    return a;
  }
  close(out[1]);
  std::thread typist([&] {
    a.quiet = shown(out[0], &a.out, kPrompt) && !tty->echoes();
    tty->type(keys);
    if (!shown(out[0], &a.out, "")) {
      a.released = true;
      tty->type(std::string(8, '\n'));
      shown(out[0], &a.out, "");
    }
  });
  secret answer;
  fputs(before.c_str(), stdout);
  a.got = ask_user(kPrompt.c_str(), &answer);
  // Standard output as found closes the pipe: its reader sees the end.
  dup2(saved, 1);
  close(saved);
  typist.join();
  close(out[0]);
  a.answered = a.got == ASK_READ;
  a.answer.assign(answer.text, answer.len);
  a.wiped =
      std::string(answer.text + answer.len, sizeof(answer.text) - answer.len) ==
      std::string(sizeof(answer.text) - answer.len, '\0');
  return a;
}

TEST(AskUser, ReadsOneLineAfterShowingTheQuestion) {
  const std::string z253(253, 'z'), z254(254, 'z'), z255(255, 'z');
  const struct {
    const char *name;
    std::string typed, answer, left;
    std::string before = "";  // The caller wrote this to standard output.
  } cases[] = {
      {"one line", "secret\nnext\n", "secret", "next\n"},
      {"last line without newline", "last line" + kEnd + kEnd, "last line", ""},
      {"empty line", "\n", "", ""},
      // What the caller's stdio still held goes out before the question.
      {"output written before comes first", "pw\n", "pw", "",
       "earlier output, "},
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
    asked a = ask_typed_at_prompt(&tty, c.typed, c.before);
    EXPECT_TRUE(a.quiet) << c.name
                         << ": the question never showed with echo off";
    EXPECT_FALSE(a.released)
        << c.name << ": the line did not end it within ten seconds";
    EXPECT_EQ(a.got, ASK_READ) << c.name;
    EXPECT_EQ(a.out, c.before + kPromptLine) << c.name;
    EXPECT_EQ(a.answer, c.answer) << c.name;
    EXPECT_EQ(tty.left(), c.left) << c.name << ": only its line is taken";
    EXPECT_TRUE(tty.echoes()) << c.name;
  }
}

// What is typed before the prompt takes the terminal was edited by the
// terminal itself, which marks each Control-D in it with a NUL: the line
// is taken as the terminal edited it, and its Control-D still hands over
// or ends the input.
TEST(AskUser, TakesWhatWasTypedAheadAsTheTerminalEditedIt) {
  const struct {
    const char *name;
    std::string typed, answer, left;
    int got = ASK_READ;
  } cases[] = {
      {"one line", "secret\nnext\n", "secret", "next\n"},
      {"erased as typed",
       "sesx\x7f"
       "ame\nnext\n",
       "sesame", "next\n"},
      {"killed as typed", "wrong\x15sesame\n", "sesame", ""},
      {"last line without newline", "last line" + kEnd + kEnd, "last line", ""},
      {"handed over, then the line end", "pw" + kEnd + "\nnext\n", "pw",
       "next\n"},
      {"handed over, then more of the line", "pw" + kEnd + "xy\nnext\n", "pwxy",
       "next\n"},
      {"end of input alone", kEnd, "", "", ASK_NO_INPUT},
      // The terminal has already taken these as they are.
      {"a quoted erase",
       "ab\x16\x7f"
       "c\nnext\n",
       "ab\x7f"
       "c",
       "next\n"},
      {"a quoted Control-D", "pw\x16\x04\nnext\n", "pw\x04", "next\n"},
      {"a quoted erase last, then Control-D twice", "ab\x16\x7f" + kEnd + kEnd,
       "ab\x7f", ""},
  };
  for (const auto &c : cases) {
    terminal_stdin tty;
    ASSERT_TRUE(tty.ok());
    ASSERT_TRUE(tty.type(c.typed));
    // Typed ahead means the terminal took the keys, and edited them,
    // before the prompt: each case ends its first line, which is then
    // ready on standard input. The wait is bounded, as a terminal that
    // never takes them must fail the case, not hang it.
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << c.name << ": never taken";
    capture out(1);
    secret answer;
    EXPECT_EQ(ask_user(kPrompt.c_str(), &answer), c.got) << c.name;
    EXPECT_EQ(std::string(answer.text, answer.len), c.answer) << c.name;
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
    asked a = ask_typed_at_prompt(&tty, c.typed);
    EXPECT_TRUE(a.quiet) << c.name
                         << ": the question never showed with echo off";
    EXPECT_FALSE(a.released)
        << c.name << ": the line did not end it within ten seconds";
    EXPECT_EQ(a.got, ASK_READ) << c.name;
    EXPECT_EQ(a.answer, c.answer) << c.name;
    EXPECT_EQ(tty.pending(), c.left) << c.name << ": only its line is taken";
    EXPECT_EQ(tty.echoed(), "") << c.name;
    termios after{};
    ASSERT_TRUE(tty.attributes(&after));
    EXPECT_EQ(memcmp(&after, &found, sizeof(after)), 0) << c.name;
  }
}

// The prompt takes each key as it is typed, so it edits the line itself,
// with the keys and modes the terminal was found with, as the terminal's
// own line editing would have: erase (a whole UTF-8 character under
// IUTF8), kill, and word erase and literal next only with IEXTEN. What
// Control-D handed over stays; on an empty line it ends the input.
TEST(AskUser, EditsTheLineWithTheTerminalsOwnKeys) {
  const std::string e_acute = "\xc3\xa9";
  const struct {
    const char *name;
    std::string typed, answer;
    std::function<void(termios *)> mode = nullptr;
    int got = ASK_READ;
    std::string left = "";
  } cases[] = {
      {"erase drops a byte",
       "sesx\x7f"
       "ame\n",
       "sesame"},
      {"erase stops at the line's start", "\x7f\x7fpw\n", "pw"},
      {"erase of a UTF-8 character under IUTF8", "p" + e_acute + "\x7f\n", "p",
       [](termios *t) { t->c_iflag |= IUTF8; }},
      {"erase of one byte without IUTF8", "p" + e_acute + "\x7f\n", "p\xc3",
       [](termios *t) { t->c_iflag &= ~static_cast<tcflag_t>(IUTF8); }},
      {"an erase key of the terminal's own", "ab#c\n", "ac",
       [](termios *t) { t->c_cc[VERASE] = '#'; }},
      {"a disabled erase key is a byte", "a\x7f\n", "a\x7f",
       [](termios *t) { t->c_cc[VERASE] = _POSIX_VDISABLE; }},
      // The NUL byte that marks a key disabled is no key: it is a byte of
      // the line, where the answer, a C string, ends.
      {"a disabled erase key is not the NUL byte", std::string("ab\0c\n", 5),
       "ab", [](termios *t) { t->c_cc[VERASE] = _POSIX_VDISABLE; }},
      {"without IEXTEN neither word erase nor literal next is the NUL byte",
       std::string("ab\0c\n", 5), "ab",
       [](termios *t) { t->c_lflag &= ~static_cast<tcflag_t>(IEXTEN); }},
      {"a quoted carriage return ends the password",
       "ab\x16\r"
       "c\n",
       "ab"},
      {"kill drops the line", "wrong\x15sesame\n", "sesame"},
      {"word erase drops the last word",
       "foo bar\x17"
       "baz\n",
       "foo baz"},
      {"word erase drops the blanks after it too", "foo bar  \x17\n", "foo "},
      {"literal next quotes erase", "ab\x16\x7f\n", "ab\x7f"},
      {"literal next quotes kill", "a\x16\x15\n", "a\x15"},
      {"literal next quotes Control-D",
       "a\x16\x04"
       "b\n",
       "a\x04"
       "b"},
      {"without IEXTEN word erase is a byte", "ab\x17\n", "ab\x17",
       [](termios *t) { t->c_lflag &= ~static_cast<tcflag_t>(IEXTEN); }},
      {"without IEXTEN literal next is a byte, and erased", "a\x16\x7f\n", "a",
       [](termios *t) { t->c_lflag &= ~static_cast<tcflag_t>(IEXTEN); }},
      {"Control-D on an empty line ends the input", kEnd, "", nullptr,
       ASK_NO_INPUT},
      {"Control-D twice after bytes ends the line", "abc" + kEnd + kEnd, "abc"},
      {"Control-D hands over, and the line goes on", "abc" + kEnd + "de\n",
       "abcde"},
      {"what Control-D handed over is not erased",
       "abc" + kEnd +
           "\x7f\x7f\x15"
           "d\n",
       "abcd"},
      {"what follows the line stays", "pw\nnext\x7f", "pw", nullptr, ASK_READ,
       "next\x7f"},
      {"word erase takes 0 as a word", "x 0y\x17\n", "x "},
      {"word erase takes 9 as a word", "x 9y\x17\n", "x "},
      {"word erase takes a as a word", "x ay\x17\n", "x "},
      {"word erase takes z as a word", "x zy\x17\n", "x "},
      {"word erase takes A as a word", "x Ay\x17\n", "x "},
      {"word erase takes Z as a word", "x Zy\x17\n", "x "},
      {"word erase takes an underscore as a word", "x _y\x17\n", "x "},
      {"word erase takes a byte of 0x80 as a word", "x \x80y\x17\n", "x "},
      {"word erase on an empty line drops nothing", "\x17pw\n", "pw"},
      {"word erase leaves what Control-D handed over",
       "abc" + kEnd +
           "\x17"
           "d\n",
       "abcd"},
      {"word erase stops at a slash", "x/y\x17\n", "x/"},
      {"word erase stops at a colon", "x:y\x17\n", "x:"},
      {"word erase stops at an at sign", "x@y\x17\n", "x@"},
      {"word erase stops at a bracket", "x[y\x17\n", "x["},
      {"word erase stops at a backquote", "x`y\x17\n", "x`"},
      {"word erase stops at a brace", "x{y\x17\n", "x{"},
      {"word erase stops at a byte of 0x7f",
       "x\x7f"
       "y\x17\n",
       "x\x7f", [](termios *t) { t->c_cc[VERASE] = _POSIX_VDISABLE; }},
      {"erase under IUTF8 takes 0x80 as a continuation", "p\xc2\x80\x7f\n", "p",
       [](termios *t) { t->c_iflag |= IUTF8; }},
      {"erase under IUTF8 stops at a lead byte of 0xc0", "p\xc0\x7f\n", "p",
       [](termios *t) { t->c_iflag |= IUTF8; }},
      {"erase drops the bytes past the line's room first",
       std::string(255, 'a') + "bc\x7f\x7f\x7f\n", std::string(254, 'a')},
      {"word erase takes the bytes past the room as a word",
       std::string(254, 'a') + " b\x17\n", std::string(254, 'a') + " "},
      {"kill drops the bytes past the line's room too",
       std::string(255, 'a') + "bc\x15pw\n", "pw"},
      {"a terminal found raw edits nothing", "a\x7f\x15\r", "a\x7f\x15",
       [](termios *t) {
         cfmakeraw(t);
         t->c_cc[VMIN] = 1;
         t->c_cc[VTIME] = 0;
       }},
  };
  for (const auto &c : cases) {
    terminal_stdin tty;
    ASSERT_TRUE(tty.ok());
    termios found{};
    ASSERT_TRUE(tty.attributes(&found));
    if (c.mode) c.mode(&found);
    ASSERT_TRUE(tty.set_attributes(found));
    asked a = ask_typed_at_prompt(&tty, c.typed);
    EXPECT_TRUE(a.quiet) << c.name
                         << ": the question never showed with echo off";
    EXPECT_FALSE(a.released)
        << c.name << ": the line did not end it within ten seconds";
    EXPECT_EQ(a.got, c.got) << c.name;
    EXPECT_EQ(a.answer, c.answer) << c.name;
    EXPECT_TRUE(a.wiped) << c.name
                         << ": what it did not take is left in the buffer";
    EXPECT_EQ(tty.left(), c.left) << c.name;
    EXPECT_EQ(tty.echoed(), "") << c.name;
    termios after{};
    ASSERT_TRUE(tty.attributes(&after));
    EXPECT_EQ(memcmp(&after, &found, sizeof(after)), 0) << c.name;
  }
}

// Keys typed before a prompt that asks afresh belong to no one: quieting
// the terminal for it discards them, while the first prompt keeps them as
// typed ahead. Leaving after a signal discards what waits too, whether
// the kernel can refuse the discard from the background (SIGTTOU
// deliverable) or the client checks for itself (SIGTTOU blocked).
TEST(AskUser, AQuietingOrLeavingThatDiscardsDropsWhatWaits) {
  const struct {
    const char *name;
    bool at_quieting, discard, block_ttou;
    bool kept;
    std::string typed = "early\n";
  } cases[] = {
      {"the first prompt keeps what was typed ahead", true, false, false, true},
      {"a prompt asked afresh discards it", true, true, false, false},
      {"leaving without a discard keeps it", false, false, false, true},
      {"leaving with a discard drops it", false, true, false, false},
      {"leaving with a discard drops it with SIGTTOU blocked", false, true,
       true, false},
      {"the first prompt keeps a single key typed ahead", true, false, false,
       true, "\n"},
  };
  for (const auto &c : cases) {
    terminal_stdin tty;
    ASSERT_TRUE(tty.ok());
    sigset_t ttou, found_mask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ASSERT_EQ(
        sigprocmask(c.block_ttou ? SIG_BLOCK : SIG_UNBLOCK, &ttou, &found_mask),
        0);
    found_signals sigs;
    catch_signals(&sigs);
    found_terminal t{};
    if (!c.at_quieting) {
      ASSERT_EQ(echo_off(&t, &sigs, 0), QUIET) << c.name;
    }
    ASSERT_TRUE(tty.type(c.typed)) << c.name;
    // The terminal takes the keys in its own time: this waits for them.
    pollfd in = {0, POLLIN, 0};
    ASSERT_EQ(poll(&in, 1, 10000), 1) << c.name << ": the keys never came";
    int got = QUIET;
    if (c.at_quieting) got = echo_off(&t, &sigs, c.discard);
    const int waiting = tty.pending();
    const size_t ahead = t.ahead;
    put_back(&t, c.at_quieting ? 0 : c.discard, &sigs);
    const int left = tty.pending();
    release_signals(&sigs);
    sigprocmask(SIG_SETMASK, &found_mask, nullptr);
    EXPECT_EQ(got, QUIET) << c.name;
    EXPECT_EQ(t.changed, 0) << c.name << ": the terminal was not put back";
    const int all = static_cast<int>(c.typed.size());
    EXPECT_EQ(left, c.kept ? all : 0) << c.name;
    if (c.at_quieting) {
      EXPECT_EQ(waiting, c.kept ? all : 0) << c.name;
      EXPECT_EQ(ahead, c.kept ? c.typed.size() : 0u) << c.name;
    }
  }
}

// A resume leaves the prompt alone only while the terminal holds just
// what the client set: a change to any one of its flags or keys, as a
// shell that took the terminal meanwhile would make, asks afresh.
TEST(AskUser, TheTerminalStaysQuietOnlyWhileEveryAttributeIsTheClients) {
  const struct {
    const char *name;
    std::function<void(termios *)> change;
    bool quiet;
  } cases[] = {
      {"untouched it is still quiet", [](termios *) {}, true},
      {"an input flag changed", [](termios *t) { t->c_iflag ^= IXON; }, false},
      {"an output flag changed", [](termios *t) { t->c_oflag ^= ONLCR; },
       false},
      {"a control flag changed", [](termios *t) { t->c_cflag ^= CSTOPB; },
       false},
      {"echo turned back on", [](termios *t) { t->c_lflag |= ECHO; }, false},
      {"the first key changed", [](termios *t) { t->c_cc[0] ^= 1; }, false},
      {"the second end-of-line key changed",
       [](termios *t) { t->c_cc[VEOL2] ^= 1; }, false},
  };
  for (const auto &c : cases) {
    terminal_stdin tty;
    ASSERT_TRUE(tty.ok());
    found_signals sigs;
    catch_signals(&sigs);
    found_terminal t{};
    const int got = echo_off(&t, &sigs, 0);
    termios now{};
    bool changed = tty.attributes(&now);
    c.change(&now);
    changed = changed && tty.set_attributes(now);
    const bool quiet = still_quiet(&t) != 0;
    release_signals(&sigs);
    EXPECT_EQ(got, QUIET) << c.name;
    EXPECT_TRUE(changed) << c.name << ": the change could not be made";
    EXPECT_EQ(quiet, c.quiet) << c.name;
  }
}

// The bytes the terminal writes back, read as they come for up to ten
// seconds until want shows among them.
std::string echoed_until(terminal_stdin *tty, const std::string &want) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string out = tty->echoed();
  while (out.find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        !tty->echoes_within(static_cast<int>(left.count())))
      break;
    out += tty->echoed();
  }
  return out;
}

// A SIGCONT at the prompt, with no stop the client saw, is a resume from a
// SIGSTOP. When it finds the terminal as the client left it, the prompt
// goes on with what was typed. When another program changed the
// terminal meanwhile, here to canonical mode with keys left in its line,
// the prompt asks afresh: the part typed is dropped and wiped from the
// buffer, the keys that wait are discarded, and only the line typed at
// the fresh prompt counts. The terminal is found in non-canonical mode, so
// that the first part is there to read, and counted, before the prompt.
TEST(AskUser, AResumeAsksAfreshOnlyWhenTheTerminalChanged) {
  const struct {
    const char *name;
    bool changed;
    std::string before, waiting, after, answer;
  } cases[] = {
      {"the terminal as left keeps what was typed", false, "abc", "", "def\n",
       "abcdef"},
      {"a changed terminal drops what was typed and what waits", true,
       "wrongwrongwrong", "early", "pw\n", "pw"},
  };
  for (const auto &c : cases) {
    terminal_stdin tty;
    ASSERT_TRUE(tty.ok());
    termios found{};
    ASSERT_TRUE(tty.attributes(&found));
    found.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    ASSERT_TRUE(tty.set_attributes(found));
    ASSERT_TRUE(tty.attributes(&found));
    ASSERT_TRUE(tty.type(c.before));
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << c.name << ": never taken";
    const pthread_t reader = pthread_self();
    std::atomic<bool> answered(false);
    std::string why;  // The typist says here what it could not do.
    std::string shown;
    std::thread typist([&] {
      // The reader takes what was typed once echo is off; this waits
      // until it has.
      for (int tries = 0; tries < 10000 && (tty.echoes() || tty.pending());
           tries++)
        usleep(1000);
      if (tty.echoes() || tty.pending() != 0)
        why = "the keys typed first were never read";
      if (c.changed) {
        termios tio{};
        tty.attributes(&tio);
        tio.c_lflag |= ICANON;
        if (!tty.set_attributes(tio)) why = "the terminal could not change";
        tty.type(c.waiting);
      }
      pthread_kill(reader, SIGCONT);
      if (c.changed) shown = echoed_until(&tty, kPrompt);
      tty.type(c.after);
      for (int tries = 0; tries < 10000 && !answered; tries++) usleep(1000);
      if (!answered) tty.type(std::string(8, '\n'));
    });
    secret answer;
    int got;
    {
      capture out(1);
      got = ask_user(kPrompt.c_str(), &answer);
    }
    answered = true;
    typist.join();
    EXPECT_EQ(why, "") << c.name;
    EXPECT_EQ(got, ASK_READ) << c.name;
    EXPECT_EQ(std::string(answer.text, answer.len), c.answer) << c.name;
    EXPECT_EQ(
        std::string(answer.text + answer.len, sizeof(answer.text) - answer.len),
        std::string(sizeof(answer.text) - answer.len, '\0'))
        << c.name << ": what was typed before is left in the buffer";
    // What was typed before the prompt was echoed then. A fresh prompt
    // goes to the terminal, on a line of its own, and so does the newline
    // after its answer.
    shown += tty.echoed();
    EXPECT_EQ(shown, c.before + (c.changed ? "\r\n" + kPrompt + "\r\n" : ""))
        << c.name;
    EXPECT_EQ(tty.left(), "") << c.name;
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
