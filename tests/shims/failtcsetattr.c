/*
 * The tests preload this shim so that the FAIL_TCSETATTR-th call of
 * tcsetattr(), 1 for the first, fails with EIO, as on a terminal that
 * hung up. Every other call goes to the C library.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <termios.h>

int
tcsetattr(int fd, int action, const struct termios *tio)
{
	static int calls;
	static int (*real)(int, int, const struct termios *);
	const char *fail = getenv("FAIL_TCSETATTR");

	if (fail != NULL && ++calls == atoi(fail)) {
		errno = EIO;
		return -1;
	}
	if (real == NULL)
		*(void **)&real = dlsym(RTLD_NEXT, "tcsetattr");
	return real == NULL ? -1 : real(fd, action, tio);
}
