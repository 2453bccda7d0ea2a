#include "server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "child_process.h"
#include "client_runner.h"
#include "loopback.h"

permit_server::permit_server(const std::vector<std::string> &args)
    : log_("trellmox-wire") {
  if (log_.path().empty()) return;
  std::vector<std::string> argv = {PERMIT_SERVER_BIN, "-r", "-o", log_.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> c_argv = c_strings(argv);
  int out[2];
  if (pipe2(out, O_CLOEXEC) < 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(out[1], 1) < 0) _exit(126);
    execv(c_argv[0], c_argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return;
  }
  pid_ = pid;
  out_ = out[0];
  const double limit = now() + (under_wrapper() ? 60 : 5);
  while (reports_.find('\n') == std::string::npos && now() < limit && !exited())
    read_reports(20);
  if (reports_.find('\n') != std::string::npos)
    port_ = std::atoi(reports_.c_str());
}

permit_server::~permit_server() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) close(out_);
}

bool permit_server::exited() {
  if (pid_ <= 0) return true;
  pid_t got = waitpid(pid_, nullptr, WNOHANG);
  if (got == pid_ || (got < 0 && errno != EINTR)) pid_ = -1;
  return pid_ <= 0;
}

// The server reports its port in a line, and each connection with a "+"
// when it begins and a "-" when it ends.
void permit_server::read_reports(int wait_ms) {
  pollfd pfd = {out_, POLLIN, 0};
  if (out_ < 0 || poll(&pfd, 1, wait_ms) <= 0) return;
  char buf[256];
  ssize_t n = read(out_, buf, sizeof(buf));
  if (n <= 0) {
    close(out_);
    out_ = -1;
    return;
  }
  reports_.append(buf, static_cast<size_t>(n));
  begun_ = static_cast<int>(std::count(reports_.begin(), reports_.end(), '+'));
  ended_ = static_cast<int>(std::count(reports_.begin(), reports_.end(), '-'));
}

// A connection the client made before it ended may still wait to be
// accepted, so even a server that saw none gets a short grace, and one
// that is serving gets the time to finish and write its log.
std::string permit_server::stop() {
  const double start = now();
  const double grace = start + (under_wrapper() ? 0.5 : 0.05);
  const double limit = start + (under_wrapper() ? 30 : 5);
  while (!exited() && now() < limit) {
    read_reports(10);
    if (begun_ == ended_ && now() > grace) break;
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  // A server that has ended may have left reports unread in the pipe.
  for (const double end = now() + 1; out_ >= 0 && now() < end;)
    read_reports(10);
  return read_file(log_.path());
}

bool permit_server::holding() {
  read_reports(0);
  return reports_.find("h\n") != std::string::npos;
}

void permit_server::release() {
  if (pid_ > 0) kill(pid_, SIGUSR1);
}

closed_port::closed_port() { fd_ = loopback_socket(0, 0, &port_); }

closed_port::~closed_port() {
  if (fd_ >= 0) close(fd_);
}
