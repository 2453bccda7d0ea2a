// These helpers serve tests that run inside this process. They capture or
// feed the standard streams, set the debug level for one scope, and make
// temporary files and directories that remove themselves however the test
// ends.
#ifndef TRELLMOX_TESTS_SUPPORT_H
#define TRELLMOX_TESTS_SUPPORT_H

#include <string>

// A capture sends what a standard stream (1 or 2) of this process gets
// while it lives into a string, which text() reads.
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

// A debug_level sets the debug trace's level for one scope and sets it
// back to 0 after, so that one test's trace does not spill into the next.
class debug_level {
 public:
  explicit debug_level(int level);
  ~debug_level();
  debug_level(const debug_level &) = delete;
  debug_level &operator=(const debug_level &) = delete;
};

// stdin_from() makes bytes the whole of standard input, and returns false
// on failure.
bool stdin_from(const std::string &bytes);

// A temp_file is an empty file under /tmp, which is removed with its
// owner.
class temp_file {
 public:
  explicit temp_file(const std::string &stem);
  ~temp_file();
  temp_file(const temp_file &) = delete;
  temp_file &operator=(const temp_file &) = delete;
  const std::string &path() const { return path_; }  // It is "" on failure.

 private:
  std::string path_;
};

// A temp_dir is a directory under /tmp, which its owner removes with
// everything in it.
class temp_dir {
 public:
  explicit temp_dir(const std::string &stem);
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const std::string &path() const { return path_; }  // It is "" on failure.

 private:
  std::string path_;
};

std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &bytes);
std::string replace_all(std::string text, const std::string &from,
                        const std::string &to);

#endif
