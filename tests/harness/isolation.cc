/*
 * Runs a function in a forked child inside new namespaces and brings its string back through a
 * pipe, with the exit status telling a finished run from a refused one. Running the client over a
 * replaced system file builds on this: the child binds a temporary file over the target, runs the
 * client and returns the result packed as text, which the parent unpacks. The child's setup has a
 * fixed order: namespaces, private mounts, loopback, then the body. The parent must empty the pipe
 * before it waits, because a child with a large result blocks in write() until someone reads.
 */
#include "isolation.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "child_process.h"
#include "in_process.h"

namespace {

// A new network namespace starts with its loopback down. The current flags are read first so that
// setting IFF_UP leaves the others as they were.
bool loopback_up() {
  unique_fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, "lo", 3);
  if (fd.get() < 0 || ioctl(fd.get(), SIOCGIFFLAGS, &ifr) < 0) return false;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  return ioctl(fd.get(), SIOCSIFFLAGS, &ifr) == 0;
}

void write_all(int fd, const std::string &bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

// This exit status tells the parent that the text in the pipe is the reason for a refusal and not
// the body's result.
const int kUnavailable = 77;

// The order follows the list below, so CLONE_NEWNS | CLONE_NEWUSER gives
// "CLONE_NEWUSER|CLONE_NEWNS".
std::string namespaces(int clone_flags) {
  std::string names;
  for (auto [flag, name] : {std::pair{CLONE_NEWUSER, "CLONE_NEWUSER"},
                            {CLONE_NEWNS, "CLONE_NEWNS"},
                            {CLONE_NEWNET, "CLONE_NEWNET"}})
    if (clone_flags & flag)
      names += (names.empty() ? "" : "|") + std::string(name);
  return names;
}

// The child says what was refused, and where the kernel refuses it, so
// that the test can give it as the reason it skips.
[[noreturn]] void unavailable(int out, const std::string &call,
                              const char *where) {
  write_all(out, call + ": " + strerror(errno) + where);
  _exit(kUnavailable);
}

[[noreturn]] void run_apart(int clone_flags,
                            const std::function<std::string()> &body, int out) {
  if (unshare(clone_flags) < 0)
    unavailable(out, "unshare(" + namespaces(clone_flags) + ")",
                errno == EPERM && (clone_flags & CLONE_NEWUSER)
                    ? " (a normal user cannot make a user namespace in a "
                      "chroot, nor where user namespaces are turned off)"
                    : "");
  // A new mount namespace can still share propagation with the old one. Without this step, a bind
  // mount made by the body could show up on the host.
  if ((clone_flags & CLONE_NEWNS) &&
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
    unavailable(out, "mount(\"/\", MS_REC | MS_PRIVATE)",
                errno == EINVAL ? " (\"/\" is not a mount point, as in a "
                                  "chroot, so its mounts cannot be made "
                                  "private)"
                                : "");
  if ((clone_flags & CLONE_NEWNET) && !loopback_up())
    unavailable(out, "loopback up", "");
  write_all(out, body());
  // The child is a copy of the test process, so it must end here and not return into the test
  // runner or run its exit handlers.
  _exit(0);
}

}  // namespace

replaced_run run_with_file_over(const std::string &path,
                                const std::function<std::string()> &content,
                                const client_run &run, bool read_only) {
  // A packed result begins with the digits of a length, so a reply that begins with this text can
  // only be a setup failure.
  static const std::string kCannot = "cannot replace the file: ";
  replaced_run out;
  temp_file file("trellmox-replaced");
  if (file.path().empty()) {
    out.failure = failure("mkstemp");
    return out;
  }
  // Mounting needs privilege over the mount namespace. Root has it already, while another user
  // gains it by making a user namespace along with it.
  const int flags = CLONE_NEWNS | (geteuid() == 0 ? 0 : CLONE_NEWUSER);
  isolated got = run_isolated(flags, [&] {
    if (!write_file(file.path(), content()))
      return kCannot + "write: " + strerror(errno);
    // The first bind mount ignores a read-only flag, so MS_RDONLY takes a second call that
    // remounts the same bind.
    if (mount(file.path().c_str(), path.c_str(), nullptr, MS_BIND, nullptr) !=
            0 ||
        (read_only && mount(nullptr, path.c_str(), nullptr,
                            MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
      return kCannot + "mount(): " + strerror(errno);
    return pack(run_client(run));
  });
  // A refusal by the kernel or a failed replacement counts as a skip, whereas a run that broke or
  // overran its time counts as a failure.
  if (got.unavailable)
    out.skipped = "no private mount namespace here: " + got.why;
  else if (!got.ok)
    out.failure = got.why;
  else if (got.result.rfind(kCannot, 0) == 0)
    out.skipped =
        "no private " + path + " here: " + got.result.substr(kCannot.size());
  else
    out.result = unpack(got.result);
  // The stepper said this in the isolated run, where no test heard it.
  if (!out.result.step_failed.empty()) ADD_FAILURE() << out.result.step_failed;
  return out;
}

isolated run_isolated(int clone_flags,
                      const std::function<std::string()> &body) {
  isolated result;
  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) {
    result.why = failure("pipe");
    return result;
  }
  unique_fd in(p[0]), out(p[1]);
  // The child inherits a copy of stdio's buffers, and emptying them first keeps the same text from
  // being written twice.
  fflush(nullptr);
  child apart;
  pid_t pid = fork();
  if (pid < 0) {
    result.why = failure("fork");
    return result;
  }
  if (pid == 0) run_apart(clone_flags, body, out.get());
  apart.set(pid);
  // The pipe reports end of file only when no write end is open, so the parent has to give up its
  // own copy.
  out.reset();
  const double limit = now() + (under_wrapper() ? 300 : 60);
  std::string got;
  // The wait is cut into 100 ms slices so that the time limit is checked even when the child stays
  // silent.
  for (bool open = true; open && now() < limit;) {
    pollfd pfd = {in.get(), POLLIN, 0};
    if (poll(&pfd, 1, 100) > 0) open = drain(in.get(), &got);
  }
  int wstatus = 0;
  for (double end = now() + 5; !apart.reaped(&wstatus) && now() < end;)
    usleep(10000);
  if (apart.running()) {
    result.why = "the isolated run did not end in time";
    return result;
  }
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == kUnavailable) {
    result.unavailable = true;
    result.why = got;
  } else if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) {
    result.ok = true;
    result.result = got;
  } else {
    result.why =
        "the isolated run ended with wait status " + std::to_string(wstatus);
  }
  return result;
}

namespace {

// This names every field of a client_result, in order, once for pack and
// unpack alike. The structured binding must name each member, so a member
// added to the struct but not here fails to compile.
#define CLIENT_RESULT_FIELDS                                         \
  out, err, tty, unread, status, signal, echo_after, termios_kept,   \
      stdin_flags, timed_out, steps_done, stops, echo_while_stopped, \
      step_failed

// The fold over the comma operator visits the fields strictly from left to right, which keeps pack
// and unpack in step.
template <class Each, class... Field>
void each_of(Each &each, Field &...fields) {
  (each(fields), ...);
}

template <class Result, class Each>
void each_field(Result &r, Each each) {
  auto &[CLIENT_RESULT_FIELDS] = r;
  each_of(each, CLIENT_RESULT_FIELDS);
}

#undef CLIENT_RESULT_FIELDS

// Each field goes as its length, a colon and its text, so that a field
// may hold any byte, a colon among them.
void put(std::string *packed, const std::string &text) {
  *packed += std::to_string(text.size()) + ":" + text;
}

// Numbers travel as decimal text, so -1 becomes "2:-1" and true becomes "1:1".
template <class Number>
void put(std::string *packed, Number n) {
  put(packed, std::to_string(n));
}

// Reads one field at *at and moves *at past it. In "2:ab0:", the first call gives "ab" and moves
// from 0 to 4, and the second gives an empty text and moves to 6. On failure neither *at nor *text
// changes.
bool take(const std::string &packed, size_t *at, std::string *text) {
  size_t colon = packed.find(':', *at);
  if (colon == std::string::npos || colon == *at) return false;
  const std::string digits = packed.substr(*at, colon - *at);
  // Nine digits at most keep std::stoul within range, so malformed input gives false and not an
  // exception.
  if (digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const size_t size = std::stoul(digits);
  // The length is compared with the bytes left after the colon, so a truncated string is refused.
  if (size > packed.size() - colon - 1) return false;
  *text = packed.substr(colon + 1, size);
  *at = colon + 1 + size;
  return true;
}

template <class Number>
bool take(const std::string &packed, size_t *at, Number *n) {
  std::string text;
  if (!take(packed, at, &text)) return false;
  std::istringstream in(text);
  // The whole text must be the number, so "12x" is refused although 12 can be read from it.
  return in >> *n && in.peek() == EOF;
}

}  // namespace

std::string pack(const client_result &r) {
  std::string packed;
  each_field(r, [&](const auto &field) { put(&packed, field); });
  return packed;
}

client_result unpack(const std::string &packed) {
  client_result r;
  size_t at = 0;
  bool whole = true;
  // After the first failure, whole stays false and the remaining fields are not read.
  each_field(r,
             [&](auto &field) { whole = whole && take(packed, &at, &field); });
  // Bytes left over after the last field also mean that the string is not a packed result.
  if (whole && at == packed.size()) return r;
  client_result broken;
  broken.err = "harness: cannot unpack '" + packed + "'\n";
  return broken;
}
