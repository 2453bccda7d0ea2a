// The harness's own files share these helpers, which a test seldom needs:
// the clock, the message of a harness failure, a descriptor and a child
// process that close and end themselves, a stream read as it comes,
// argument and environment lists for exec, and the terminal's echo.
#ifndef TRELLMOX_TESTS_PROCESS_H
#define TRELLMOX_TESTS_PROCESS_H

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// now() reads the monotonic clock in seconds, so that a time limit does
// not move when someone sets the wall clock.
double now();
// failure() gives a line of "harness: call(): " and errno's text, which
// marks a failure as the harness's own rather than the client's.
std::string failure(const char *call);

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A child is killed and reaped however the caller leaves, so that no test
// leaves a process behind.
class child {
 public:
  child() = default;
  ~child() { kill_and_reap(); }
  child(const child &) = delete;
  child &operator=(const child &) = delete;
  void set(pid_t pid) { pid_ = pid; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // This is true once the child has ended; *wstatus then says how, unless
  // lost().
  bool reaped(int *wstatus) {
    if (pid_ <= 0) return true;
    pid_t got = waitpid(pid_, wstatus, WNOHANG);
    if (got < 0 && errno != EINTR) lost_ = true;
    if (got == pid_ || lost_) pid_ = -1;
    return pid_ <= 0;
  }
  bool lost() const { return lost_; }
  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  void kill_and_reap() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool lost_ = false;
};

// drain() appends what one read of fd gives, and returns false once the
// stream has ended.
bool drain(int fd, std::string *into);
// c_strings() gives the strings as exec takes them, ending in a null
// pointer. The strings must outlive the vector, which points into them.
std::vector<char *> c_strings(std::vector<std::string> &strings);
bool echo_is_on(int tty);

#endif
