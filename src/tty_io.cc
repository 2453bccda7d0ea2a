#include "tty_io.h"

#include "compat.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/*
 * This returns the bytes read (at most size), 0 at the end of input,
 * LINE_FAILED or LINE_SIGNALLED. A descriptor left non-blocking is waited
 * on, and its flags are left alone. In the background the read is made
 * at once, because it brings SIGTTIN or an error where a wait for input
 * would sit silent.
 */
static int
read_some(char *buf, size_t size, const struct found_signals *sigs)
{
	for (;;) {
		if (signal_noted())
			return LINE_SIGNALLED;
		if (!in_background() &&
		    wait_for(STDIN_FILENO, POLLIN, sigs) < 0) {
			perror("ppoll()");
			return LINE_FAILED;
		}
		if (signal_noted())
			return LINE_SIGNALLED;
		open_mask(sigs);
		ssize_t n = read(STDIN_FILENO, buf, size);
		int saved_errno = errno;
		close_mask(sigs);
		if (n >= 0)
			return static_cast<int>(n);
		if (saved_errno != EINTR && saved_errno != EAGAIN) {
			errno = saved_errno;
			perror("read()");
			return LINE_FAILED;
		}
	}
}

/* In canonical mode only a line feed ends a line: the terminal's own
 * end-of-line characters are bytes of it, as fgets() takes them. On a
 * terminal left in raw mode, Enter gives a carriage return, which ends
 * the line too. */
static int
ends_line(char c, int canonical)
{
	return c == '\n' || (c == '\r' && !canonical);
}

/*
 * The first size - 1 bytes of the line are kept. The rest of a line too
 * long for the buffer is read and dropped: left in the terminal, the
 * user's shell would run it as a command and keep it in its history.
 *
 * In canonical mode the terminal hands over at most a whole line a read
 * (a line feed typed after Control-V is not its end), and Linux keeps at
 * most 4095 bytes of it. When the terminal's end-of-line character or
 * the end of input cuts a read short, reading goes on to the line feed,
 * or to the end of input for a last line without one. On a terminal in
 * raw mode the read takes a byte at a time, so that nothing past the
 * line's end is taken.
 */
int
read_line(char *line, size_t size, int canonical,
    const struct found_signals *sigs)
{
	char chunk[4096];
	const size_t step = canonical ? sizeof(chunk) : 1;
	size_t len = 0, used = 0;
	int got;

	do {
		got = read_some(chunk, step, sigs);
		if (got <= 0)
			break;
		if (static_cast<size_t>(got) > used)
			used = static_cast<size_t>(got);
		size_t kept = static_cast<size_t>(got) < size - 1 - len ?
		    static_cast<size_t>(got) :
		    size - 1 - len;
		memcpy(line + len, chunk, kept);
		len += kept;
	} while (!ends_line(chunk[got - 1], canonical));
	/* Only what a read filled can hold the line. */
	explicit_bzero(chunk, used);
	line[len] = '\0';
	if (got < 0)
		return got;
	return got == 0 && len == 0 ? LINE_NONE : LINE_READ;
}

/*
 * The text goes straight to the descriptor, not through stdio, so that a
 * write that has to wait (a full pipe, a terminal stopped by Control-S, a
 * descriptor left non-blocking) waits like a read, and a signal can end
 * it without leaving a stream in error.
 */
size_t
write_all(int fd, const char *text, size_t len,
    const struct found_signals *sigs)
{
	size_t done = 0;

	while (done < len && !signal_noted()) {
		if (wait_for(fd, POLLOUT, sigs) < 0)
			break;
		open_mask(sigs);
		ssize_t n =
		    signal_noted() ? 0 : write(fd, text + done, len - done);
		int saved_errno = errno;
		close_mask(sigs);
		if (n > 0)
			done += static_cast<size_t>(n);
		else if (n == 0 ||
		    (saved_errno != EINTR && saved_errno != EAGAIN))
			break;
	}
	return done;
}
