// End-to-end runs of the real client binary: TRELLMOX_TEST_BINARY when
// set, else the one built here. Its standard input is a pseudo-terminal
// of its own (or /dev/null), its standard output and error are pipes of
// their own, and it talks to the scripted permit server on 127.0.0.1.
// Every process started here is ended and reaped, and every file
// removed, however the test ends.
#ifndef TRELLMOX_TESTS_HARNESS_H
#define TRELLMOX_TESTS_HARNESS_H

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "account.h"
#include "oracle.h"
#include "support.h"

// The client under test; messages that name argv[0] name this path.
std::string client_binary();
// The client runs behind TRELLMOX_TEST_WRAPPER (valgrind, say).
bool under_wrapper();

// Where the client's terminal stands. Every arrangement but the first
// runs the client as a job of its own (its own process group) under a
// leader that acts as a shell: it reports the job to the harness, takes
// the terminal back when the job stops, brings it to the foreground and
// continues it when told (a step's fg), and ends as the job ended.
enum class arrangement {
  // The client leads a session of its own with the pseudo-terminal as its
  // controlling terminal; its process group is orphaned, so a stop is
  // dropped (no job control).
  session_leader,
  foreground,       // controlling terminal, the job in the foreground
  not_controlling,  // the terminal on standard input is nobody's controlling one
  background,       // controlling terminal, the leader keeps the foreground
  background_ttou_ignored,  // the same, with SIGTTOU ignored by the job
};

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

struct client_run {
  std::vector<std::string> args;
  std::string typed;              // typed once the prompt shows
  std::string binary;             // instead of client_binary()
  bool tty = true;                // false: standard input is /dev/null
  std::vector<std::string> env;   // NAME=value, over the environment
  uid_t uid = 0;                  // run as this user id when not 0
  std::vector<int> closed_fds;    // among 0, 1, 2: closed before exec
  int open_max = 0;               // its descriptor limit, when not 0
  bool stdout_broken = false;     // standard output a pipe nobody reads
  std::string stdout_file;        // standard output this file (/dev/full)
  bool stdout_is_stdin = false;   // standard output the terminal, its flags
                                  // shared with standard input's
  int signal_at_prompt = 0;       // sent once the prompt shows, after typed
  arrangement where = arrangement::session_leader;
  std::vector<step> steps;        // after typed and signal_at_prompt
  bool stdin_nonblocking = false; // O_NONBLOCK on the terminal before the run
  std::function<void(termios *)> tty_mode;  // the terminal's modes, set
                                            // before the run
  std::string typed_ahead;        // in the terminal's queue before the run
  bool output_stopped = false;    // Control-S typed and taken by the terminal
                                  // before the client starts
  bool core_dumps_allowed = false;  // the core size soft limit at the hard one
  std::vector<int> blocked_signals;  // as a caller leaves them: the client
  std::vector<int> ignored_signals;  // inherits them through exec
};

struct client_result {
  std::string out, err, tty;      // tty: what the terminal displayed
  std::string unread;             // typed, but left unread at the end
  int status = -1;                // exit status, -1 when signalled
  int signal = 0;                 // the signal that ended it
  bool echo_after = false;        // the terminal echoes at the end
  bool termios_kept = false;      // every terminal attribute as before
  int stdin_flags = -1;           // the terminal's file status flags after
  bool timed_out = false;
  size_t steps_done = 0;          // of run.steps, typed and signal_at_prompt
  int stops = 0;                  // times the job was seen stopped
  bool echo_while_stopped = true; // the terminal echoed at every stop
  std::string step_failed;        // why a step could not act, if one could not
};

// A failure of the harness itself shows in err, with status -1.
client_result run_client(const client_run &run);
// A run as the test account's user against the server on 127.0.0.1 at
// port.
client_run alice_at(int port);

// The scripted permit server, listening once constructed; port() is 0
// when it could not be started.
class permit_server {
 public:
  explicit permit_server(const std::vector<std::string> &args = {});
  ~permit_server();
  permit_server(const permit_server &) = delete;
  permit_server &operator=(const permit_server &) = delete;
  int port() const { return port_; }
  // Lets connections in progress end, ends the server and returns every
  // byte it read.
  std::string stop();
  // Connections accepted; complete once stop() has returned.
  int connections() const { return begun_; }
  // True once the server holds a connection silent after its answer (-H).
  bool holding();
  // Ends the hold: the verdict goes out.
  void release();

 private:
  bool exited();
  void read_reports(int wait_ms);
  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;
  int begun_ = 0, ended_ = 0;
  std::string reports_;
  temp_file log_;
};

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
// A copy of the client that any user may run, in dir; empty on failure.
std::string public_copy_of_client(const temp_dir &dir);

// A port on 127.0.0.1 that nothing listens on and nothing else can take
// while its owner lives.
class closed_port {
 public:
  closed_port();
  ~closed_port();
  closed_port(const closed_port &) = delete;
  closed_port &operator=(const closed_port &) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
};

// One whole exchange: the server's options (after "-c" and the test
// challenge), the client's own arguments and environment, what is typed
// (the test password's line unless said), and everything expected, the
// server's wire log exactly; an empty wire also means that nothing
// connected. {port} in client arguments and in out and err stands for
// the server's port. Rows name their fields.
struct scenario {
  const char *name;
  std::vector<std::string> server = {};
  std::vector<std::string> client = {};
  std::string typed = kPassword + "\n";
  int status = -1;  // each row gives its own
  std::string out = "", err = "", wire = "";
  std::string password = kPassword;  // must never be shown
  std::vector<std::string> env = {};
};

void play(const scenario &sc);
void PrintTo(const scenario &sc, std::ostream *os);  // its name, in test lists

// The test account at the scripted server, {port} as in scenarios.
inline const std::string kAlice = kUser + "@127.0.0.1:{port}";

// The client's password prompt, and its line once the password is read.
inline const std::string kPrompt = "Your password: ";
inline const std::string kPromptLine = kPrompt + "\n";
// What standard error says when standard input is not a terminal.
// A name that never resolves and never leaves this machine: the C
// library sends no DNS query for a name with an empty label.
inline const std::string kUnresolvable = "nosuch..invalid";
// The last line after a failed lookup of an IPv6 address.
inline const std::string kNoIpv6 =
    "IPv6 is not spoken: use an IPv4 address or a name with an IPv4 "
    "address.\n";
inline const std::string kNotATerminal =
    "tcgetattr(): Inappropriate ioctl for device\n"
    "The password must be typed at a terminal; standard input is not one.\n";
// What standard output shows: the prompt's line, then text.
std::string after_prompt(const std::string &text);
// The prompt's line, then the grant of access to address.
std::string granted_to(const std::string &address = "127.0.0.1");
// What the client digests: user, the alternate address when there is
// one, challenge and password, joined by colons; the test account's
// unless said.
struct auth_parts {
  std::string user = kUser;
  std::string ip = "";
  std::string challenge = kChallenge;
  std::string password = kPassword;
};
std::string auth(const auth_parts &parts = {});
std::string user_line(const std::string &user, int version = 2);
std::string permit(const std::string &auth, int version = 2);
std::string ipermit(const std::string &ip, const std::string &auth,
                    int version = 2);
// The wire of a whole login: the USER line, then the PERMIT line.
std::string logs_in(const std::string &user, const std::string &auth,
                    int version = 2);
// The USER line, then the IPERMIT line for ip.
std::string logs_in_for(const std::string &user, const std::string &ip,
                        const std::string &auth, int version = 2);
// The line after every failed connect, naming what was tried.
std::string tried(const std::string &host, const std::string &port);
// A test name from a row's readable name: letters, digits and '_'.
std::string test_name(const char *readable);
// The password appears nowhere and the terminal echoes at the end.
void check_never_shown(const client_result &r, const std::string &password);

// Runs body in a child process in new namespaces (CLONE_NEWNET with its
// loopback up, CLONE_NEWNS with mounts kept private) and hands back what
// body returned. body must not use test assertions: it runs apart.
struct isolated {
  bool unavailable = false;  // the namespaces cannot be made here; see why
  bool ok = false;
  std::string result, why;
};
isolated run_isolated(int clone_flags, const std::function<std::string()> &body);

// A run of the client with a file of the test's own bound over path (a
// system file such as /etc/services), in a private mount namespace, with
// a user namespace when not root. content() gives the file's bytes from
// inside, where the ids are those the client runs with; read_only binds
// it read-only.
struct replaced_run {
  std::string skipped;  // why it cannot be done here; empty when it ran
  std::string failure;  // the isolated run's own failure
  client_result result;
};
replaced_run run_with_file_over(const std::string &path,
                                const std::function<std::string()> &content,
                                const client_run &run, bool read_only = false);

// A client_result as one string and back, every field, to bring it out of
// run_isolated.
std::string pack(const client_result &r);
client_result unpack(const std::string &packed);

#endif
