#include "leader.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_process.h"
#include "client_runner.h"
#include "reaper.h"

bool has_leader(const client_run &run) {
  return run.where != arrangement::session_leader;
}

bool controls_terminal(const client_run &run) {
  return run.tty && run.where != arrangement::not_controlling;
}

namespace {

void say(const char *text) { (void)!write(kReportFd, text, strlen(text)); }

// The leader ends the way the job ended, so that the harness sees the
// job's own end.
[[noreturn]] void end_as(int wstatus) {
  if (WIFSIGNALED(wstatus)) {
    // The job dumped its own core, if any; the leader's core would only
    // mislead.
    rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    sigset_t none;
    sigemptyset(&none);
    signal(WTERMSIG(wstatus), SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    raise(WTERMSIG(wstatus));
  }
  _exit(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 126);
}

void child_changed(int) {}

}  // namespace

// The leader acts as a shell would: it puts the job in a process group of
// its own, in the foreground or not. It reports the job's pid as "j<pid>"
// and each stop as "s" once it has taken the terminal back. "f" from the
// harness brings the job to the foreground and continues it, and "b"
// continues it where it stands. The end of the command pipe ends the job.
// The call returns only in the job, and it makes only async-signal-safe
// calls.
void lead_job(const client_run &run) {
  if (!has_leader(run)) return;
  const bool ctty = controls_terminal(run);
  sigset_t chld, waiting;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &waiting);
  // The leader must move the terminal's foreground even from the
  // background, where SIGTTOU would stop it.
  signal(SIGTTOU, SIG_IGN);
  pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    if (setpgid(0, 0) < 0 || !listed_with_the_reaper()) _exit(126);
    if (ctty && run.where == arrangement::foreground &&
        tcsetpgrp(0, getpid()) < 0)
      _exit(126);
    if (run.where != arrangement::background_ttou_ignored)
      signal(SIGTTOU, SIG_DFL);
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
    return;
  }
  setpgid(job, job);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = child_changed;
  sigaction(SIGCHLD, &sa, nullptr);
  char line[32];
  snprintf(line, sizeof(line), "j%d\n", static_cast<int>(job));
  say(line);
  for (;;) {
    int wstatus = 0;
    pid_t got = waitpid(job, &wstatus, WUNTRACED | WNOHANG);
    if (got < 0 && errno != EINTR) _exit(126);
    if (got == job && WIFSTOPPED(wstatus)) {
      if (ctty) tcsetpgrp(0, getpgrp());
      say("s\n");
    } else if (got == job) {
      end_as(wstatus);
    }
    pollfd command = {kCommandFd, POLLIN, 0};
    if (ppoll(&command, 1, nullptr, &waiting) <= 0) continue;
    char c = 0;
    if (read(kCommandFd, &c, 1) != 1) {
      kill(job, SIGKILL);
      continue;
    }
    if (c == 'f' && ctty) tcsetpgrp(0, job);
    if (c == 'f' || c == 'b') kill(-job, SIGCONT);
  }
}

void read_leader(int fd, std::string *pending, pid_t *job, int slave,
                 client_result *r) {
  if (!drain(fd, pending)) return;
  for (size_t end; (end = pending->find('\n')) != std::string::npos;) {
    std::string line = pending->substr(0, end);
    pending->erase(0, end + 1);
    if (line[0] == 'j') *job = std::atoi(line.c_str() + 1);
    if (line[0] != 's') continue;
    r->stops++;
    r->echo_while_stopped = r->echo_while_stopped && echo_is_on(slave);
  }
}
