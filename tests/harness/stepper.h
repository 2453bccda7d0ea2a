// The steps of a run and the stepper that takes them: what a step waits
// for, and what it does once that has come (keys, a signal, the job to the
// foreground, a call of the test's own). run_client drives the stepper.
#ifndef TRELLMOX_TESTS_STEPPER_H
#define TRELLMOX_TESTS_STEPPER_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// What a step waits for before it acts. Every wait is bounded by the
// run's time limit; result.steps_done tells how far a run got.
enum class event {
  now,
  prompt,   // the prompt on standard output or, where that is not seen,
            // echo going off
  quiet,    // echo off on the terminal
  reading,  // the client woke after the step before and waits again with
            // echo off (for input, or for room on a stopped terminal):
            // asleep, no signal pending
  stopped,  // the leader saw the job stop, once more than steps before
            // waited for
};

// A step of a run: when its event has come (and ready(), when set, says
// so), it calls call and at_terminal, types keys, sends signal to the
// client and, with fg, has the leader bring the job to the foreground and
// continue it; with bg, continue it where it stands. A stopped process
// takes no signal but SIGKILL until it is continued: a shell's kill of a
// stopped job sends SIGCONT after the signal, as signal with bg does here.
struct step {
  event when = event::now;
  std::string keys;
  int signal = 0;
  bool fg = false;
  bool bg = false;
  std::function<bool()> ready;
  std::function<void(pid_t)> call;  // given the client's process id
  // Given the harness's own descriptor of the client's terminal (or of
  // /dev/null), which no change of the client's can close to it; returns
  // why it could not do what it is for, empty when it did. A step that
  // could not fails its test, saying why (result.step_failed).
  std::function<std::string(int)> at_terminal;
};

struct client_run;
struct client_result;

// Runs the steps, each once its event has come: what is typed and the
// signal at the prompt first, then the run's own steps.
struct stepper {
  const client_run &run;
  std::vector<step> steps;
  int command_fd;  // to the leader; -1 without one
  size_t next = 0;
  int stops_awaited = 0;
  long woke_before = -1;  // the client's sleeps when the last step acted
  std::string failed;     // why a step could not act

  stepper(const client_run &r, int command);
  bool come(const step &s, const client_result &r, int slave, pid_t pid);
  // pid: the client, 0 while the leader has not said which it is.
  void step_on(int master, const client_result &r, int slave, pid_t pid);
};

#endif
