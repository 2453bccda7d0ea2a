#include "loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

int loopback_socket(int port, int backlog, int *bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A listener may take its port back at once, but a port held only to
  // stay closed must not be shareable.
  int on = 1;
  if (backlog > 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof(sin);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) < 0 ||
      (backlog > 0 && listen(fd, backlog) < 0) ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) < 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  *bound = ntohs(sin.sin_port);
  return fd;
}
