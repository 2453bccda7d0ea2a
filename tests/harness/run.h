// End-to-end runs of the real client binary: TRELLMOX_TEST_BINARY when
// set, else the one built here. Its standard input is a pseudo-terminal
// of its own (or /dev/null), its standard output and error are pipes of
// their own, and where its terminal stands is the run's arrangement
// (leader.h), its steps are taken as they come (stepper.h). Every
// process started here is ended and reaped, and every file removed,
// however the test ends.
#ifndef TRELLMOX_TESTS_RUN_H
#define TRELLMOX_TESTS_RUN_H

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "leader.h"
#include "stepper.h"
#include "support.h"

// The client under test; messages that name argv[0] name this path.
std::string client_binary();
// The client runs behind TRELLMOX_TEST_WRAPPER (valgrind, say).
bool under_wrapper();

struct client_run {
  std::vector<std::string> args;
  std::string typed;             // typed once the prompt shows
  std::string binary;            // instead of client_binary()
  bool tty = true;               // false: standard input is /dev/null
  std::vector<std::string> env;  // NAME=value, over the environment
  uid_t uid = 0;                 // run as this user id when not 0
  std::vector<int> closed_fds;   // among 0, 1, 2: closed before exec
  int open_max = 0;              // its descriptor limit, when not 0
  bool stdout_broken = false;    // standard output a pipe nobody reads
  std::string stdout_file;       // standard output this file (/dev/full)
  bool stdout_is_stdin = false;  // standard output the terminal, its flags
                                 // shared with standard input's
  bool stdin_read_only = false;  // standard input the terminal opened anew,
                                 // for reading only
  bool stderr_is_stdin = false;  // standard error the terminal
  std::string stderr_file;       // standard error this file
  int signal_at_prompt = 0;      // sent once the prompt shows, after typed
  arrangement where = arrangement::session_leader;
  std::vector<step> steps;         // after typed and signal_at_prompt
  bool stdin_nonblocking = false;  // O_NONBLOCK on the terminal before the run
  std::function<void(termios *)> tty_mode;  // the terminal's modes, set
                                            // before the run
  std::string typed_ahead;          // in the terminal's queue before the run
  bool output_stopped = false;      // Control-S typed and taken by the terminal
                                    // before the client starts
  bool core_dumps_allowed = false;  // the core size soft limit at the hard one
  std::vector<int> blocked_signals;  // as a caller leaves them: the client
  std::vector<int> ignored_signals;  // inherits them through exec
};

struct client_result {
  std::string out, err, tty;  // tty: what the terminal displayed
  std::string unread;         // typed, but left unread at the end
  int status = -1;            // exit status, -1 when signalled
  int signal = 0;             // the signal that ended it
  bool echo_after = false;    // the terminal echoes at the end
  bool termios_kept = false;  // every terminal attribute as before
  int stdin_flags = -1;       // the terminal's file status flags after
  bool timed_out = false;
  size_t steps_done = 0;           // of run.steps, typed and signal_at_prompt
  int stops = 0;                   // times the job was seen stopped
  bool echo_while_stopped = true;  // the terminal echoed at every stop
  std::string step_failed;         // why a step could not act, if one could not
};

// A failure of the harness itself shows in err, with status -1.
client_result run_client(const client_run &run);
// A run as the test account's user against the server on 127.0.0.1 at
// port.
client_run alice_at(int port);
// A copy of the client that any user may run, in dir; empty on failure.
std::string public_copy_of_client(const temp_dir &dir);
// The password appears nowhere and the terminal echoes at the end.
void check_never_shown(const client_result &r, const std::string &password);

#endif
