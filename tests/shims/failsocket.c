/*
 * The tests preload this shim so that socket() for the Internet fails
 * with EACCES, as when a security policy forbids the program the
 * network. Other families, such as the C library's own local sockets,
 * are made as usual.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <sys/socket.h>

int
socket(int domain, int type, int protocol)
{
	static int (*real)(int, int, int);

	if (domain == AF_INET || domain == AF_INET6) {
		errno = EACCES;
		return -1;
	}
	if (real == NULL)
		*(void **)&real = dlsym(RTLD_NEXT, "socket");
	return real == NULL ? -1 : real(domain, type, protocol);
}
