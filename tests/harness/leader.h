// Where the client's terminal stands, and the leader that stands for a
// shell in every arrangement but the first: it runs the client as a job
// of its own (its own process group), reports the job to the harness,
// takes the terminal back when the job stops, brings it to the
// foreground and continues it when told (a step's fg), and ends as the
// job ended. Tests need the arrangements; the rest is the runner's.
#ifndef TRELLMOX_TESTS_LEADER_H
#define TRELLMOX_TESTS_LEADER_H

#include <sys/types.h>

#include <string>

enum class arrangement {
  // The client leads a session of its own with the pseudo-terminal as its
  // controlling terminal; its process group is orphaned, so a stop is
  // dropped (no job control).
  session_leader,
  foreground,       // controlling terminal, the job in the foreground
  not_controlling,  // the terminal on standard input is nobody's controlling
                    // one
  background,       // controlling terminal, the leader keeps the foreground
  background_ttou_ignored,  // the same, with SIGTTOU ignored by the job
};

struct client_run;
struct client_result;

bool has_leader(const client_run &run);
bool controls_terminal(const client_run &run);

// Where the leader finds its pipes to the harness.
inline constexpr int kReportFd = 1020, kCommandFd = 1021;

// In the child before exec: becomes the leader when the run has one and
// returns in the job; async-signal-safe calls only.
void lead_job(const client_run &run);
// The leader's reports on fd: the job's pid into *job, and its stops
// into r, with whether the terminal slave echoed at each.
void read_leader(int fd, std::string *pending, pid_t *job, int slave,
                 client_result *r);

#endif
