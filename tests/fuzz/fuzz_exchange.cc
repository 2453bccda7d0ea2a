// This target runs a whole permit dialogue from the fuzz input: the user
// name, alternate address and password, and the server's two replies, each
// reply one record of a sequenced-packet socket pair so that one read
// takes one reply. What the client puts on the wire and the status it ends
// with must be exactly what the protocol says, down to the refusal of an
// authentication string longer than the digest covers.
#include "exchange.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "digest.h"
#include "keep.h"
#include "line.h"
#include "oracle.h"
#include "status.h"
#include "trace.h"

namespace {

// The input is one flags byte, then user, address, password, first reply
// and verdict, separated by NUL bytes. Bit 0 of the flags asks for MD5,
// bits 1-2 give the debug level, and bit 3 asks for an alternate
// address.
std::vector<std::string> fields(const uint8_t *data, size_t size) {
  std::vector<std::string> out(5);
  size_t field = 0;
  for (size_t i = 0; i < size && field < out.size(); i++) {
    if (data[i] == '\0')
      field++;
    else
      out[field] += static_cast<char>(data[i]);
  }
  return out;
}

// This cuts a record to the reply the client takes from one read.
std::string reply_line(const std::string &record) {
  std::string line = record.substr(0, LINE_SIZE - 1);
  line = line.substr(0, line.find('\n'));
  return line.substr(0, line.find('\r'));
}

struct outcome {
  std::string wire;
  int status;
};

// expected() works out what the protocol says the client sends and how
// it ends.
outcome expected(const settings &s, const std::string &pass,
                 const std::string &first, const std::string &verdict) {
  outcome o{
      "USER " + std::string(s.user) + " " + std::to_string(s.version) + "\n",
      EXIT_BAD_REPLY};
  std::string auth_reply = reply_line(first);
  if (first.empty() || auth_reply.compare(0, 5, "AUTH ") != 0) return o;
  std::string auth = std::string(s.user) + ":";
  if (s.alt_ip != nullptr) auth += std::string(s.alt_ip) + ":";
  auth += auth_reply.substr(5) + ":" + pass;
  if (auth.size() > HASH_TEXT_MAX) return o;
  std::string digest = digest_hex(s.version, auth);
  o.wire += s.alt_ip != nullptr
                ? "IPERMIT " + std::string(s.alt_ip) + " " + digest + "\n"
                : "PERMIT " + digest + "\n";
  if (verdict.empty()) return o;
  o.status = reply_line(verdict).compare(0, 3, "OK ") == 0 ? EXIT_PERMITTED
                                                           : EXIT_DENIED;
  return o;
}

// A client that hung up with a reply unread leaves a reset to report
// once, ahead of the lines it sent.
std::string drain(int fd) {
  std::string all;
  char buf[1024];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0)
      all.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != ECONNRESET)
      return all;
  }
}

void send_record(int fd, const std::string &record) {
  if (!record.empty() && send(fd, record.data(), record.size(), MSG_NOSIGNAL) !=
                             static_cast<ssize_t>(record.size()))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> f = fields(data + 1, size - 1);
  settings s = {};
  s.version = (data[0] & 1) ? VERSION_MD5 : VERSION_SHA1;
  s.user = f[0].data();
  s.alt_ip = (data[0] & 8) ? f[1].data() : nullptr;
  if (!lines_fit(&s)) return 0;  // The client refuses it before sending.
  // The prompt keeps at most a line's bytes.
  if (f[2].size() >= LINE_SIZE) return 0;
  secret pass;
  memcpy(pass.text, f[2].data(), f[2].size());
  pass.len = f[2].size();

  int fd[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd) != 0) abort();
  send_record(fd[1], f[3]);
  if (!f[3].empty()) send_record(fd[1], f[4]);
  shutdown(fd[1], SHUT_WR);
  debug = (data[0] >> 1) & 3;
  outcome want = expected(s, f[2], f[3], f[4]);
  int status = run_exchange(fd[0], &s, &pass);
  debug = 0;
  fflush(stdout);

  if (status != want.status || drain(fd[1]) != want.wire) abort();
  // Once the answer is made, the password is wiped.
  const bool answered = want.wire.find('\n') + 1 < want.wire.size();
  if (answered &&
      (pass.len != 0 || memcmp(pass.text, secret().text, LINE_SIZE) != 0))
    abort();
  // The client closes its end only when it refuses to answer.
  if (fcntl(fd[0], F_GETFD) != -1) close(fd[0]);
  close(fd[1]);
  release_kept();
  return 0;
}
