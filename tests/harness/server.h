// The scripted permit server (permit_server.cc) run for a test on
// 127.0.0.1, what it read, and a port where nothing listens.
#ifndef TRELLMOX_TESTS_SERVER_H
#define TRELLMOX_TESTS_SERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support.h"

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

#endif
