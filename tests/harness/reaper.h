// Every client runs in process groups of its own: its session's, and its
// job's when a leader runs it. When the run ends, however it ends, those
// groups are ended with it. ctest ends only the test process when a
// test's time is up, which no destructor outlives, so a reaper of the
// test process's own ends every group still listed once the test process
// has gone, however it went. Each group lists itself, before anything
// else runs in it, so that no group escapes the reaper by starting
// before the test could list it.
#ifndef TRELLMOX_TESTS_REAPER_H
#define TRELLMOX_TESTS_REAPER_H

#include <sys/types.h>

// The child finds the reaper's pipe on this descriptor.
inline constexpr int kReaperFd = 1022;

// reaper_pipe() gives the write end of this process's reaper's pipe,
// starting the reaper first if need be, or -1 when none can be started.
int reaper_pipe();
// listed_with_the_reaper() runs in a child, between fork and exec, once it
// leads a process group of its own: it lists that group with the reaper
// on kReaperFd. It is async-signal-safe, and false when the pipe fails.
bool listed_with_the_reaper();

// A watched_groups kills every group it holds when it goes, and takes
// them off the reaper's list.
class watched_groups {
 public:
  watched_groups() = default;
  ~watched_groups();
  watched_groups(const watched_groups &) = delete;
  watched_groups &operator=(const watched_groups &) = delete;
  void add(pid_t pgid);

 private:
  static const int kMax = 4;
  pid_t groups_[kMax] = {};
  int count_ = 0;
};

#endif
