// Runs the real client as a user would: a pseudo-terminal on standard
// input, standard output and error on pipes of their own, against the
// scripted permit server on 127.0.0.1.
#ifndef TRELLMOX_TESTS_HARNESS_H
#define TRELLMOX_TESTS_HARNESS_H

#include <sys/types.h>

#include <string>
#include <vector>

struct client_run {
  std::vector<std::string> args;
  std::string typed;              // typed once the prompt shows
  std::vector<std::string> later; // each typed 300 ms after the one before
  std::string binary;             // instead of the built client
  bool tty = true;                // false: standard input is /dev/null
  std::vector<std::string> env;   // added to the environment
  uid_t uid = 0;                  // run as this user id when not 0
};

struct client_result {
  std::string out, err, tty;      // tty: what the terminal displayed
  int status = -1;                // exit status, -1 when signalled
  int signal = 0;                 // the signal that ended it
  bool echo_after = false;        // the terminal echoes at the end
  bool timed_out = false;
};

struct permit_server {
  pid_t pid = -1;
  int port = 0;
  std::string log;                // file of every byte the server read
};

client_result run_client(const client_run &run);

permit_server start_server(const std::vector<std::string> &args);
// Waits briefly for the server to finish, ends it, returns what it read.
std::string stop_server(permit_server &server);

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

// Sends what a standard stream (1 or 2) of this process gets while it
// lives into a string, read with text().
class capture {
 public:
  explicit capture(int fd);
  ~capture();
  capture(const capture &) = delete;
  capture &operator=(const capture &) = delete;
  std::string text();

 private:
  void restore();
  int fd_, file_, saved_;
};

std::string md5_hex(const std::string &text);
std::string sha1_hex(const std::string &text);
std::string replace_all(std::string text, const std::string &from,
                        const std::string &to);
std::string read_file(const std::string &path);

#endif
