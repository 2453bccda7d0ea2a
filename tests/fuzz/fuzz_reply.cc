// Bytes from the server: one reply read, trimmed, traced, escaped and
// tested for the keywords, as the client does with each reply.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd[2];
  if (size == 0 || size > 4096 ||
      socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
    return 0;
  debug = data[0] & 1;
  if (write(fd[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    close(fd[0]);
    close(fd[1]);
    return 0;
  }
  close(fd[1]);
  for (char *reply; (reply = recv_sock(fd[0])) != nullptr; free(reply)) {
    char safe[SAFE_SIZE];
    escape_ctl(safe, sizeof(safe), reply);
    if (strlen(safe) >= sizeof(safe) || strlen(reply) > LINE_SIZE - 1) abort();
    volatile bool auth = strncmp(reply, "AUTH ", 5) == 0;
    volatile bool ok = strncmp(reply, "OK ", 3) == 0;
    (void)auth;
    (void)ok;
  }
  close(fd[0]);
  debug = 0;
  return 0;
}
