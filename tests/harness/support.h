// Helpers for tests inside this process: standard streams captured or
// fed, the debug level set for one scope, and temporary files and
// directories that remove themselves however the test ends.
#ifndef TRELLMOX_TESTS_SUPPORT_H
#define TRELLMOX_TESTS_SUPPORT_H

#include <string>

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

// The debug trace at a level for one scope; 0 again after it.
class debug_level {
 public:
  explicit debug_level(int level);
  ~debug_level();
  debug_level(const debug_level &) = delete;
  debug_level &operator=(const debug_level &) = delete;
};

// Makes bytes the whole of standard input. Returns false on failure.
bool stdin_from(const std::string &bytes);

// An empty file under /tmp, removed with its owner.
class temp_file {
 public:
  explicit temp_file(const std::string &stem);
  ~temp_file();
  temp_file(const temp_file &) = delete;
  temp_file &operator=(const temp_file &) = delete;
  const std::string &path() const { return path_; }  // empty on failure

 private:
  std::string path_;
};

// A directory under /tmp, removed with everything in it by its owner.
class temp_dir {
 public:
  explicit temp_dir(const std::string &stem);
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const std::string &path() const { return path_; }  // empty on failure

 private:
  std::string path_;
};

std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &bytes);
std::string replace_all(std::string text, const std::string &from,
                        const std::string &to);

#endif
