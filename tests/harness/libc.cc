/*
 * Asks a separate probe program about the C library: its error texts, its first real-time signal
 * and what its option parser prints. The answers on errors and signals come from one run, made on
 * first use and kept for the life of the process, while each parser question starts a run of its
 * own. A probe that fails yields a harness message in place of the text asked for.
 */
#include "libc.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "child_process.h"

namespace {

// An empty variable counts as unset, and callers then fall back to the built-in paths.
std::string chosen_dir() {
  const char *dir = getenv("TRELLMOX_TEST_SHIMS");
  return dir != nullptr && *dir != '\0' ? dir : "";
}

// run_probe() runs the probe with args and gives what it writes to
// standard output and error, or false when it cannot run or fails. It may
// run before main, while the tables of cases are made, so it needs
// nothing of GoogleTest's.
bool run_probe(const std::vector<std::string> &args, std::string *out,
               std::string *err) {
  std::vector<std::string> argv = {libc_probe()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> c_argv = c_strings(argv);
  int o[2], e[2];
  if (pipe2(o, O_CLOEXEC) < 0) return false;
  unique_fd out_r(o[0]), out_w(o[1]);
  if (pipe2(e, O_CLOEXEC) < 0) return false;
  unique_fd err_r(e[0]), err_w(e[1]);
  child probe;
  probe.set(fork());
  if (probe.pid() < 0) return false;
  if (probe.pid() == 0) {
    // The copies made by dup2() do not carry O_CLOEXEC, so they survive the exec while the
    // original pipe ends close.
    dup2(out_w.get(), 1);
    dup2(err_w.get(), 2);
    execv(c_argv[0], c_argv.data());
    _exit(127);
  }
  out_w.reset();
  err_w.reset();
  while (drain(out_r.get(), out)) {
  }
  while (drain(err_r.get(), err)) {
  }
  int status = 0;
  pid_t pid = probe.pid();
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The pid is reaped and the kernel may reuse it, so probe must stop holding it.
  probe.set(-1);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct numbers {
  bool known = false;
  int sigrtmin = 0;
  std::map<int, std::string> texts;
};

const numbers &probed() {
  static const numbers n = [] {
    numbers got;
    std::string out, err;
    if (!run_probe({}, &out, &err)) return got;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
      int value = 0;
      lines >> value;
      std::string rest;
      std::getline(lines, rest);
      if (word == "sigrtmin") got.sigrtmin = value;
      // The rest of the line still has its separating space, which substr(1) drops: "errno 2 No
      // such file" stores "No such file" under 2.
      if (word == "errno" && !rest.empty()) got.texts[value] = rest.substr(1);
    }
    // Both kinds of answer must have arrived, so partial output does not pass for a working probe.
    got.known = got.sigrtmin > 0 && !got.texts.empty();
    return got;
  }();
  return n;
}

std::string cannot_probe() {
  return "harness: the C library probe " + libc_probe() + " cannot run";
}

}  // namespace

std::string libc_probe() {
  const std::string dir = chosen_dir();
  return dir.empty() ? LIBC_PROBE_BIN : dir + "/libc_probe";
}

std::string shim_library(const std::string &name) {
  const std::string dir = chosen_dir();
  return (dir.empty() ? SHIM_DIR : dir) + "/lib" + name + ".so";
}

std::string libc_strerror(int errnum) {
  const numbers &n = probed();
  auto text = n.texts.find(errnum);
  if (!n.known || text == n.texts.end()) return cannot_probe();
  return text->second;
}

// Gives 0, which is no signal's number, when the probe failed.
int libc_sigrtmin() { return probed().sigrtmin; }

// The parser's messages come from standard error, and they count only if the probe exits with 0.
std::string libc_parser_says(const std::vector<std::string> &argv) {
  std::vector<std::string> args = {"getopt"};
  args.insert(args.end(), argv.begin(), argv.end());
  std::string out, err;
  return run_probe(args, &out, &err) ? err : cannot_probe();
}
