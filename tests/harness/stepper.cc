/*
 * Takes a run's steps in order, at most one for each call of step_on(), once come() finds that the
 * event the step waits for has happened. Acting on a step also records how often the watched
 * process had slept, and come() uses that record to tell a new wait for input from the old one.
 */
#include "stepper.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "child_process.h"
#include "client_runner.h"
#include "proc_reader.h"
#include "wire.h"

namespace {

bool closes(const client_run &run, int fd) {
  return std::find(run.closed_fds.begin(), run.closed_fds.end(), fd) !=
         run.closed_fds.end();
}

// The prompt shows on standard output. Where that cannot be seen, the
// terminal's echo going off says that the client is at the prompt.
bool at_prompt(const client_run &run, const client_result &r, int slave) {
  if (r.out.find(kPrompt) != std::string::npos) return true;
  if (!run.tty || (!run.stdout_broken && run.stdout_file.empty() &&
                   !run.stdout_is_stdin && !closes(run, 1)))
    return false;
  return !echo_is_on(slave);
}

}  // namespace

stepper::stepper(const client_run &r, int command)
    : run(r), command_fd(command) {
  if (!run.typed.empty() || run.signal_at_prompt > 0) {
    step first;
    first.when = event::prompt;
    first.keys = run.typed;
    first.signal = run.signal_at_prompt;
    steps.push_back(first);
  }
  steps.insert(steps.end(), run.steps.begin(), run.steps.end());
}

pid_t stepper::watched(pid_t job) {
  // Until a member started as the client is found, the job itself is watched and the search is
  // repeated at the next call. Once found, the pid is kept.
  if (client <= 0) client = member_started_as(job, client_binary());
  return client > 0 ? client : job;
}

bool stepper::come(const step &s, const client_result &r, int slave,
                   pid_t pid) {
  if (s.ready && !s.ready()) return false;
  switch (s.when) {
    case event::now:
      return true;
    case event::prompt:
      return at_prompt(run, r, slave);
    case event::quiet:
      return !echo_is_on(slave);
    case event::reading: {
      if (pid <= 0 || echo_is_on(slave)) return false;
      pid_t seen = watched(pid);
      proc_state p = state_of(seen);
      // Being asleep is not enough, since the process may not yet have woken for the last step.
      // Its count of voluntary switches must have passed the recorded one: after 7, 7 still waits
      // and 8 will do. A process other than the recorded one is held against -1.
      return p.state == 'S' && !p.pending &&
             p.woke > (seen == woke_of ? woke_before : -1);
    }
    case event::stopped:
      // Each stop serves one step: with stops_awaited at 1, r.stops must reach 2.
      if (r.stops <= stops_awaited) return false;
      stops_awaited++;
      return true;
  }
  return false;
}

void stepper::step_on(int master, const client_result &r, int slave,
                      pid_t pid) {
  if (next >= steps.size() || pid <= 0 || !come(steps[next], r, slave, pid))
    return;
  const step &s = steps[next++];
  // The count is taken before the step acts. Taken later, it could include the sleep that follows
  // the keys, and a reading step would then wait for one more.
  woke_of = watched(pid);
  woke_before = state_of(woke_of).woke;
  if (s.call) s.call(pid);
  std::string why = s.at_terminal ? s.at_terminal(slave) : "";
  if (!why.empty() && failed.empty())
    failed = "step " + std::to_string(next) + ": " + why;
  if (!s.keys.empty() && master >= 0)
    (void)!write(master, s.keys.data(), s.keys.size());
  if (s.signal > 0) kill(pid, s.signal);
  if ((s.fg || s.bg) && command_fd >= 0)
    (void)!write(command_fd, s.fg ? "f" : "b", 1);
  if ((s.fg || s.bg) && command_fd < 0) kill(pid, SIGCONT);
}
