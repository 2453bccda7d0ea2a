/*
 * Points this process's standard streams at temporary storage and makes scratch paths that their
 * owners delete. A capture swaps a descriptor for a file and puts the old one back before reading,
 * so calling text() also ends the capture. Input works the other way, through a pipe that is
 * filled and closed before the test reads it.
 */
#include "in_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "trace.h"

capture::capture(int fd) : fd_(fd), file_(-1), saved_(-1) {
  fflush(nullptr);
  char path[] = "/tmp/trellmox-capture-XXXXXX";
  file_ = mkstemp(path);
  if (file_ < 0) return;
  // Once unlinked, the file lives only as long as its descriptors, so nothing stays in /tmp even
  // if the test crashes.
  unlink(path);
  saved_ = dup(fd_);
  if (saved_ >= 0 && dup2(file_, fd_) < 0) {
    close(saved_);
    saved_ = -1;
  }
}

capture::~capture() {
  restore();
  if (file_ >= 0) close(file_);
}

std::string capture::text() {
  restore();
  std::string all;
  if (file_ < 0) return "<capture failed>";
  char buf[4096];
  lseek(file_, 0, SEEK_SET);
  for (ssize_t n; (n = read(file_, buf, sizeof(buf))) > 0;)
    all.append(buf, static_cast<size_t>(n));
  return all;
}

void capture::restore() {
  if (saved_ < 0) return;
  // Text still buffered by stdio must reach the file before the descriptor moves back, or it would
  // go to the real stream.
  fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
}

debug_level::debug_level(int level) { debug = level; }
debug_level::~debug_level() { debug = 0; }

bool stdin_from(const std::string &bytes) {
  int p[2];
  if (pipe(p) < 0) return false;
  bool ok = write(p[1], bytes.data(), bytes.size()) ==
                static_cast<ssize_t>(bytes.size()) &&
            dup2(p[0], 0) == 0;
  close(p[1]);
  // If descriptor 0 was closed beforehand, pipe() may have returned it as p[0], and closing it
  // would lose the new input.
  if (p[0] != 0) close(p[0]);
  clearerr(stdin);
  return ok;
}

temp_file::temp_file(const std::string &stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  if (fd < 0) return;
  close(fd);
  path_ = path.data();
}

temp_file::~temp_file() {
  if (!path_.empty()) unlink(path_.c_str());
}

temp_dir::temp_dir(const std::string &stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (mkdtemp(path.data()) != nullptr) path_ = path.data();
}

static int remove_entry(const char *path, const struct stat *, int,
                        struct FTW *) {
  return remove(path) < 0 ? -1 : 0;
}

temp_dir::~temp_dir() {
  // FTW_DEPTH visits a directory after its contents, since remove() needs it empty, and FTW_PHYS
  // keeps the walk from following symbolic links out of the tree.
  if (!path_.empty())
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

std::string replace_all(std::string text, const std::string &from,
                        const std::string &to) {
  // The search resumes after the inserted text, so replacing "a" with "aa" in "aba" gives "aabaa"
  // and stops.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size())
    text.replace(at, from.size(), to);
  return text;
}
