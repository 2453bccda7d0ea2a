#include "client_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "account.h"
#include "child_process.h"
#include "reaper.h"

extern char **environ;

namespace {

std::vector<std::string> split_words(const char *text) {
  std::vector<std::string> words;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The command line puts the client behind TRELLMOX_TEST_WRAPPER, such as
// valgrind, when it is set.
std::vector<std::string> command(const client_run &run) {
  std::vector<std::string> argv = split_words(getenv("TRELLMOX_TEST_WRAPPER"));
  argv.push_back(run.binary.empty() ? client_binary() : run.binary);
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  return argv;
}

void set_var(std::vector<std::string> *env, const std::string &assignment) {
  const std::string name = assignment.substr(0, assignment.find('=') + 1);
  env->erase(std::remove_if(env->begin(), env->end(),
                            [&](const std::string &e) {
                              return e.compare(0, name.size(), name) == 0;
                            }),
             env->end());
  env->push_back(assignment);
}

// The resolver is told to give up quickly, so that a lookup of a name that
// does not resolve ends within a second or two.
std::vector<std::string> client_env(const client_run &run) {
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) env.push_back(*e);
  set_var(&env, "RES_OPTIONS=timeout:1 attempts:1");
  for (const auto &e : run.env) set_var(&env, e);
  return env;
}

// This moves fd to a fixed place, where it stays open while every other
// descriptor is closed.
bool keep_fd(int fd, int at) {
  return fd < 0 || (dup2(fd, at) == at && fcntl(at, F_SETFD, FD_CLOEXEC) == 0);
}

// Every signal's disposition is set to the default, the C library's own
// signals too: signal() refuses those, and a caller may leave them ignored,
// as make does. A kernel sigaction that is all zero means SIG_DFL, with no
// flags and no mask.
void default_dispositions() {
  const unsigned long zero[8] = {};
  for (int sig = 1; sig < NSIG; sig++)
    syscall(SYS_rt_sigaction, sig, zero, nullptr, (NSIG - 1) / 8);
}

// This runs in the child, so it makes nothing but async-signal-safe calls
// until exec.
[[noreturn]] void exec_client(const client_run &run, char *const *argv,
                              char *const *env, int in, int out, int err,
                              int report, int command, int reaper) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  default_dispositions();
  if (setsid() < 0 || (controls_terminal(run) && ioctl(in, TIOCSCTTY, 0) < 0))
    _exit(126);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  if (!keep_fd(report, kReportFd) || !keep_fd(command, kCommandFd) ||
      !keep_fd(reaper, kReaperFd) || !listed_with_the_reaper())
    _exit(126);
  if (run.stdout_is_stdin && dup2(0, 1) < 0) _exit(126);
  if (run.stderr_is_stdin && dup2(0, 2) < 0) _exit(126);
  if (!run.stderr_file.empty()) {
    int file =
        open(run.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || dup2(file, 2) < 0) _exit(126);
  }
  if (run.stdin_read_only) {
    int again = open("/proc/self/fd/0", O_RDONLY | O_NOCTTY);
    if (again < 0 || dup2(again, 0) < 0) _exit(126);
  }
  if (!run.stdout_file.empty()) {
    int file = open(run.stdout_file.c_str(), O_WRONLY);
    if (file < 0 || dup2(file, 1) < 0) _exit(126);
  }
  for (int fd = 3; fd < kReportFd; fd++) close(fd);
  for (int fd : run.closed_fds)
    if (fd >= 0 && fd <= 2) close(fd);
  for (int sig : run.ignored_signals) signal(sig, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : run.blocked_signals) sigaddset(&blocked, sig);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  if (run.core_dumps_allowed) {
    rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) < 0) _exit(126);
    core.rlim_cur = core.rlim_max;
    if (setrlimit(RLIMIT_CORE, &core) < 0) _exit(126);
  }
  lead_job(run);
  const rlimit open_max = {static_cast<rlim_t>(run.open_max),
                           static_cast<rlim_t>(run.open_max)};
  if (run.open_max > 0 && setrlimit(RLIMIT_NOFILE, &open_max) < 0) _exit(126);
  if (run.uid != 0 && (setgid(run.uid) < 0 || setuid(run.uid) < 0)) _exit(126);
  execvpe(argv[0], argv, env);
  _exit(127);
}

// This reads what is still in the terminal's input queue, whether or not
// it makes a complete line.
std::string read_unread(int slave) {
  termios tio;
  if (tcgetattr(slave, &tio) < 0) return "";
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

bool same_termios(const termios &a, const termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_line == b.c_line &&
         std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

bool open_stdin(const client_run &run, unique_fd *master, unique_fd *slave) {
  if (!run.tty) {
    slave->reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return slave->get() >= 0;
  }
  int m, s;
  if (openpty(&m, &s, nullptr, nullptr, nullptr) < 0) return false;
  master->reset(m);
  slave->reset(s);
  // The slave shares its file flags with the client's standard input, so
  // only the master is non-blocking, unless the run asks otherwise.
  return fcntl(m, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(s, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(m, F_SETFL, O_NONBLOCK) == 0 &&
         (!run.stdin_nonblocking || fcntl(s, F_SETFL, O_NONBLOCK) == 0);
}

// The modes the run asks for, and what it has typed ahead, must both be in
// place before the client starts.
bool set_up_terminal(const client_run &run, int master, int slave) {
  if (master < 0) return true;
  if (run.tty_mode) {
    termios tio;
    if (tcgetattr(slave, &tio) < 0) return false;
    run.tty_mode(&tio);
    if (tcsetattr(slave, TCSANOW, &tio) < 0) return false;
  }
  const std::string &ahead = run.typed_ahead;
  return write(master, ahead.data(), ahead.size()) ==
         static_cast<ssize_t>(ahead.size());
}

client_result harness_failure(const char *call) {
  client_result r;
  r.err = failure(call);
  return r;
}

// This types Control-S and makes sure the terminal took it: a read on a
// descriptor of the terminal's own has the terminal take what was typed
// first, and a terminal whose output is stopped has no room for a write.
// It returns why the key was not taken, or "" when it was.
std::string stop_output(int master) {
  char name[64], c;
  if (write(master, "\x13", 1) != 1) return failure("write");
  if (ptsname_r(master, name, sizeof(name)) != 0) return failure("ptsname_r");
  unique_fd tty(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (tty.get() < 0) return failure("open");
  if (read(tty.get(), &c, 1) < 0 && errno != EAGAIN) return failure("read");
  pollfd room = {tty.get(), POLLOUT, 0};
  if (poll(&room, 1, 0) != 0)
    return "harness: Control-S did not stop the terminal's output\n";
  return "";
}

// This reads everything the terminal has displayed so far. A read has the
// terminal hand over what was written before it, so none of it is still on
// its way.
void drain_terminal(int master, std::string *into) {
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof(buf))) > 0;)
    into->append(buf, static_cast<size_t>(n));
}

}  // namespace

bool under_wrapper() { return getenv("TRELLMOX_TEST_WRAPPER") != nullptr; }

client_run alice_at(int port) {
  client_run run;
  run.args = {kUser + "@127.0.0.1:" + std::to_string(port)};
  return run;
}

std::string client_binary() {
  const char *chosen = getenv("TRELLMOX_TEST_BINARY");
  return chosen != nullptr && *chosen != '\0' ? chosen : TRELLMOX_BIN;
}

client_result run_client(const client_run &run) {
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
    if (pipe2(report, O_CLOEXEC) < 0 || pipe2(order, O_CLOEXEC) < 0)
      return harness_failure("pipe");
    report_r.reset(report[0]);
    report_w.reset(report[1]);
    command_r.reset(order[0]);
    command_w.reset(order[1]);
  }
  if (run.stdout_broken) out_r.reset();  // Nobody can read it after fork.
  if (!set_up_terminal(run, master.get(), slave.get()))
    return harness_failure("tcsetattr");
  termios before{};
  const bool tty_before =
      master.get() >= 0 && tcgetattr(slave.get(), &before) == 0;
  if (master.get() >= 0 && !tty_before) return harness_failure("tcgetattr");
  if (run.output_stopped) {
    client_result stopped;
    stopped.err = stop_output(master.get());
    if (!stopped.err.empty()) return stopped;
  }

  const int reaper = reaper_pipe();
  if (reaper < 0) return harness_failure("fork (of the reaper)");
  child client;
  pid_t pid = fork();
  if (pid < 0) return harness_failure("fork");
  if (pid == 0)
    exec_client(run, c_argv.data(), c_env.data(), slave.get(), out_w.get(),
                err_w.get(), report_w.get(), command_r.get(), reaper);
  client.set(pid);
  // The client leads a session, and so a process group, of its own.
  watched_groups groups;
  groups.add(pid);
  out_w.reset();
  err_w.reset();
  report_w.reset();
  command_r.reset();

  client_result r;
  const double limit = now() + (under_wrapper() ? 120 : 15);
  bool out_open = out_r.get() >= 0, err_open = true, reaped = false;
  int wstatus = 0;
  pid_t job = has_leader(run) ? 0 : pid;
  bool job_watched = false;
  std::string reports;
  stepper steps(run, command_w.get());
  while ((out_open || err_open || !reaped) && now() < limit + 5) {
    if (now() > limit && !r.timed_out) {
      if (job > 0 && job != pid) kill(job, SIGKILL);
      client.signal(SIGKILL);
      r.timed_out = true;
    }
    pollfd fds[4] = {{out_open ? out_r.get() : -1, POLLIN, 0},
                     {err_open ? err_r.get() : -1, POLLIN, 0},
                     {master.get(), POLLIN, 0},
                     {report_r.get(), POLLIN, 0}};
    poll(fds, 4, 20);
    if (fds[0].revents) out_open = drain(out_r.get(), &r.out);
    if (fds[1].revents) err_open = drain(err_r.get(), &r.err);
    if (fds[2].revents & POLLIN) drain(master.get(), &r.tty);
    if (fds[3].revents) {
      read_leader(report_r.get(), &reports, &job, slave.get(), &r);
      if (job > 0 && job != pid && !job_watched) {
        job_watched = true;
        groups.add(job);
      }
    }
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
  if (master.get() >= 0) {
    drain_terminal(master.get(), &r.tty);
    termios after{};
    r.termios_kept =
        tcgetattr(slave.get(), &after) == 0 && same_termios(before, after);
    r.echo_after = echo_is_on(slave.get());
    r.stdin_flags = fcntl(slave.get(), F_GETFL);
    r.unread = read_unread(slave.get());
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

std::string public_copy_of_client(const temp_dir &dir) {
  if (dir.path().empty() || chmod(dir.path().c_str(), 0755) != 0) return "";
  std::string copy = dir.path() + "/trellmox";
  if (!write_file(copy, read_file(client_binary())) ||
      chmod(copy.c_str(), 0755) != 0)
    return "";
  return copy;
}

void check_never_shown(const client_result &r, const std::string &password) {
  if (password.empty()) return;
  EXPECT_EQ(r.out.find(password), std::string::npos) << "stdout";
  EXPECT_EQ(r.err.find(password), std::string::npos) << "stderr";
  EXPECT_EQ(r.tty.find(password), std::string::npos) << "terminal";
  EXPECT_TRUE(r.echo_after) << "terminal left without echo";
}
