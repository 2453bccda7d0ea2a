/*
 * Thin wrappers over system calls that keep no state between calls, so a polling loop can call
 * them repeatedly.
 */
#include "child_process.h"

#include <termios.h>
#include <time.h>

#include <cstring>

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string failure(const char *call) {
  return std::string("harness: ") + call + "(): " + strerror(errno) + "\n";
}

// EAGAIN and EINTR count as still open, so the caller polls again; end of file or another error
// gives false.
bool drain(int fd, std::string *into) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof(buf));
  if (n > 0) into->append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

std::vector<char *> c_strings(std::vector<std::string> &strings) {
  std::vector<char *> out;
  for (auto &s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// False can also mean that tcgetattr failed, as it does on /dev/null.
bool echo_is_on(int tty) {
  termios tio;
  return tcgetattr(tty, &tio) == 0 && (tio.c_lflag & ECHO);
}
