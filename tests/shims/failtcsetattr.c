/*
 * The tests preload this shim so that the FAIL_TCSETATTR-th call of
 * tcsetattr(), 1 for the first, fails with EIO, as on a terminal that
 * hung up. Every other call goes to the C library.
 *
 * With HOLD_TCSETATTR, the call it counts, once it has changed the
 * terminal, returns only when the terminal has something to read, or
 * after ten seconds: keys typed meanwhile come in just after the change,
 * before the caller can look at what waits.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>

int
tcsetattr(int fd, int action, const struct termios *tio)
{
	static int calls;
	static int (*real)(int, int, const struct termios *);
	const char *fail = getenv("FAIL_TCSETATTR");
	const char *hold = getenv("HOLD_TCSETATTR");
	struct pollfd in = { fd, POLLIN, 0 };
	int set;

	calls++;
	if (fail != NULL && calls == atoi(fail)) {
		errno = EIO;
		return -1;
	}
	if (real == NULL)
		*(void **)&real = dlsym(RTLD_NEXT, "tcsetattr");
	if (real == NULL)
		return -1;
	set = real(fd, action, tio);
	if (set == 0 && hold != NULL && calls == atoi(hold))
		poll(&in, 1, 10000);
	return set;
}
