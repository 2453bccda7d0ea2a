// A test runs the scripted permit server (permit_server.cc) on 127.0.0.1
// and gets back what it read. A closed_port gives a test a port where
// nothing listens.
#ifndef TRELLMOX_TESTS_SERVER_H
#define TRELLMOX_TESTS_SERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "in_process.h"

// The server listens once it is constructed; port() is 0 when it could
// not be started.
class permit_server {
 public:
  explicit permit_server(const std::vector<std::string> &args = {});
  ~permit_server();
  permit_server(const permit_server &) = delete;
  permit_server &operator=(const permit_server &) = delete;
  int port() const { return port_; }
  // stop() lets connections in progress end, then ends the server and
  // returns every byte it read.
  std::string stop();
  // This counts the connections accepted; the count is complete once
  // stop() has returned.
  int connections() const { return begun_; }
  // This is true once the server, run with -H, holds a connection silent
  // after the client's answer.
  bool holding();
  // release() ends the hold, and the server sends its verdict.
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

// A closed_port is a port on 127.0.0.1 that nothing listens on. It stays
// bound while its owner lives, so that nothing else can take it and
// listen there.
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
