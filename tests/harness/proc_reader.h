// These functions read what /proc tells of a live process: the fields of
// its status and limits, the state the stepper waits on, and what its
// writable mappings hold.
#ifndef TRELLMOX_TESTS_PROC_H
#define TRELLMOX_TESTS_PROC_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// The stepper needs these fields of /proc/PID/status.
struct proc_state {
  char state = '?';
  bool pending = true;  // A signal is pending.
  long woke = -1;       // It went to sleep of its own accord this often.
};
proc_state state_of(pid_t pid);

// This sums the processor time, user and system, in clock ticks, that the
// members of process group pgid have used so far, as /proc/PID/stat says.
// It returns -1 when none can be read.
long group_cpu_ticks(pid_t pgid);

// This gives the member of pid's process group started as path (its
// argv[0]), which may be pid itself, or 0 when none was. It reads only what
// /proc shows of any process, because a process that is not dumpable, as
// the client is at its prompt, hides the rest even from its own user.
pid_t member_started_as(pid_t pid, const std::string &path);

// scan_writable_memory() looks for each needle in the writable mappings of
// a live process, and found[i] tells whether needles[i] is in one of them.
// Mappings too large to read whole, such as a sanitizer's shadow, are
// counted in skipped instead.
struct memory_scan {
  bool readable = false;  // /proc/PID/mem was read; if not, why says why.
  std::string why;
  size_t bytes = 0, skipped = 0;
  std::vector<bool> found;
};
memory_scan scan_writable_memory(pid_t pid,
                                 const std::vector<std::string> &needles);
// proc_field() reads a field of /proc/PID/status, such as "State", or a
// line of /proc/PID/limits, such as "Max core file size". It gives the
// text after the name, with the blanks trimmed.
std::string proc_field(pid_t pid, const std::string &file,
                       const std::string &name);

#endif
