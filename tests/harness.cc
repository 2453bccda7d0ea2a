#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <md5.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sha1.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace {

const char kPrompt[] = "Your password: ";

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::string> split_words(const char *text) {
  std::vector<std::string> words;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The command line, behind TRELLMOX_TEST_WRAPPER (valgrind, say) if set.
std::vector<std::string> command(const client_run &run) {
  std::vector<std::string> argv = split_words(getenv("TRELLMOX_TEST_WRAPPER"));
  argv.push_back(run.binary.empty() ? TRELLMOX_BIN : run.binary);
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  return argv;
}

std::vector<char *> c_strings(std::vector<std::string> &strings) {
  std::vector<char *> out;
  for (auto &s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void exec_client(const client_run &run, int in, int out,
                              int err) {
  setsid();
  if (run.tty) ioctl(in, TIOCSCTTY, 0);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd = 3; fd < 256; fd++) close(fd);
  if (run.uid != 0 && (setgid(run.uid) < 0 || setuid(run.uid) < 0)) _exit(126);
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) env.push_back(*e);
#ifdef LSAN_SUPPRESSIONS
  env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions="
                LSAN_SUPPRESSIONS);
#endif
  env.insert(env.end(), run.env.begin(), run.env.end());
  std::vector<std::string> argv = command(run);
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  execvpe(c_argv[0], c_argv.data(), c_env.data());
  _exit(127);
}

bool drain(int fd, std::string *into) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof(buf));
  if (n > 0) into->append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && errno == EAGAIN);
}

}  // namespace

client_result run_client(const client_run &run) {
  client_result r;
  int master = -1, slave = -1, out[2], err[2];
  if (run.tty) {
    openpty(&master, &slave, nullptr, nullptr, nullptr);
  } else {
    slave = open("/dev/null", O_RDONLY);
  }
  if (pipe(out) < 0 || pipe(err) < 0) return r;
  pid_t pid = fork();
  if (pid == 0) exec_client(run, slave, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  if (master >= 0) fcntl(master, F_SETFL, O_NONBLOCK);

  const double limit = now() + (getenv("TRELLMOX_TEST_WRAPPER") ? 120 : 15);
  bool out_open = true, err_open = true, typed = false;
  size_t next_key = 0;
  double key_time = 0;
  int wstatus = 0;
  bool reaped = false;
  while (out_open || err_open || !reaped) {
    if (now() > limit) {
      kill(pid, SIGKILL);
      r.timed_out = true;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0},
                     {master, POLLIN, 0}};
    fds[0].fd = out_open ? out[0] : -1;
    fds[1].fd = err_open ? err[0] : -1;
    poll(fds, 3, 20);
    if (fds[0].revents) out_open = drain(out[0], &r.out);
    if (fds[1].revents) err_open = drain(err[0], &r.err);
    if (master >= 0 && fds[2].revents & POLLIN) drain(master, &r.tty);
    if (!typed && master >= 0 && !run.typed.empty() &&
        r.out.find(kPrompt) != std::string::npos) {
      typed = write(master, run.typed.data(), run.typed.size()) ==
              static_cast<ssize_t>(run.typed.size());
      key_time = now() + 0.3;
    }
    if (typed && next_key < run.later.size() && now() > key_time) {
      const std::string &key = run.later[next_key++];
      if (write(master, key.data(), key.size()) < 0) next_key = run.later.size();
      key_time = now() + 0.3;
    }
    if (!reaped && waitpid(pid, &wstatus, WNOHANG) == pid) reaped = true;
  }
  if (master >= 0) {
    usleep(10000);
    drain(master, &r.tty);
    termios tio;
    r.echo_after = tcgetattr(slave, &tio) == 0 && (tio.c_lflag & ECHO);
    close(master);
  }
  close(slave);
  close(out[0]);
  close(err[0]);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

permit_server start_server(const std::vector<std::string> &args) {
  permit_server server;
  char log[] = "/tmp/trellmox-wire-XXXXXX";
  int log_fd = mkstemp(log);
  if (log_fd >= 0) close(log_fd);
  server.log = log;
  std::vector<std::string> argv = {PERMIT_SERVER_BIN, "-o", server.log};
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  if (pipe(out) < 0) return server;
  server.pid = fork();
  if (server.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    auto c_argv = c_strings(argv);
    execv(c_argv[0], c_argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string first;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') first += c;
  close(out[0]);
  server.port = std::atoi(first.c_str());
  return server;
}

std::string stop_server(permit_server &server) {
  for (int i = 0; i < 50 && waitpid(server.pid, nullptr, WNOHANG) == 0; i++)
    usleep(10000);
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
  std::string wire = read_file(server.log);
  unlink(server.log.c_str());
  return wire;
}

int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sin);
  bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
  getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
  close(fd);
  return ntohs(sin.sin_port);
}

capture::capture(int fd) : fd_(fd) {
  fflush(nullptr);
  char path[] = "/tmp/trellmox-capture-XXXXXX";
  file_ = mkstemp(path);
  unlink(path);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

capture::~capture() {
  restore();
  close(file_);
}

std::string capture::text() {
  restore();
  std::string all;
  char buf[4096];
  lseek(file_, 0, SEEK_SET);
  for (ssize_t n; (n = read(file_, buf, sizeof(buf))) > 0;)
    all.append(buf, static_cast<size_t>(n));
  return all;
}

void capture::restore() {
  if (saved_ < 0) return;
  fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
}

std::string md5_hex(const std::string &text) {
  char hex[MD5_DIGEST_STRING_LENGTH];
  return MD5Data(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                 hex);
}

std::string sha1_hex(const std::string &text) {
  char hex[SHA1_DIGEST_STRING_LENGTH];
  return SHA1Data(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                  hex);
}

std::string replace_all(std::string text, const std::string &from,
                        const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
