/*
 * Runs the client as a child with the terminal, descriptors, signals and environment a test asks
 * for, and collects its output, its end and the state it left the terminal in. run_client opens
 * the pty and pipes, forks into exec_client and then polls, letting a stepper type, signal and
 * continue at the right moments. Unless the client is to lead its session, a leader process stands
 * between the two and passes job control over two pipes. permit_server runs the scripted server,
 * and play compares both sides with a scenario. run_isolated calls a function in private
 * namespaces; pack and unpack carry a client_result back through its pipe.
 */
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "loopback.h"

extern char **environ;

namespace {

// Monotonic seconds, so that setting the system clock cannot stretch or cut a deadline.
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads errno, so it has to be called before anything else can change it. In a return statement
// that is so: the message is built before the local owners close their descriptors.
std::string failure(const char *call) {
  return std::string("harness: ") + call + "(): " + strerror(errno) + "\n";
}

// Owns one descriptor, -1 standing for none. Copying is barred because a second owner would close
// the same number again, perhaps after it had been given to another file.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  int get() const { return fd_; }
  // Closes the old descriptor before taking the new one; without an argument it just lets go,
  // which is how run_client drops its copies of the child's pipe ends.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Ends and reaps a child however the caller leaves.
class child {
 public:
  child() = default;
  ~child() { kill_and_reap(); }
  child(const child &) = delete;
  child &operator=(const child &) = delete;
  void set(pid_t pid) { pid_ = pid; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // True once it has ended; *wstatus then holds how, unless lost().
  bool reaped(int *wstatus) {
    if (pid_ <= 0) return true;
    // WNOHANG yields 0 while the child runs, which leaves pid_ set. An interrupted call is left
    // for the next round; any other error means that the status can no longer be had.
    pid_t got = waitpid(pid_, wstatus, WNOHANG);
    if (got < 0 && errno != EINTR) lost_ = true;
    // Forgetting the pid here keeps signal() and the destructor from hitting another process that
    // was later given the same number.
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

// Splits at white space with no quoting, so "valgrind -q" gives two words; a null pointer gives
// none.
std::vector<std::string> split_words(const char *text) {
  std::vector<std::string> words;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The command line, behind TRELLMOX_TEST_WRAPPER (valgrind, say) if set.
std::vector<std::string> command(const client_run &run) {
  std::vector<std::string> argv = split_words(getenv("TRELLMOX_TEST_WRAPPER"));
  argv.push_back(run.binary.empty() ? client_binary() : run.binary);
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  return argv;
}

void set_var(std::vector<std::string> *env, const std::string &assignment) {
  // The name keeps its '=', so "TERM=dumb" replaces "TERM=xterm" but leaves "TERMINFO=x" alone.
  // The assignment must hold an '=': without one, npos + 1 wraps to 0 and the empty name matches
  // every entry.
  const std::string name = assignment.substr(0, assignment.find('=') + 1);
  env->erase(std::remove_if(env->begin(), env->end(),
                            [&](const std::string &e) {
                              return e.compare(0, name.size(), name) == 0;
                            }),
             env->end());
  env->push_back(assignment);
}

// A lookup of a name that does not resolve ends within a second or two.
std::vector<std::string> client_env(const client_run &run) {
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) env.push_back(*e);
  set_var(&env, "RES_OPTIONS=timeout:1 attempts:1");
  // Applied last, so a run may override both the inherited variables and RES_OPTIONS.
  for (const auto &e : run.env) set_var(&env, e);
  return env;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null pointer is what exec takes as the end of the list.
std::vector<char *> c_strings(std::vector<std::string> &strings) {
  std::vector<char *> out;
  for (auto &s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool closes(const client_run &run, int fd) {
  return std::find(run.closed_fds.begin(), run.closed_fds.end(), fd) !=
         run.closed_fds.end();
}

// A client that is to be the session leader itself is executed directly, with no process between
// it and the harness.
bool has_leader(const client_run &run) {
  return run.where != arrangement::session_leader;
}

bool controls_terminal(const client_run &run) {
  return run.tty && run.where != arrangement::not_controlling;
}

// Where the leader finds its pipes to the harness.
const int kReportFd = 1020, kCommandFd = 1021;

void say(const char *text) {
  (void)!write(kReportFd, text, strlen(text));
}

// Ends the way the job ended.
[[noreturn]] void end_as(int wstatus) {
  // The harness waits for the leader, not the job, so the leader copies the job's end: exit status
  // 3 becomes its own exit status 3, death by SIGTERM its own death by SIGTERM.
  if (WIFSIGNALED(wstatus)) {
    // The job's core, if any, was its own; the leader's is nobody's.
    rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    sigset_t none;
    sigemptyset(&none);
    // With the signal ignored or still blocked, raise() would not end the process and the exit
    // below would report 126 instead.
    signal(WTERMSIG(wstatus), SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    raise(WTERMSIG(wstatus));
  }
  _exit(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 126);
}

// Empty, but needed: a SIGCHLD left at its default is discarded without interrupting ppoll, and
// the leader would sleep through the job's stops and end.
void child_changed(int) {}

// The leader, as a shell would be: the job in a process group of its
// own, in the foreground or not; the job's pid reported as "j<pid>", each
// stop as "s" once the terminal is taken back; "f" from the harness
// brings the job to the foreground and continues it, "b" continues it
// where it stands. The end of the
// command pipe ends the job. Returns in the job. Async-signal-safe calls
// only.
void lead_job(const client_run &run) {
  if (!has_leader(run)) return;
  const bool ctty = controls_terminal(run);
  sigset_t chld, waiting;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  // SIGCHLD stays blocked from before the fork except inside ppoll, which swaps in the old mask
  // atomically. A change that comes between waitpid and ppoll is thus kept pending and ends the
  // ppoll at once, instead of being lost.
  sigprocmask(SIG_BLOCK, &chld, &waiting);
  // The leader moves the terminal's foreground from wherever it is.
  signal(SIGTTOU, SIG_IGN);
  pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    if (setpgid(0, 0) < 0) _exit(126);
    // The job's new group is still in the background here, so this call relies on SIGTTOU being
    // ignored and has to precede the return to the default below.
    if (ctty && run.where == arrangement::foreground &&
        tcsetpgrp(0, getpid()) < 0)
      _exit(126);
    // An ignored signal stays ignored across exec, so skipping this is what hands the client an
    // ignored SIGTTOU.
    if (run.where != arrangement::background_ttou_ignored)
      signal(SIGTTOU, SIG_DFL);
    // Puts back the mask from before SIGCHLD was blocked, so the client starts with just the
    // signals the run wants blocked.
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
    return;
  }
  // Both processes set the group, so it exists whichever of them runs first. The result goes
  // unchecked, since the call fails harmlessly once the job has called exec.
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
    // A signal makes this return -1, and the loop goes round to waitpid.
    if (ppoll(&command, 1, nullptr, &waiting) <= 0) continue;
    char c = 0;
    // No byte means that the harness has closed its end or is gone. After the kill the loop goes
    // on, so that waitpid collects the job and end_as passes its end on.
    if (read(kCommandFd, &c, 1) != 1) {
      kill(job, SIGKILL);
      continue;
    }
    // The terminal is handed over before SIGCONT, as a job continued in the background could be
    // stopped again at its first use of the terminal. The negative pid continues the whole group.
    if (c == 'f' && ctty) tcsetpgrp(0, job);
    if (c == 'f' || c == 'b') kill(-job, SIGCONT);
  }
}

// Keeps fd open across the closing of every other one, at a fixed place.
bool keep_fd(int fd, int at) {
  // A negative fd, as in a run without a leader, counts as success. dup2 leaves the copy without
  // close-on-exec, so the flag is set again and the client does not inherit it. The open file
  // limit must be above the target number, or dup2 fails.
  return fd < 0 || (dup2(fd, at) == at && fcntl(at, F_SETFD, FD_CLOEXEC) == 0);
}

// Every signal's disposition the default, the C library's own signals
// too: signal() refuses those, and a caller may leave them ignored (make
// does). A kernel sigaction all zero is SIG_DFL, no flags, no mask.
void default_dispositions() {
  const unsigned long zero[8] = {};
  // SIGKILL and SIGSTOP refuse a change, so results are ignored. The last argument is the size of
  // the kernel's signal mask in bytes: with NSIG 65, 64 / 8 = 8.
  for (int sig = 1; sig < NSIG; sig++)
    syscall(SYS_rt_sigaction, sig, zero, nullptr, (NSIG - 1) / 8);
}

// In the child: nothing but async-signal-safe calls until exec.
[[noreturn]] void exec_client(const client_run &run, char *const *argv,
                              char *const *env, int in, int out, int err,
                              int report, int command) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  default_dispositions();
  // The new session comes first, because a terminal can become the controlling one just for a
  // session leader that has none. Status 126 stands for a failed preparation throughout, 127 for a
  // failed exec.
  if (setsid() < 0 || (controls_terminal(run) && ioctl(in, TIOCSCTTY, 0) < 0))
    _exit(126);
  // The copies on 0 to 2 lack close-on-exec, unlike the descriptors they are made from, and so
  // reach the client.
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  if (!keep_fd(report, kReportFd) || !keep_fd(command, kCommandFd))
    _exit(126);
  // Has to follow the dup2 calls above, since it copies what is now standard input. A stdout_file,
  // opened next, replaces this one if a run asks for both.
  if (run.stdout_is_stdin && dup2(0, 1) < 0) _exit(126);
  if (!run.stdout_file.empty()) {
    int file = open(run.stdout_file.c_str(), O_WRONLY);
    if (file < 0 || dup2(file, 1) < 0) _exit(126);
  }
  // Stops short of the two leader pipes, which were moved up out of this range beforehand.
  for (int fd = 3; fd < kReportFd; fd++) close(fd);
  // Done after the redirections, which would otherwise fill these numbers again.
  for (int fd : run.closed_fds)
    if (fd >= 0 && fd <= 2) close(fd);
  // Ignored signals and the signal mask both survive exec, so what is set from here on is what the
  // client finds at its start.
  for (int sig : run.ignored_signals) signal(sig, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : run.blocked_signals) sigaddset(&blocked, sig);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  if (run.core_dumps_allowed) {
    rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) < 0) _exit(126);
    // A process may raise its soft limit up to the hard one without privilege; if the hard limit
    // is 0, there is still no core.
    core.rlim_cur = core.rlim_max;
    if (setrlimit(RLIMIT_CORE, &core) < 0) _exit(126);
  }
  // With a leader, just the job comes back from this call. The descriptor limit and the user
  // change below therefore apply to the client and not to the leader.
  lead_job(run);
  const rlimit open_max = {static_cast<rlim_t>(run.open_max),
                           static_cast<rlim_t>(run.open_max)};
  if (run.open_max > 0 && setrlimit(RLIMIT_NOFILE, &open_max) < 0) _exit(126);
  // The group goes first: once the user id has been given up, the process may no longer change its
  // group.
  if (run.uid != 0 && (setgid(run.uid) < 0 || setuid(run.uid) < 0)) _exit(126);
  execvpe(argv[0], argv, env);
  _exit(127);
}

// False once the stream has ended.
bool drain(int fd, std::string *into) {
  char buf[4096];
  // One read of at most 4096 bytes, so callers come back for more. Zero is the end of the stream;
  // EAGAIN and EINTR mean nothing yet, and the stream still counts as open.
  ssize_t n = read(fd, buf, sizeof(buf));
  if (n > 0) into->append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

// Also false when the modes cannot be read.
bool echo_is_on(int tty) {
  termios tio;
  return tcgetattr(tty, &tio) == 0 && (tio.c_lflag & ECHO);
}

// The prompt is on standard output; where that cannot be seen, the
// terminal's echo going off says the client is at it.
bool at_prompt(const client_run &run, const client_result &r, int slave) {
  if (r.out.find(kPrompt) != std::string::npos) return true;
  // Echo is consulted just where standard output is broken, closed, or sent to a file or to
  // standard input. Elsewhere the missing prompt text already settles that the client is not there
  // yet.
  if (!run.tty || (!run.stdout_broken && run.stdout_file.empty() &&
                   !run.stdout_is_stdin &&
                   !closes(run, 1)))
    return false;
  return !echo_is_on(slave);
}

// What is still in the terminal's input queue, complete line or not.
std::string read_unread(int slave) {
  termios tio;
  if (tcgetattr(slave, &tio) < 0) return "";
  // Out of canonical mode an unfinished line can be read too, and with VMIN and VTIME both 0 a
  // read of an empty queue returns 0 instead of waiting. The modes are not put back, so the caller
  // must have compared them before.
  tio.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(slave, TCSANOW, &tio) < 0) return "";
  std::string unread;
  char buf[4096];
  for (ssize_t n; (n = read(slave, buf, sizeof(buf))) > 0;)
    unread.append(buf, static_cast<size_t>(n));
  return unread;
}

// What /proc/PID/status says of a process that the stepper needs.
struct proc_state {
  char state = '?';
  bool pending = true;    // a signal is pending
  long woke = -1;         // times it went to sleep of its own accord
};

// Where a line is missing, the state stays '?' and woke stays -1, so a process without a readable
// status never looks as if it were reading.
proc_state state_of(pid_t pid) {
  proc_state p;
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  std::istringstream lines(status);
  bool pending = false;
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t at = line.find_first_not_of(" \t", colon + 1);
    if (at == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(at);
    if (name == "State") p.state = value[0];
    // One mask is the thread's, the other the whole process's, both in hexadecimal. Any digit but
    // 0 in either means a pending signal: "0000000000000002" does, "0000000000000000" does not.
    if (name == "SigPnd" || name == "ShdPnd")
      pending = pending || value.find_first_not_of('0') != std::string::npos;
    if (name == "voluntary_ctxt_switches") p.woke = std::atol(value.c_str());
  }
  p.pending = pending;
  return p;
}

// Runs the steps, each once its event has come.
struct stepper {
  const client_run &run;
  std::vector<step> steps;
  int command_fd;            // to the leader; -1 without one
  // Index of the step to wait for, and so also the number of steps already begun; run_client
  // reports it as steps_done.
  size_t next = 0;
  // How many of the reported stops earlier steps have used up.
  int stops_awaited = 0;
  long woke_before = -1;     // the client's sleeps when the last step acted
  std::string failed;        // why a step could not act

  stepper(const client_run &r, int command)
      : run(r), command_fd(command) {
    // The short forms of a run, typed and signal_at_prompt, become one ordinary step that waits
    // for the prompt, ahead of the listed steps.
    if (!run.typed.empty() || run.signal_at_prompt > 0) {
      step first;
      first.when = event::prompt;
      first.keys = run.typed;
      first.signal = run.signal_at_prompt;
      steps.push_back(first);
    }
    steps.insert(steps.end(), run.steps.begin(), run.steps.end());
  }

  bool come(const step &s, const client_result &r, int slave, pid_t pid) {
    // Tested before the event, so that a step not yet ready does not use up a stop.
    if (s.ready && !s.ready()) return false;
    switch (s.when) {
      case event::now:
        return true;
      case event::prompt:
        return at_prompt(run, r, slave);
      case event::quiet:
        return !echo_is_on(slave);
      // Being asleep is not enough, as the client may not yet have woken for the last step's keys.
      // If woke_before is 7, a sleeping client with a count of 7 is still in that old sleep; at 8
      // it has woken and gone back to wait.
      case event::reading: {
        if (pid <= 0 || echo_is_on(slave)) return false;
        proc_state p = state_of(pid);
        return p.state == 'S' && !p.pending && p.woke > woke_before;
      }
      case event::stopped:
        // Each stop serves one step: with r.stops at 1 the first such step fires and raises the
        // count to 1, and a second one then waits until r.stops is 2. A true answer must therefore
        // be followed by acting on the step.
        if (r.stops <= stops_awaited) return false;
        stops_awaited++;
        return true;
    }
    return false;
  }

  // pid: the client, 0 while the leader has not said which it is.
  void step_on(int master, const client_result &r, int slave, pid_t pid) {
    // At most one step acts in each call, so output and stops are looked at again before the next
    // is judged.
    if (next >= steps.size() || pid <= 0 ||
        !come(steps[next], r, slave, pid))
      return;
    const step &s = steps[next++];
    // Taken before the step acts; taken afterwards, it might already include the sleep that
    // follows the step, and a later event::reading would wait in vain.
    woke_before = state_of(pid).woke;
    if (s.call) s.call(pid);
    std::string why = s.at_terminal ? s.at_terminal(slave) : "";
    // Keeps the first failure. Since next has already moved on, steps are numbered from 1,
    // counting the one made from typed or signal_at_prompt.
    if (!why.empty() && failed.empty())
      failed = "step " + std::to_string(next) + ": " + why;
    if (!s.keys.empty() && master >= 0)
      (void)!write(master, s.keys.data(), s.keys.size());
    if (s.signal > 0) kill(pid, s.signal);
    // The leader has to move the terminal's foreground, so it gets the order by pipe; without one
    // the client is continued directly. If both fg and bg are set, fg wins.
    if ((s.fg || s.bg) && command_fd >= 0)
      (void)!write(command_fd, s.fg ? "f" : "b", 1);
    if ((s.fg || s.bg) && command_fd < 0) kill(pid, SIGCONT);
  }
};

// Compared member by member, since a memcmp of the whole struct would also compare its padding.
bool same_termios(const termios &a, const termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_line == b.c_line &&
         std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

bool open_stdin(const client_run &run, unique_fd *master, unique_fd *slave) {
  // Without a terminal the master stays at -1, and the rest of the harness tells by that sign that
  // there is none.
  if (!run.tty) {
    slave->reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return slave->get() >= 0;
  }
  int m, s;
  if (openpty(&m, &s, nullptr, nullptr, nullptr) < 0) return false;
  // Owned before the flags are set, so both ends are closed if one of the fcntl calls fails.
  master->reset(m);
  slave->reset(s);
  // The slave shares its file flags with the client's standard input:
  // only the master is non-blocking, unless the run asks otherwise.
  return fcntl(m, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(s, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(m, F_SETFL, O_NONBLOCK) == 0 &&
         (!run.stdin_nonblocking || fcntl(s, F_SETFL, O_NONBLOCK) == 0);
}

// The modes the run asks for, and what it has typed ahead, both in place
// before the client starts.
bool set_up_terminal(const client_run &run, int master, int slave) {
  if (master < 0) return true;
  if (run.tty_mode) {
    termios tio;
    if (tcgetattr(slave, &tio) < 0) return false;
    run.tty_mode(&tio);
    if (tcsetattr(slave, TCSANOW, &tio) < 0) return false;
  }
  const std::string &ahead = run.typed_ahead;
  // The master is non-blocking, so more text than the terminal has room for shows as a short write
  // and fails the run instead of hanging it.
  return write(master, ahead.data(), ahead.size()) ==
         static_cast<ssize_t>(ahead.size());
}

client_result harness_failure(const char *call) {
  client_result r;
  r.err = failure(call);
  return r;
}

// Control-S typed, and taken: a read on a descriptor of the terminal's
// own has the terminal take what was typed first, and a terminal whose
// output is stopped has no room for a write. Returns why not, empty when
// it was taken.
std::string stop_output(int master) {
  char name[64], c;
  if (write(master, "\x13", 1) != 1) return failure("write");
  if (ptsname_r(master, name, sizeof(name)) != 0) return failure("ptsname_r");
  // O_NOCTTY keeps a harness without a controlling terminal from acquiring this one.
  unique_fd tty(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (tty.get() < 0) return failure("open");
  // Control-S is consumed by the terminal and is not data, so EAGAIN is the expected answer here.
  if (read(tty.get(), &c, 1) < 0 && errno != EAGAIN) return failure("read");
  pollfd room = {tty.get(), POLLOUT, 0};
  // With no waiting, 0 means no room for output, which is the proof wanted. A ready descriptor or
  // an error counts as not stopped.
  if (poll(&room, 1, 0) != 0)
    return "harness: Control-S did not stop the terminal's output\n";
  return "";
}

// Everything the terminal has displayed so far: a read has the terminal
// hand over what was written before it, so none of it is still on its way.
void drain_terminal(int master, std::string *into) {
  char buf[4096];
  // Relies on the master being non-blocking: the loop ends when a read finds nothing, and would
  // hang on a blocking descriptor.
  for (ssize_t n; (n = read(master, buf, sizeof(buf))) > 0;)
    into->append(buf, static_cast<size_t>(n));
}

}  // namespace

// A variable that is set but empty counts as well, though command() then adds no words. The answer
// chooses the longer time limits.
bool under_wrapper() { return getenv("TRELLMOX_TEST_WRAPPER") != nullptr; }

client_run alice_at(int port) {
  client_run run;
  run.args = {kUser + "@127.0.0.1:" + std::to_string(port)};
  return run;
}

std::string client_binary() {
  const char *chosen = getenv("TRELLMOX_TEST_BINARY");
  // An empty variable is treated like an unset one, and the built-in path is used.
  return chosen != nullptr && *chosen != '\0' ? chosen : TRELLMOX_BIN;
}

namespace {

// The leader's reports: the job's pid, and its stops.
void read_leader(int fd, std::string *pending, pid_t *job, int slave,
                 client_result *r) {
  if (!drain(fd, pending)) return;
  // Handles whole lines and leaves an unfinished one in *pending: "j12" followed by "34\ns\n"
  // yields job 1234 and one stop, not job 12.
  for (size_t end; (end = pending->find('\n')) != std::string::npos;) {
    std::string line = pending->substr(0, end);
    pending->erase(0, end + 1);
    if (line[0] == 'j') *job = std::atoi(line.c_str() + 1);
    if (line[0] != 's') continue;
    r->stops++;
    // A single stop with echo off makes this false for good, however the later ones look.
    r->echo_while_stopped = r->echo_while_stopped && echo_is_on(slave);
  }
}

}  // namespace

client_result run_client(const client_run &run) {
  // These vectors own the text that the pointer arrays lead to. All of it is built before the
  // fork, as allocating memory is not async-signal-safe in the child.
  std::vector<std::string> argv = command(run), env = client_env(run);
  std::vector<char *> c_argv = c_strings(argv), c_env = c_strings(env);
  unique_fd master, slave, out_r, out_w, err_r, err_w;
  unique_fd report_r, report_w, command_r, command_w;
  int out[2], err[2], report[2], order[2];
  if (!open_stdin(run, &master, &slave)) return harness_failure("openpty");
  if (pipe2(out, O_CLOEXEC) < 0) return harness_failure("pipe");
  out_r.reset(out[0]);
  out_w.reset(out[1]);
  if (pipe2(err, O_CLOEXEC) < 0) return harness_failure("pipe");
  err_r.reset(err[0]);
  err_w.reset(err[1]);
  if (has_leader(run)) {
    // Reports run from the leader to the harness, orders the other way.
    if (pipe2(report, O_CLOEXEC) < 0 || pipe2(order, O_CLOEXEC) < 0)
      return harness_failure("pipe");
    report_r.reset(report[0]);
    report_w.reset(report[1]);
    command_r.reset(order[0]);
    command_w.reset(order[1]);
  }
  if (run.stdout_broken) out_r.reset();  // before the fork: nobody can read
  if (!set_up_terminal(run, master.get(), slave.get()))
    return harness_failure("tcsetattr");
  termios before{};
  // Taken after set_up_terminal, so the modes the run asked for are the ones the client is
  // expected to put back.
  const bool tty_before = master.get() >= 0 && tcgetattr(slave.get(), &before) == 0;
  if (master.get() >= 0 && !tty_before) return harness_failure("tcgetattr");
  if (run.output_stopped) {
    client_result stopped;
    stopped.err = stop_output(master.get());
    if (!stopped.err.empty()) return stopped;
  }

  child client;
  pid_t pid = fork();
  if (pid < 0) return harness_failure("fork");
  if (pid == 0)
    exec_client(run, c_argv.data(), c_env.data(), slave.get(), out_w.get(),
                err_w.get(), report_w.get(), command_r.get());
  client.set(pid);
  // As long as the harness held these write ends itself, its reads would never see the end of the
  // output. The slave stays open, because the echo checks and the final look at the terminal go
  // through it.
  out_w.reset();
  err_w.reset();
  report_w.reset();
  command_r.reset();

  client_result r;
  // At the limit everything is killed, and the loop below gets 5 more seconds to drain and reap:
  // killed at 15 seconds, given up at 20.
  const double limit = now() + (under_wrapper() ? 120 : 15);
  bool out_open = out_r.get() >= 0, err_open = true, reaped = false;
  int wstatus = 0;
  // Stays 0 until the leader has reported the pid, and the stepper does nothing in the meantime.
  pid_t job = has_leader(run) ? 0 : pid;
  std::string reports;
  stepper steps(run, command_w.get());
  // The end of the process is not enough, as its last output may still be in the pipes. Nor is the
  // end of both streams, since a client may close them and run on.
  while ((out_open || err_open || !reaped) && now() < limit + 5) {
    if (now() > limit && !r.timed_out) {
      // The job is a process of its own: killing the leader alone would not kill it directly.
      if (job > 0 && job != pid) kill(job, SIGKILL);
      client.signal(SIGKILL);
      r.timed_out = true;
    }
    // poll skips entries with a negative descriptor and leaves their revents at 0, so closed
    // streams and absent pipes need no separate case.
    pollfd fds[4] = {{out_open ? out_r.get() : -1, POLLIN, 0},
                     {err_open ? err_r.get() : -1, POLLIN, 0},
                     {master.get(), POLLIN, 0},
                     {report_r.get(), POLLIN, 0}};
    // Changes of echo or process state wake no descriptor, so the wait is cut to 20 ms for the
    // steps and the reaping to get their turn.
    poll(fds, 4, 20);
    if (fds[0].revents) out_open = drain(out_r.get(), &r.out);
    if (fds[1].revents) err_open = drain(err_r.get(), &r.err);
    if (fds[2].revents & POLLIN) drain(master.get(), &r.tty);
    if (fds[3].revents)
      read_leader(report_r.get(), &reports, &job, slave.get(), &r);
    // Steps come before reaping. Without a leader, a client that has just ended is then still an
    // unreaped child, and its pid cannot have passed to another process when a step signals it.
    if (!reaped) steps.step_on(master.get(), r, slave.get(), job);
    if (!reaped) reaped = client.reaped(&wstatus);
  }
  r.steps_done = steps.next;
  r.step_failed = steps.failed;
  if (!r.step_failed.empty()) ADD_FAILURE() << r.step_failed;
  if (!reaped) {
    if (job > 0 && job != pid) kill(job, SIGKILL);
    client.kill_and_reap();
    r.timed_out = true;
    return r;
  }
  if (client.lost()) {
    r.err += failure("waitpid");
    return r;
  }
  // The order matters: the display is drained and the modes compared first, because read_unread
  // changes the modes and empties the input queue.
  if (master.get() >= 0) {
    drain_terminal(master.get(), &r.tty);
    termios after{};
    r.termios_kept = tcgetattr(slave.get(), &after) == 0 &&
                     same_termios(before, after);
    r.echo_after = echo_is_on(slave.get());
    r.stdin_flags = fcntl(slave.get(), F_GETFL);
    r.unread = read_unread(slave.get());
  }
  // With a leader this is the leader's status, which end_as has made the same as the job's.
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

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
  // With this copy closed, the end of the server shows as the end of the pipe.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return;
  }
  pid_ = pid;
  out_ = out[0];
  const double limit = now() + (under_wrapper() ? 60 : 5);
  // Waits for the whole first line, because a number cut short would be parsed as a wrong port:
  // "543" out of "54321". An early end of the server or the time limit ends the wait without a
  // port.
  while (reports_.find('\n') == std::string::npos && now() < limit &&
         !exited())
    read_reports(20);
  if (reports_.find('\n') != std::string::npos)
    port_ = std::atoi(reports_.c_str());
}

permit_server::~permit_server() {
  // After stop() the pid is already -1, so nothing is killed twice.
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
  // An error other than an interruption counts as ended too. Clearing pid_ keeps later kills away
  // from a number that may have been reused.
  if (got == pid_ || (got < 0 && errno != EINTR)) pid_ = -1;
  return pid_ <= 0;
}

// Reads the port line and the "+" and "-" of each connection.
void permit_server::read_reports(int wait_ms) {
  pollfd pfd = {out_, POLLIN, 0};
  if (out_ < 0 || poll(&pfd, 1, wait_ms) <= 0) return;
  char buf[256];
  ssize_t n = read(out_, buf, sizeof(buf));
  // At the end of the pipe, or on an error, the descriptor is given up, which makes later calls
  // return at once and ends the loops that test out_.
  if (n <= 0) {
    close(out_);
    out_ = -1;
    return;
  }
  reports_.append(buf, static_cast<size_t>(n));
  // Counted afresh over all the text so far, so it does not matter how the reports were split
  // between reads.
  begun_ = static_cast<int>(std::count(reports_.begin(), reports_.end(), '+'));
  ended_ = static_cast<int>(std::count(reports_.begin(), reports_.end(), '-'));
}

// A connection the client made before it ended may still wait to be
// accepted, so even a server that saw none gets a short grace; one that
// is serving gets the time to finish and write its log.
std::string permit_server::stop() {
  const double start = now();
  const double grace = start + (under_wrapper() ? 0.5 : 0.05);
  const double limit = start + (under_wrapper() ? 30 : 5);
  while (!exited() && now() < limit) {
    read_reports(10);
    // With no connection seen both counts are 0 and the loop leaves after the grace of 50 ms, or
    // 500 ms under a wrapper. With one begun and none ended it goes on until that one ends, or up
    // to the limit.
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
  // Read after the server has ended or been killed, so the log is no longer being written.
  return read_file(log_.path());
}

bool permit_server::holding() {
  // Takes in what has already arrived, without waiting. Since reports_ is never cut, the answer
  // stays true once the line has been seen.
  read_reports(0);
  return reports_.find("h\n") != std::string::npos;
}

void permit_server::release() {
  if (pid_ > 0) kill(pid_, SIGUSR1);
}

// Searches each writable mapping of a process through /proc/PID/mem; found[i] answers for
// needles[i]. Each mapping is searched by itself, so text running across the border of two is not
// found. The caller needs the kernel's leave to read that process.
memory_scan scan_writable_memory(pid_t pid,
                                 const std::vector<std::string> &needles) {
  // Larger than anything of the client's own: a sanitizer's reservations.
  const size_t kLargest = size_t{256} << 20;
  memory_scan scan;
  scan.found.assign(needles.size(), false);
  const std::string proc = "/proc/" + std::to_string(pid);
  unique_fd mem(open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (mem.get() < 0) {
    scan.why = proc + "/mem: " + strerror(errno);
    return scan;
  }
  std::istringstream maps(read_file(proc + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    // Four characters and the NUL, to match the %4s below; for "rw-p", index 1 is the 'w' looked
    // for.
    char perms[5] = "";
    if (sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 ||
        perms[1] != 'w')
      continue;
    if (end - start > kLargest) {
      scan.skipped++;
      continue;
    }
    std::string bytes(end - start, '\0');
    ssize_t n = pread(mem.get(), bytes.data(), bytes.size(),
                      static_cast<off_t>(start));
    if (n <= 0) continue;
    // A short read is cut to what came, so the zero filling is neither searched nor counted.
    bytes.resize(static_cast<size_t>(n));
    scan.bytes += bytes.size();
    for (size_t i = 0; i < needles.size(); i++)
      if (bytes.find(needles[i]) != std::string::npos) scan.found[i] = true;
  }
  // Lets a caller tell "not found" from "nothing could be looked at", where each found is false as
  // well.
  scan.readable = scan.bytes > 0;
  if (!scan.readable) scan.why = proc + "/mem: nothing could be read";
  return scan;
}

// Takes the first line that begins with the name, so the full name should be given: "Vm" would
// match "VmPeak". From "SigIgn:\t0006" the name "SigIgn" yields "0006". A missing line and an
// empty value both give "".
std::string proc_field(pid_t pid, const std::string &file,
                       const std::string &name) {
  std::istringstream lines(
      read_file("/proc/" + std::to_string(pid) + "/" + file));
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, name.size(), name) != 0) continue;
    std::string rest = line.substr(name.size());
    if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
    size_t first = rest.find_first_not_of(" \t");
    size_t last = rest.find_last_not_of(" \t");
    return first == std::string::npos ? "" : rest.substr(first, last - first + 1);
  }
  return "";
}

std::string public_copy_of_client(const temp_dir &dir) {
  // Mode 0755 on the directory and on the copy lets a client running under another user id reach
  // and execute it. An empty string reports failure.
  if (dir.path().empty() || chmod(dir.path().c_str(), 0755) != 0) return "";
  std::string copy = dir.path() + "/trellmox";
  if (!write_file(copy, read_file(client_binary())) ||
      chmod(copy.c_str(), 0755) != 0)
    return "";
  return copy;
}

closed_port::closed_port() { fd_ = loopback_socket(0, 0, &port_); }

closed_port::~closed_port() {
  if (fd_ >= 0) close(fd_);
}

void check_never_shown(const client_result &r, const std::string &password) {
  // An empty string is found at position 0 of any text, so the checks below would always fail for
  // it. The echo check is skipped along with them.
  if (password.empty()) return;
  EXPECT_EQ(r.out.find(password), std::string::npos) << "stdout";
  EXPECT_EQ(r.err.find(password), std::string::npos) << "stderr";
  EXPECT_EQ(r.tty.find(password), std::string::npos) << "terminal";
  EXPECT_TRUE(r.echo_after) << "terminal left without echo";
}

void play(const scenario &sc) {
  SCOPED_TRACE(sc.name);
  std::vector<std::string> server_args = {"-c", kChallenge};
  server_args.insert(server_args.end(), sc.server.begin(), sc.server.end());
  permit_server server(server_args);
  // A fatal assertion returns from play at once, so no client is started without a server.
  ASSERT_GT(server.port(), 0) << "the scripted server did not start";
  const std::string port = std::to_string(server.port());
  client_run run;
  // The port is known only once the server has reported it, so scenarios write {port} in arguments
  // and expected text, and it is filled in here.
  for (const auto &a : sc.client)
    run.args.push_back(replace_all(a, "{port}", port));
  run.typed = sc.typed;
  run.env = sc.env;
  client_result r = run_client(run);
  // Stopping comes before the comparisons, so that the log is complete and the connection count
  // final.
  std::string wire = server.stop();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, sc.status);
  EXPECT_EQ(r.out, replace_all(sc.out, "{port}", port));
  EXPECT_EQ(r.err, replace_all(sc.err, "{port}", port));
  EXPECT_EQ(wire, sc.wire);
  if (sc.wire.empty()) {
    EXPECT_EQ(server.connections(), 0) << "nothing may connect";
  }
  check_never_shown(r, sc.password);
}

void PrintTo(const scenario &sc, std::ostream *os) { *os << sc.name; }

std::string after_prompt(const std::string &text) { return kPromptLine + text; }

std::string granted_to(const std::string &address) {
  return after_prompt("OK access granted to " + address + "\n");
}

std::string auth(const auth_parts &parts) {
  std::string text = parts.user + ":";
  if (!parts.ip.empty()) text += parts.ip + ":";
  return text + parts.challenge + ":" + parts.password;
}

std::string user_line(const std::string &user, int version) {
  return "USER " + user + " " + std::to_string(version) + "\n";
}

std::string permit(const std::string &auth, int version) {
  return "PERMIT " + digest_hex(version, auth) + "\n";
}

// The address stands in the line as given and is not compared with the one inside auth, so a
// caller can make the two differ.
std::string ipermit(const std::string &ip, const std::string &auth,
                    int version) {
  return "IPERMIT " + ip + " " + digest_hex(version, auth) + "\n";
}

std::string logs_in(const std::string &user, const std::string &auth,
                    int version) {
  return user_line(user, version) + permit(auth, version);
}

std::string logs_in_for(const std::string &user, const std::string &ip,
                        const std::string &auth, int version) {
  return user_line(user, version) + ipermit(ip, auth, version);
}

std::string tried(const std::string &host, const std::string &port) {
  return "No connection to the permit server '" + host + "' at port " +
         port + "\n";
}

// GoogleTest wants names of letters, digits and underscores. Each run of other characters becomes
// one underscore, with none at either end: "no port, -p 7!" gives "no_port_p_7". Texts that differ
// just in punctuation end up with the same name.
std::string test_name(const char *readable) {
  std::string name;
  for (const char *c = readable; *c; c++) {
    // The cast is needed because isalnum is undefined for the negative values a plain char can
    // have.
    if (std::isalnum(static_cast<unsigned char>(*c)))
      name += *c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

namespace {

// A new network namespace starts with its loopback interface down. The flags are read first, so
// that setting IFF_UP keeps the others.
bool loopback_up() {
  unique_fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, "lo", 3);
  if (fd.get() < 0 || ioctl(fd.get(), SIOCGIFFLAGS, &ifr) < 0) return false;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  return ioctl(fd.get(), SIOCSIFFLAGS, &ifr) == 0;
}

// Goes on after short writes and interruptions and gives up silently on any other error, leaving
// the reader with a shorter text.
void write_all(int fd, const std::string &bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

// Exit status by which the isolated child says that the system refused the set-up; run_isolated
// turns it into unavailable, with the text from the pipe as the reason.
const int kUnavailable = 77;

// CLONE_NEWUSER and CLONE_NEWNS together give "CLONE_NEWUSER|CLONE_NEWNS".
std::string namespaces(int clone_flags) {
  std::string names;
  for (auto [flag, name] : {std::pair{CLONE_NEWUSER, "CLONE_NEWUSER"},
                            {CLONE_NEWNS, "CLONE_NEWNS"},
                            {CLONE_NEWNET, "CLONE_NEWNET"}})
    if (clone_flags & flag)
      names += (names.empty() ? "" : "|") + std::string(name);
  return names;
}

// What was refused, and where the kernel refuses it, for a skip's reason.
[[noreturn]] void unavailable(int out, const std::string &call,
                              const char *where) {
  write_all(out, call + ": " + strerror(errno) + where);
  _exit(kUnavailable);
}

[[noreturn]] void run_apart(int clone_flags,
                            const std::function<std::string()> &body,
                            int out) {
  if (unshare(clone_flags) < 0)
    unavailable(out, "unshare(" + namespaces(clone_flags) + ")",
                errno == EPERM && (clone_flags & CLONE_NEWUSER)
                    ? " (a normal user cannot make a user namespace in a "
                      "chroot, nor where user namespaces are turned off)"
                    : "");
  // Where mounts are shared, as is common for "/", one made in here would spread to the rest of
  // the system; making them private comes before body() can mount anything.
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
  // _exit skips the exit handlers and static destructors inherited from the test program, which
  // are the parent's to run.
  _exit(0);
}

}  // namespace

replaced_run run_with_file_over(const std::string &path,
                                const std::function<std::string()> &content,
                                const client_run &run, bool read_only) {
  static const std::string kCannot = "cannot replace the file: ";
  replaced_run out;
  temp_file file("trellmox-replaced");
  if (file.path().empty()) {
    out.failure = failure("mkstemp");
    return out;
  }
  // Mounting takes privilege: root has it, and a normal user gains it inside a new user namespace.
  const int flags = CLONE_NEWNS | (geteuid() == 0 ? 0 : CLONE_NEWUSER);
  isolated got = run_isolated(flags, [&] {
    if (!write_file(file.path(), content()))
      return kCannot + "write: " + strerror(errno);
    // Binding and write protection take two calls, since the kernel ignores MS_RDONLY on the first
    // bind and applies it on a remount.
    if (mount(file.path().c_str(), path.c_str(), nullptr, MS_BIND,
              nullptr) != 0 ||
        (read_only && mount(nullptr, path.c_str(), nullptr,
                            MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
      return kCannot + "mount(): " + strerror(errno);
    // The client runs in the isolated child, whose memory the test does not share, so the result
    // travels as text. Packed text begins with a digit, so it cannot be mistaken for a kCannot
    // message.
    return pack(run_client(run));
  });
  if (got.unavailable)
    out.skipped = "no private mount namespace here: " + got.why;
  else if (!got.ok)
    out.failure = got.why;
  else if (got.result.rfind(kCannot, 0) == 0)
    out.skipped = "no private " + path + " here: " +
                  got.result.substr(kCannot.size());
  else
    out.result = unpack(got.result);
  // Said in the isolated run, where no test hears it.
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
  // Text still in stdio buffers would be copied into the child by the fork and could come out
  // twice.
  fflush(nullptr);
  child apart;
  pid_t pid = fork();
  if (pid < 0) {
    result.why = failure("fork");
    return result;
  }
  if (pid == 0) run_apart(clone_flags, body, out.get());
  apart.set(pid);
  out.reset();
  const double limit = now() + (under_wrapper() ? 300 : 60);
  std::string got;
  // The pipe is read before the child is waited for: a result larger than the pipe holds would
  // otherwise block the child, and it would never end.
  for (bool open = true; open && now() < limit;) {
    pollfd pfd = {in.get(), POLLIN, 0};
    if (poll(&pfd, 1, 100) > 0) open = drain(in.get(), &got);
  }
  int wstatus = 0;
  for (double end = now() + 5; !apart.reaped(&wstatus) && now() < end;)
    usleep(10000);
  // Returning is enough, as the destructor of apart kills and reaps the child.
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
    result.why = "the isolated run ended with wait status " +
                 std::to_string(wstatus);
  }
  return result;
}

namespace {

// Every field of a client_result, in order, named once for pack and
// unpack alike: the binding names each member, so a member added to the
// struct and not here fails to compile.
#define CLIENT_RESULT_FIELDS                                             \
  out, err, tty, unread, status, signal, echo_after, termios_kept,       \
      stdin_flags, timed_out, steps_done, stops, echo_while_stopped,     \
      step_failed

// The fold over the comma operator visits the fields from left to right, so pack writes them in
// the order in which unpack reads them.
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

// A field as its length, a colon and its text.
void put(std::string *packed, const std::string &text) {
  *packed += std::to_string(text.size()) + ":" + text;
}

// For numbers and flags: 42 is packed as "2:42", true as "1:1".
template <class Number>
void put(std::string *packed, Number n) {
  put(packed, std::to_string(n));
}

// Reads one field at *at and moves past it. From "2:ab1:7" the first call takes "ab" and sets *at
// to 4, the second takes "7" and sets it to 7, the end. On failure neither *at nor *text changes.
bool take(const std::string &packed, size_t *at, std::string *text) {
  size_t colon = packed.find(':', *at);
  if (colon == std::string::npos || colon == *at) return false;
  const std::string digits = packed.substr(*at, colon - *at);
  // Nine digits at most always fit an unsigned long, so stoul below cannot throw.
  if (digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const size_t size = std::stoul(digits);
  // Compared with what is left after the colon, so no sum can overflow and a length beyond the end
  // is refused.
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
  // The whole text has to be the number: "12x" leaves an 'x' behind and is refused.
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
  each_field(r, [&](auto &field) {
    // After the first failure the && keeps the remaining fields from being read at a wrong place.
    whole = whole && take(packed, &at, &field);
  });
  // Left-over text counts as damage too. A fresh result then carries the error, so no half-filled
  // one gets out.
  if (whole && at == packed.size()) return r;
  client_result broken;
  broken.err = "harness: cannot unpack '" + packed + "'\n";
  return broken;
}
