/* The fallbacks compat.h names. A call in parentheses is the system's
 * own, never the macro. */
#define __STDC_WANT_LIB_EXT1__ 1
#include "compat.h"

#include <errno.h>
#include <sys/select.h>
#include <time.h>

/* Only what the program waits for: input, output, and urgent data as an
 * exception. A descriptor past FD_SETSIZE cannot be waited for here. */
int
compat_ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
    const sigset_t *mask)
{
	fd_set in, out, urgent;
	int top = -1, ready;

	FD_ZERO(&in);
	FD_ZERO(&out);
	FD_ZERO(&urgent);
	for (nfds_t i = 0; i < n; i++) {
		int fd = fds[i].fd;

		fds[i].revents = 0;
		if (fd < 0)
			continue;
		if (fd >= FD_SETSIZE) {
			errno = EINVAL;
			return -1;
		}
		if (fds[i].events & POLLIN)
			FD_SET(fd, &in);
		if (fds[i].events & POLLOUT)
			FD_SET(fd, &out);
		if (fds[i].events & POLLPRI)
			FD_SET(fd, &urgent);
		if (fd > top)
			top = fd;
	}
	ready = pselect(top + 1, &in, &out, &urgent, timeout, mask);
	if (ready <= 0)
		return ready;
	ready = 0;
	for (nfds_t i = 0; i < n; i++) {
		int fd = fds[i].fd;

		if (fd < 0)
			continue;
		/* Only what this entry asked for: another entry may name the
		 * same descriptor. */
		if ((fds[i].events & POLLIN) && FD_ISSET(fd, &in))
			fds[i].revents |= POLLIN;
		if ((fds[i].events & POLLOUT) && FD_ISSET(fd, &out))
			fds[i].revents |= POLLOUT;
		if ((fds[i].events & POLLPRI) && FD_ISSET(fd, &urgent))
			fds[i].revents |= POLLPRI;
		if (fds[i].revents != 0)
			ready++;
	}
	return ready;
}

void
compat_explicit_bzero(void *p, size_t n)
{
#ifdef TRELLMOX_HAVE_MEMSET_S
	(void)memset_s(p, n, 0, n);
#else
	memset(p, 0, n);
	/* The compiler must take it that this reads the bytes, and so
	 * cannot drop the memset as a store nobody reads. */
	__asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}

ssize_t
compat_send(int fd, const void *buf, size_t len, int flags)
{
#ifdef TRELLMOX_HAVE_SO_NOSIGPIPE
	int on = 1;

	(void)setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
	return (send)(fd, buf, len, flags);
#else
	/* A SIGPIPE already pending is left to the caller's mask; one that
	 * this send raised is taken here, so that it is never delivered. */
	sigset_t pipe_only, found, pending;
	const struct timespec now = { 0, 0 };
	ssize_t sent;
	int saved;

	sigemptyset(&pipe_only);
	sigaddset(&pipe_only, SIGPIPE);
	if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE))
		return (send)(fd, buf, len, flags);
	if (sigprocmask(SIG_BLOCK, &pipe_only, &found) != 0)
		return -1;
	sent = (send)(fd, buf, len, flags);
	saved = errno;
	/* The signal a failed send raised is pending at once, so a wait
	 * of no time takes it. */
	if (sent < 0 && saved == EPIPE)
		(void)sigtimedwait(&pipe_only, NULL, &now);
	(void)sigprocmask(SIG_SETMASK, &found, NULL);
	errno = saved;
	return sent;
#endif
}
