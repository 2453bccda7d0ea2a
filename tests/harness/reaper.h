// Every client runs in process groups of its own: its session's, and its
// job's when a leader runs it. When the run ends, however it ends, those
// groups are ended with it. ctest ends only the test process when a
// test's time is up, which no destructor outlives, so a reaper of the
// test process's own, started with its first client, ends every group
// still listed once the test process has gone, however it went.
#ifndef TRELLMOX_TESTS_REAPER_H
#define TRELLMOX_TESTS_REAPER_H

#include <sys/types.h>

// A watched_groups kills every group it lists when it goes, and the
// reaper kills them if the test process goes first. It returns false when
// no reaper can be started, as when no process can be made.
class watched_groups {
 public:
  watched_groups() = default;
  ~watched_groups();
  watched_groups(const watched_groups &) = delete;
  watched_groups &operator=(const watched_groups &) = delete;
  bool add(pid_t pgid);

 private:
  static const int kMax = 4;
  pid_t groups_[kMax] = {};
  int count_ = 0;
};

#endif
