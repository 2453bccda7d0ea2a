/*
 * Answers come from the text files under /proc and from a process's memory, both of which can
 * change or vanish between two reads. Nothing is kept between calls, so each answer is a snapshot.
 * Two functions walk the numeric entries of /proc to find the members of a process group, and the
 * others go straight to one pid. A process whose files yield nothing gives a default or empty
 * answer, and the scan also says why.
 */
#include "proc_reader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "child_process.h"
#include "in_process.h"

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
    // Both fields are hexadecimal masks, one for the thread and one for the whole process, so a
    // digit other than 0 in either means a signal waits: 0000000000000002 is SIGINT.
    if (name == "SigPnd" || name == "ShdPnd")
      pending = pending || value.find_first_not_of('0') != std::string::npos;
    if (name == "voluntary_ctxt_switches") p.woke = std::atol(value.c_str());
  }
  p.pending = pending;
  return p;
}

long group_cpu_ticks(pid_t pgid) {
  long ticks = -1;
  DIR *dir = opendir("/proc");
  if (dir == nullptr) return -1;
  while (dirent *e = readdir(dir)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
    // The name in parentheses may itself hold blanks and parentheses, so the fields are counted
    // from the last ')': "12 (a) b) S 1 12" still gives state S and group 12.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // These fields follow the name: state ppid pgrp session tty tpgid
    // flags minflt cminflt majflt cmajflt utime stime.
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid, pgrp, rest[8], utime, stime;
    fields >> state >> ppid >> pgrp;
    for (long &f : rest) fields >> f;
    if (!(fields >> utime >> stime) || pgrp != pgid) continue;
    // The first member found turns -1 into 0, which keeps a group that has used no time apart from
    // one that could not be read. Members with 3+1 and 0+2 ticks give 6.
    ticks = (ticks < 0 ? 0 : ticks) + utime + stime;
  }
  closedir(dir);
  return ticks;
}

namespace {

bool started_as(pid_t pid, const std::string &path) {
  std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  // The arguments in cmdline are separated by NUL bytes, so c_str() ends at the first and only
  // argv[0] is compared.
  return cmdline.c_str() == path;
}

}  // namespace

pid_t member_started_as(pid_t pid, const std::string &path) {
  pid_t pgid = getpgid(pid);
  if (pgid < 0) return 0;
  pid_t found = 0;
  DIR *dir = opendir("/proc");
  if (dir == nullptr) return 0;
  while (dirent *e = readdir(dir)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    pid_t member = static_cast<pid_t>(std::atol(e->d_name));
    // The group is checked first, so that cmdline is read for members only.
    if (getpgid(member) == pgid && started_as(member, path)) {
      found = member;
      break;
    }
  }
  closedir(dir);
  return found;
}

static_assert(sizeof(off_t) == 8, "the build reads files at 64-bit offsets");

memory_scan scan_writable_memory(pid_t pid,
                                 const std::vector<std::string> &needles) {
  // Only a sanitizer's reservations are larger than this; nothing of the
  // client's own is.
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
    // Addresses and offsets are 64-bit whatever this build's long: a
    // 32-bit off_t cannot reach a mapping above 2 GiB.
    uint64_t start = 0, end = 0;
    char perms[5] = "";
    if (sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s", &start, &end,
               perms) != 3 ||
        perms[1] != 'w')
      continue;
    if (end - start > kLargest) {
      scan.skipped++;
      continue;
    }
    std::string bytes(static_cast<size_t>(end - start), '\0');
    // An offset in /proc/PID/mem is an address in the process, so a mapping is read at its own
    // start. The read may come up short, and resize() then drops the unread tail, which is neither
    // counted nor searched.
    ssize_t n =
        pread(mem.get(), bytes.data(), bytes.size(), static_cast<off_t>(start));
    if (n <= 0) continue;
    bytes.resize(static_cast<size_t>(n));
    scan.bytes += bytes.size();
    for (size_t i = 0; i < needles.size(); i++)
      if (bytes.find(needles[i]) != std::string::npos) scan.found[i] = true;
  }
  scan.readable = scan.bytes > 0;
  if (!scan.readable) scan.why = proc + "/mem: nothing could be read";
  return scan;
}

std::string proc_field(pid_t pid, const std::string &file,
                       const std::string &name) {
  std::istringstream lines(
      read_file("/proc/" + std::to_string(pid) + "/" + file));
  for (std::string line; std::getline(lines, line);) {
    // The first line that begins with name wins. A status line has a colon after the name and a
    // limits line has none, so "State:" followed by a tab and "S (sleeping)" gives "S (sleeping)".
    if (line.compare(0, name.size(), name) != 0) continue;
    std::string rest = line.substr(name.size());
    if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
    size_t first = rest.find_first_not_of(" \t");
    size_t last = rest.find_last_not_of(" \t");
    return first == std::string::npos ? ""
                                      : rest.substr(first, last - first + 1);
  }
  return "";
}
