/*
 * The tests preload this shim so that socket() for the Internet fails
 * with EACCES, as when a security policy forbids the program the
 * network. Other families, such as the C library's own local sockets,
 * are made as usual.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

int
socket(int domain, int type, int protocol)
{
	if (domain == AF_INET || domain == AF_INET6) {
		errno = EACCES;
		return -1;
	}
	return (int)syscall(SYS_socket, domain, type, protocol);
}
