// A step says what to wait for in a run and what to do once it has come:
// type keys, send a signal, bring the job to the foreground or make a call
// of the test's own. The stepper takes the steps in turn, and run_client
// drives the stepper.
#ifndef TRELLMOX_TESTS_STEPPER_H
#define TRELLMOX_TESTS_STEPPER_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A step waits for one of these events before it acts. Every wait is
// bounded by the run's time limit, and result.steps_done tells how far a
// run got.
enum class event {
  now,
  // The prompt shows on standard output or, where that cannot be seen,
  // echo goes off.
  prompt,
  // Echo is off on the terminal.
  quiet,
  // The client woke after the step before and waits again with echo off,
  // for input or for room on a stopped terminal: it is asleep, and no
  // signal is pending.
  reading,
  // The leader saw the job stop once more than the steps before waited for.
  stopped,
};

// When its event has come, and ready() agrees if it is set, a step calls
// call and at_terminal, types keys and sends signal to the client. With fg
// it has the leader bring the job to the foreground and continue it; with
// bg the leader continues the job where it stands. A stopped process takes
// no signal but SIGKILL until it is continued, so a shell's kill of a
// stopped job sends SIGCONT after the signal, as signal with bg does here.
struct step {
  event when = event::now;
  std::string keys;
  int signal = 0;
  bool fg = false;
  bool bg = false;
  std::function<bool()> ready;
  std::function<void(pid_t)> call;  // This is given the client's process id.
  // at_terminal is given the harness's own descriptor of the client's
  // terminal, or of /dev/null, which nothing the client does can close. It
  // returns why it could not do what it is for, or "" when it did; a step
  // that could not act fails its test with that reason
  // (result.step_failed).
  std::function<std::string(int)> at_terminal;
};

struct client_run;
struct client_result;

// The stepper takes each step once its event has come: what is typed and
// the signal at the prompt come first, then the run's own steps.
struct stepper {
  const client_run &run;
  std::vector<step> steps;
  int command_fd;  // This is the pipe to the leader, or -1 without one.
  size_t next = 0;
  int stops_awaited = 0;
  long woke_before = -1;  // The client's sleeps when the last step acted,
  pid_t woke_of = 0;      // as this process counted them.
  std::string failed;     // This says why a step could not act.
  pid_t client = 0;       // The client's own process, once it is found.

  // The client may run below the job, as the first process of a pid
  // namespace or a script's child. Its own sleeps are the ones watched,
  // since the job's first process sleeps in its wait all along.
  pid_t watched(pid_t job);

  stepper(const client_run &r, int command);
  bool come(const step &s, const client_result &r, int slave, pid_t pid);
  // pid is the client's, or 0 while the leader has not yet said which it
  // is.
  void step_on(int master, const client_result &r, int slave, pid_t pid);
};

#endif
