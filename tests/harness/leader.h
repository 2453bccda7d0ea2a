// This module says where the client's terminal stands, and runs the
// leader that takes a shell's place in every arrangement but the first.
// The leader runs the client as a job in a process group of its own,
// reports the job to the harness, takes the terminal back when the job
// stops, brings the job to the foreground and continues it when a step
// asks (fg), and ends as the job ended. Tests need only the arrangements;
// the rest belongs to the runner.
#ifndef TRELLMOX_TESTS_LEADER_H
#define TRELLMOX_TESTS_LEADER_H

#include <sys/types.h>

#include <string>

enum class arrangement {
  // The client leads a session of its own with the pseudo-terminal as its
  // controlling terminal. Its process group is orphaned, so the kernel
  // drops a stop signal and there is no job control.
  session_leader,
  // The job runs in the foreground of its controlling terminal.
  foreground,
  // The terminal on standard input is no session's controlling terminal.
  not_controlling,
  // The job has a controlling terminal, but the leader keeps the foreground.
  background,
  // This is background, with SIGTTOU ignored by the job.
  background_ttou_ignored,
};

struct client_run;
struct client_result;

bool has_leader(const client_run &run);
bool controls_terminal(const client_run &run);

// The leader finds its pipes to the harness on these descriptors.
inline constexpr int kReportFd = 1020, kCommandFd = 1021;

// lead_job() runs in the child before exec. When the run has a leader, the
// child becomes it, and the call returns only in the job. It makes only
// async-signal-safe calls, because it runs between fork and exec.
void lead_job(const client_run &run);
// read_leader() reads the leader's reports on fd. It puts the job's pid in
// *job and counts the job's stops in r, noting whether the terminal slave
// echoed at each.
void read_leader(int fd, std::string *pending, pid_t *job, int slave,
                 client_result *r);

#endif
