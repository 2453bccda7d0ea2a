// A TCP socket bound to 127.0.0.1, the only address the tests use.
#ifndef TRELLMOX_TESTS_LOOPBACK_H
#define TRELLMOX_TESTS_LOOPBACK_H

// Binds to port (0: the kernel chooses) and, when backlog > 0, listens.
// Returns the socket and sets *bound to its port; -1 with errno on failure.
int loopback_socket(int port, int backlog, int *bound);

#endif
