// End-to-end runs of the real client binary: TRELLMOX_TEST_BINARY when
// set, else the one built here. Its standard input is a pseudo-terminal
// of its own (or /dev/null), its standard output and error are pipes of
// their own, and it talks to the scripted permit server on 127.0.0.1.
// Every process started here is ended and reaped, and every file
// removed, however the test ends.
#ifndef TRELLMOX_TESTS_HARNESS_H
#define TRELLMOX_TESTS_HARNESS_H

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "oracle.h"
#include "support.h"

// The client under test; messages that name argv[0] name this path.
std::string client_binary();
// The client runs behind TRELLMOX_TEST_WRAPPER (valgrind, say).
bool under_wrapper();

struct client_run {
  std::vector<std::string> args;
  std::string typed;              // typed once the prompt shows
  std::vector<std::string> later; // each typed 300 ms after the one before
  std::string binary;             // instead of client_binary()
  bool tty = true;                // false: standard input is /dev/null
  std::vector<std::string> env;   // NAME=value, over the environment
  uid_t uid = 0;                  // run as this user id when not 0
  std::vector<int> closed_fds;    // among 0, 1, 2: closed before exec
  int open_max = 0;               // its descriptor limit, when not 0
  bool stdout_broken = false;     // standard output a pipe nobody reads
  std::string stdout_file;        // standard output this file (/dev/full)
  int signal_at_prompt = 0;       // sent once the prompt shows, after typed
  // The client is the foreground job of a session whose leader waits for
  // it, as under a shell, so that a stop really stops it. The harness
  // notes each stop and resumes it with SIGCONT.
  bool job_control = false;
};

struct client_result {
  std::string out, err, tty;      // tty: what the terminal displayed
  std::string unread;             // typed, but left unread at the end
  int status = -1;                // exit status, -1 when signalled
  int signal = 0;                 // the signal that ended it
  bool echo_after = false;        // the terminal echoes at the end
  bool timed_out = false;
  int stops = 0;                  // times seen stopped (job_control)
  bool echo_while_stopped = true; // the terminal echoed at every stop
};

// A failure of the harness itself shows in err, with status -1.
client_result run_client(const client_run &run);
// A run as alice against the server on 127.0.0.1 at port.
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

// One whole exchange: the server's options (after "-c c0ffee"), the
// client's own arguments and environment, what is typed, and everything
// expected, the server's wire log exactly; an empty wire also means that
// nothing connected. {port} in client arguments and in out and err stands
// for the server's port.
struct scenario {
  const char *name;
  std::vector<std::string> server;
  std::vector<std::string> client;
  std::string typed;
  int status;
  std::string out, err, wire;
  std::string password = "sesame";  // must never be shown
  std::vector<std::string> env = {};
};

void play(const scenario &sc);
void PrintTo(const scenario &sc, std::ostream *os);  // its name, in test lists

// The repeated parts of scenario rows.
inline const std::string kPromptLine = "Your password: \n";
// What standard error says when standard input is not a terminal.
inline const std::string kNotATerminal =
    "tcgetattr(): Inappropriate ioctl for device\n"
    "The password must be typed at a terminal; standard input is not one.\n";
// What standard output shows: the prompt's line, then text.
std::string after_prompt(const std::string &text);
// The prompt's line, then the grant of access to address.
std::string granted_to(const std::string &address = "127.0.0.1");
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

// A client_result as one string and back, to bring it out of run_isolated.
std::string pack(const client_result &r);
client_result unpack(const std::string &packed);

#endif
