// These helpers run the real client binary end to end: the one that
// TRELLMOX_TEST_BINARY names, or else the one built here. Its standard
// input is a pseudo-terminal of its own, or /dev/null, and its standard
// output and error are pipes of their own. The run's arrangement says
// where its terminal stands (leader.h), and the stepper takes its steps as
// they come (stepper.h). Every process started here is ended and reaped,
// and every file removed, however the test ends, so that no test leaves
// anything behind for the next.
#ifndef TRELLMOX_TESTS_RUN_H
#define TRELLMOX_TESTS_RUN_H

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "in_process.h"
#include "leader.h"
#include "stepper.h"

// This is the client under test; messages that name argv[0] name this
// path.
std::string client_binary();
// This is true when the client runs behind TRELLMOX_TEST_WRAPPER, such as
// valgrind, which slows it so much that time limits must grow.
bool under_wrapper();

struct client_run {
  std::vector<std::string> args;
  std::string typed;             // This is typed once the prompt shows.
  std::string binary;            // This runs instead of client_binary().
  bool tty = true;               // If false, standard input is /dev/null.
  std::vector<std::string> env;  // Each NAME=value overrides the variable.
  uid_t uid = 0;                 // The client runs as this user id if not 0.
  std::vector<int> closed_fds;   // Of 0, 1 and 2, these are closed at exec.
  int open_max = 0;              // This is its descriptor limit if not 0.
  bool stdout_broken = false;    // Standard output is a pipe nobody reads.
  std::string stdout_file;       // Standard output is this file (/dev/full).
  // Standard output is the terminal, sharing standard input's flags.
  bool stdout_is_stdin = false;
  // Standard input is the terminal opened anew, for reading only.
  bool stdin_read_only = false;
  bool stderr_is_stdin = false;  // Standard error is the terminal.
  std::string stderr_file;       // Standard error is this file.
  int signal_at_prompt = 0;      // This is sent at the prompt, after typed.
  arrangement where = arrangement::session_leader;
  std::vector<step> steps;  // These follow typed and signal_at_prompt.
  // The terminal is set O_NONBLOCK before the run.
  bool stdin_nonblocking = false;
  // This sets the terminal's modes before the run.
  std::function<void(termios *)> tty_mode;
  std::string typed_ahead;  // This is in the terminal's queue before the run.
  // Control-S is typed, and the terminal takes it, before the client starts.
  bool output_stopped = false;
  // The core size soft limit is raised to the hard one.
  bool core_dumps_allowed = false;
  // The client inherits these through exec, as a caller may leave them.
  std::vector<int> blocked_signals;
  std::vector<int> ignored_signals;
};

struct client_result {
  std::string out, err, tty;  // tty holds what the terminal displayed.
  std::string unread;         // This was typed but left unread at the end.
  int status = -1;            // This is the exit status, or -1 if signalled.
  int signal = 0;             // This is the signal that ended the client.
  bool echo_after = false;    // The terminal echoes at the end.
  bool termios_kept = false;  // Every terminal attribute is as before.
  int stdin_flags = -1;       // These are the terminal's file flags after.
  bool timed_out = false;
  // This counts the steps taken, typed and signal_at_prompt among them.
  size_t steps_done = 0;
  int stops = 0;                   // The job was seen stopped this often.
  bool echo_while_stopped = true;  // The terminal echoed at every stop.
  std::string step_failed;         // This says why a step could not act.
};

// run_client() runs the client as run says. A failure of the harness
// itself shows in err, with status -1.
client_result run_client(const client_run &run);
// alice_at() gives a run as the test account's user against the server on
// 127.0.0.1 at port.
client_run alice_at(int port);
// This copies the client into dir, where any user may run it, and returns
// the copy's path, or "" on failure.
std::string public_copy_of_client(const temp_dir &dir);
// check_never_shown() checks that the password appears in no output and
// that the terminal echoes again at the end.
void check_never_shown(const client_result &r, const std::string &password);

#endif
