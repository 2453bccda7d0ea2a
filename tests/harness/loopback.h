// The tests bind their TCP sockets to 127.0.0.1 only, so that no other
// machine can reach what they open.
#ifndef TRELLMOX_TESTS_LOOPBACK_H
#define TRELLMOX_TESTS_LOOPBACK_H

// loopback_socket() binds to port, or to a port the kernel chooses when
// port is 0, and listens when backlog is above 0. It returns the socket
// and sets *bound to its port, or returns -1 with errno set.
int loopback_socket(int port, int backlog, int *bound);

#endif
