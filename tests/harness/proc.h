// What /proc tells of a live process: the fields of its status and
// limits, what the stepper reads of its state, and what its writable
// mappings hold.
#ifndef TRELLMOX_TESTS_PROC_H
#define TRELLMOX_TESTS_PROC_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// What /proc/PID/status says of a process that the stepper needs.
struct proc_state {
  char state = '?';
  bool pending = true;  // a signal is pending
  long woke = -1;       // times it went to sleep of its own accord
};
proc_state state_of(pid_t pid);

// The processor time, in clock ticks, that the members of process group
// pgid have used so far (user and system, from /proc/PID/stat); -1 when
// none can be read.
long group_cpu_ticks(pid_t pgid);

// What the writable mappings of a live process hold: found[i] tells
// whether needles[i] is in one of them. Mappings too large to read whole
// (a sanitizer's shadow) are counted in skipped.
struct memory_scan {
  bool readable = false;  // /proc/PID/mem could be read; else see why
  std::string why;
  size_t bytes = 0, skipped = 0;
  std::vector<bool> found;
};
memory_scan scan_writable_memory(pid_t pid,
                                 const std::vector<std::string> &needles);
// A field of /proc/PID/status ("State") or line of /proc/PID/limits
// ("Max core file size"): its text after the name, blanks trimmed.
std::string proc_field(pid_t pid, const std::string &file,
                       const std::string &name);

#endif
