// The server's bytes are written at once and the connection closed. Each
// read takes the next LINE_SIZE - 1 bytes, and the reply is that piece up
// to its first NUL, cut at its first line feed and then at its first
// carriage return. Escaped for the terminal, the reply must keep every
// byte, as it came or as \xNN, and be harmless text by the test oracle.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keep.h"
#include "netline.h"
#include "oracle.h"
#include "printable.h"
#include "trace.h"

static std::string expected_reply(const std::string &piece) {
  std::string line = piece.c_str();
  line = line.substr(0, line.find('\n'));
  return line.substr(0, line.find('\r'));
}

// Printable ASCII passes unchanged, and any other byte passes or is
// written as \xNN. Nothing may be left out, since PRINTABLE_SIZE holds a
// line that is escaped whole.
static void check_escaped(const char *reply, const char *safe) {
  for (; *reply != '\0'; reply++) {
    unsigned char c = static_cast<unsigned char>(*reply);
    if (*safe == *reply) {
      safe++;
      continue;
    }
    const std::string escaped = "\\x" + hex_bytes(std::string(1, *reply));
    if ((c >= 0x20 && c < 0x7f) || strncmp(safe, escaped.c_str(), 4) != 0)
      abort();
    safe += 4;
  }
  if (*safe != '\0') abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string why = harm_in("");
  if (!why.empty()) {
    fprintf(stderr, "fuzz_reply: %s\n", why.c_str());
    exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd[2];
  if (size == 0 || size > 4096 || socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
    return 0;
  debug = data[0] & 1;
  std::string sent(reinterpret_cast<const char *>(data + 1), size - 1);
  if (write(fd[1], sent.data(), sent.size()) !=
      static_cast<ssize_t>(sent.size()))
    abort();
  close(fd[1]);
  for (size_t at = 0; at < sent.size(); at += LINE_SIZE - 1) {
    char *reply = recv_sock(fd[0]);
    if (reply == nullptr ||
        expected_reply(sent.substr(at, LINE_SIZE - 1)) != reply)
      abort();
    char safe[PRINTABLE_SIZE];
    make_printable(safe, sizeof(safe), reply);
    check_escaped(reply, safe);
    if (!harm_in(safe).empty()) abort();
  }
  if (recv_sock(fd[0]) != nullptr) abort();
  close(fd[0]);
  release_kept();
  debug = 0;
  return 0;
}
