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
#include <sys/socket.h>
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

const char kPrompt[] = "Your password: ";

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string failure(const char *call) {
  return std::string("harness: ") + call + "(): " + strerror(errno) + "\n";
}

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
  for (const auto &e : run.env) set_var(&env, e);
  return env;
}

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

// The session leader of a job-control run: puts the client in a process
// group of its own in the foreground, waits for it to end and ends the
// same way. Async-signal-safe calls only.
void lead_job(const client_run &run) {
  if (!run.job_control) return;
  pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    if (setpgid(0, 0) < 0) _exit(126);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    if (tcsetpgrp(0, getpid()) < 0) _exit(126);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return;
  }
  setpgid(job, job);
  int wstatus = 0;
  while (waitpid(job, &wstatus, 0) < 0)
    if (errno != EINTR) _exit(126);
  if (WIFSIGNALED(wstatus)) {
    signal(WTERMSIG(wstatus), SIG_DFL);
    raise(WTERMSIG(wstatus));
  }
  _exit(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 126);
}

// In the child: nothing but async-signal-safe calls until exec.
[[noreturn]] void exec_client(const client_run &run, char *const *argv,
                              char *const *env, int in, int out, int err) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
  if (setsid() < 0 || (run.tty && ioctl(in, TIOCSCTTY, 0) < 0)) _exit(126);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  if (!run.stdout_file.empty()) {
    int file = open(run.stdout_file.c_str(), O_WRONLY);
    if (file < 0 || dup2(file, 1) < 0) _exit(126);
  }
  for (int fd = 3; fd < 1024; fd++) close(fd);
  for (int fd : run.closed_fds)
    if (fd >= 0 && fd <= 2) close(fd);
  lead_job(run);
  const rlimit open_max = {static_cast<rlim_t>(run.open_max),
                           static_cast<rlim_t>(run.open_max)};
  if (run.open_max > 0 && setrlimit(RLIMIT_NOFILE, &open_max) < 0) _exit(126);
  if (run.uid != 0 && (setgid(run.uid) < 0 || setuid(run.uid) < 0)) _exit(126);
  execvpe(argv[0], argv, env);
  _exit(127);
}

// False once the stream has ended.
bool drain(int fd, std::string *into) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof(buf));
  if (n > 0) into->append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

bool echo_is_on(int tty) {
  termios tio;
  return tcgetattr(tty, &tio) == 0 && (tio.c_lflag & ECHO);
}

// The prompt is on standard output; where that cannot be seen, the
// terminal's echo going off says the client is at it.
bool at_prompt(const client_run &run, const client_result &r, int slave) {
  if (r.out.find(kPrompt) != std::string::npos) return true;
  if (!run.tty || (!run.stdout_broken && run.stdout_file.empty() &&
                   !closes(run, 1)))
    return false;
  return !echo_is_on(slave);
}

// What is still in the terminal's input queue, complete line or not.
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

// A job-control client found stopped is noted and resumed.
void resume_if_stopped(int master, int slave, pid_t leader, client_result *r) {
  pid_t job = tcgetpgrp(master);
  if (job <= 0 || job == leader) return;
  std::string stat = read_file("/proc/" + std::to_string(job) + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || stat.compare(paren, 3, ") T") != 0)
    return;
  r->stops++;
  r->echo_while_stopped = r->echo_while_stopped && echo_is_on(slave);
  kill(job, SIGCONT);
}

// Keys and the signal, each at its time, once the prompt has shown.
struct typist {
  const client_run &run;
  bool prompted = false;
  size_t next_key = 0;
  double key_time = 0;

  void step(int master, const client_result &r, int slave, child &client) {
    if (!prompted && master >= 0 && at_prompt(run, r, slave)) {
      prompted = true;
      type(master, run.typed);
      if (run.signal_at_prompt > 0) client.signal(run.signal_at_prompt);
      key_time = now() + 0.3;
    }
    if (prompted && next_key < run.later.size() && now() > key_time) {
      if (!type(master, run.later[next_key++])) next_key = run.later.size();
      key_time = now() + 0.3;
    }
  }
  static bool type(int master, const std::string &keys) {
    return keys.empty() || write(master, keys.data(), keys.size()) ==
                               static_cast<ssize_t>(keys.size());
  }
};

bool open_stdin(const client_run &run, unique_fd *master, unique_fd *slave) {
  if (!run.tty) {
    slave->reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return slave->get() >= 0;
  }
  int m, s;
  if (openpty(&m, &s, nullptr, nullptr, nullptr) < 0) return false;
  master->reset(m);
  slave->reset(s);
  // The slave shares its file flags with the client's standard input:
  // only the master is non-blocking.
  return fcntl(m, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(s, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(m, F_SETFL, O_NONBLOCK) == 0;
}

client_result harness_failure(const char *call) {
  client_result r;
  r.err = failure(call);
  return r;
}

}  // namespace

bool under_wrapper() { return getenv("TRELLMOX_TEST_WRAPPER") != nullptr; }

client_run alice_at(int port) {
  client_run run;
  run.args = {"alice@127.0.0.1:" + std::to_string(port)};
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
  int out[2], err[2];
  if (!open_stdin(run, &master, &slave)) return harness_failure("openpty");
  if (pipe2(out, O_CLOEXEC) < 0) return harness_failure("pipe");
  out_r.reset(out[0]);
  out_w.reset(out[1]);
  if (pipe2(err, O_CLOEXEC) < 0) return harness_failure("pipe");
  err_r.reset(err[0]);
  err_w.reset(err[1]);
  if (run.stdout_broken) out_r.reset();  // before the fork: nobody can read

  child client;
  pid_t pid = fork();
  if (pid < 0) return harness_failure("fork");
  if (pid == 0)
    exec_client(run, c_argv.data(), c_env.data(), slave.get(), out_w.get(),
                err_w.get());
  client.set(pid);
  out_w.reset();
  err_w.reset();

  client_result r;
  const double limit = now() + (under_wrapper() ? 120 : 15);
  bool out_open = out_r.get() >= 0, err_open = true, reaped = false;
  int wstatus = 0;
  typist keys{run};
  while ((out_open || err_open || !reaped) && now() < limit + 5) {
    if (now() > limit && !r.timed_out) {
      client.signal(SIGKILL);
      r.timed_out = true;
    }
    pollfd fds[3] = {{out_open ? out_r.get() : -1, POLLIN, 0},
                     {err_open ? err_r.get() : -1, POLLIN, 0},
                     {master.get(), POLLIN, 0}};
    poll(fds, 3, 20);
    if (fds[0].revents) out_open = drain(out_r.get(), &r.out);
    if (fds[1].revents) err_open = drain(err_r.get(), &r.err);
    if (fds[2].revents & POLLIN) drain(master.get(), &r.tty);
    if (!reaped) keys.step(master.get(), r, slave.get(), client);
    if (!reaped && run.job_control)
      resume_if_stopped(master.get(), slave.get(), client.pid(), &r);
    if (!reaped) reaped = client.reaped(&wstatus);
  }
  if (!reaped) {
    client.kill_and_reap();
    r.timed_out = true;
    return r;
  }
  if (client.lost()) {
    r.err += failure("waitpid");
    return r;
  }
  if (master.get() >= 0) {
    usleep(10000);
    drain(master.get(), &r.tty);
    r.echo_after = echo_is_on(slave.get());
    r.unread = read_unread(slave.get());
  }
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
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return;
  }
  pid_ = pid;
  out_ = out[0];
  const double limit = now() + (under_wrapper() ? 60 : 5);
  while (reports_.find('\n') == std::string::npos && now() < limit &&
         !exited())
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

// Reads the port line and the "+" and "-" of each connection.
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
// accepted, so even a server that saw none gets a short grace; one that
// is serving gets the time to finish and write its log.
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

closed_port::closed_port() { fd_ = loopback_socket(0, 0, &port_); }

closed_port::~closed_port() {
  if (fd_ >= 0) close(fd_);
}

void check_never_shown(const client_result &r, const std::string &password) {
  if (password.empty()) return;
  EXPECT_EQ(r.out.find(password), std::string::npos) << "stdout";
  EXPECT_EQ(r.err.find(password), std::string::npos) << "stderr";
  EXPECT_EQ(r.tty.find(password), std::string::npos) << "terminal";
  EXPECT_TRUE(r.echo_after) << "terminal left without echo";
}

void play(const scenario &sc) {
  SCOPED_TRACE(sc.name);
  std::vector<std::string> server_args = {"-c", "c0ffee"};
  server_args.insert(server_args.end(), sc.server.begin(), sc.server.end());
  permit_server server(server_args);
  ASSERT_GT(server.port(), 0) << "the scripted server did not start";
  const std::string port = std::to_string(server.port());
  client_run run;
  for (const auto &a : sc.client)
    run.args.push_back(replace_all(a, "{port}", port));
  run.typed = sc.typed;
  run.env = sc.env;
  client_result r = run_client(run);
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

std::string user_line(const std::string &user, int version) {
  return "USER " + user + " " + std::to_string(version) + "\n";
}

std::string permit(const std::string &auth, int version) {
  return "PERMIT " + digest_hex(version, auth) + "\n";
}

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

std::string test_name(const char *readable) {
  std::string name;
  for (const char *c = readable; *c; c++) {
    if (std::isalnum(static_cast<unsigned char>(*c)))
      name += *c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

namespace {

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

const int kUnavailable = 77;

[[noreturn]] void run_apart(int clone_flags,
                            const std::function<std::string()> &body,
                            int out) {
  if (unshare(clone_flags) < 0) {
    write_all(out, std::string("unshare(): ") + strerror(errno));
    _exit(kUnavailable);
  }
  if ((clone_flags & CLONE_NEWNS) &&
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
    write_all(out, std::string("mount(MS_PRIVATE): ") + strerror(errno));
    _exit(kUnavailable);
  }
  if ((clone_flags & CLONE_NEWNET) && !loopback_up()) {
    write_all(out, std::string("loopback up: ") + strerror(errno));
    _exit(kUnavailable);
  }
  write_all(out, body());
  _exit(0);
}

}  // namespace

isolated run_isolated(int clone_flags,
                      const std::function<std::string()> &body) {
  isolated result;
  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) {
    result.why = failure("pipe");
    return result;
  }
  unique_fd in(p[0]), out(p[1]);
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
    result.why = "the isolated run ended with wait status " +
                 std::to_string(wstatus);
  }
  return result;
}

std::string pack(const client_result &r) {
  std::ostringstream s;
  s << r.status << ' ' << r.signal << ' ' << r.echo_after << ' '
    << r.timed_out << ' ' << r.out.size() << ' ' << r.err.size() << ' '
    << r.tty.size() << ' ' << r.unread.size() << '\n'
    << r.out << r.err << r.tty << r.unread;
  return s.str();
}

client_result unpack(const std::string &packed) {
  client_result r;
  std::istringstream s(packed);
  size_t sizes[4] = {};
  s >> r.status >> r.signal >> r.echo_after >> r.timed_out >> sizes[0] >>
      sizes[1] >> sizes[2] >> sizes[3];
  size_t at = packed.find('\n');
  if (!s || at == std::string::npos) {
    r.status = -1;
    r.err = "harness: cannot unpack '" + packed + "'\n";
    return r;
  }
  at++;
  std::string *fields[4] = {&r.out, &r.err, &r.tty, &r.unread};
  for (int i = 0; i < 4; i++) {
    *fields[i] = packed.substr(std::min(at, packed.size()), sizes[i]);
    at += sizes[i];
  }
  return r;
}
