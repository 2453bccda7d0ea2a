#include "netline.h"

#include "compat.h"
#include "keep.h"
#include "printable.h"
#include "trace.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* This writes value in decimal to the end of digits, and returns where
 * it starts. */
static const char *
decimal(char (&digits)[12], int value)
{
	unsigned int rest = value < 0 ? 0U - static_cast<unsigned int>(value) :
					static_cast<unsigned int>(value);
	char *at = digits + sizeof(digits);

	do {
		*--at = static_cast<char>('0' + rest % 10);
		rest /= 10;
	} while (rest > 0);
	if (value < 0)
		*--at = '-';
	return at;
}

/*
 * The protocol's lines hold only %s and %d, and are laid out by hand:
 * the lines are weighed before the prompt, where vsnprintf(), the run's
 * first formatting, cost 1,000 instructions and 32 KiB of peak memory,
 * and each line sent through it cost 400 more. This lays the line out as
 * snprintf() would, cut to fit size bytes with its terminator (with size
 * 0 it only measures), and returns the whole line's length, or -1 for a
 * format with any other conversion.
 */
static int
lay_out(char *line, size_t size, const char *fmt, va_list ap)
{
	char digits[12];
	size_t len = 0;

	for (const char *p = fmt; *p != '\0'; p++) {
		const char *piece = p;
		size_t n = 1;

		if (*p == '%' && p[1] == 's') {
			piece = va_arg(ap, const char *);
			n = strlen(piece);
		} else if (*p == '%' && p[1] == 'd') {
			piece = decimal(digits, va_arg(ap, int));
			n = static_cast<size_t>(
			    digits + sizeof(digits) - piece);
		} else if (*p == '%')
			return -1;
		p += *p == '%';
		if (len + 1 < size)
			memcpy(line + len, piece,
			    n < size - 1 - len ? n : size - 1 - len);
		len += n;
	}
	if (size > 0)
		line[len < size ? len : size - 1] = '\0';
	return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}

/*
 * A line longer than LINE_SIZE - 1 bytes would be sent cut, without its
 * end, but callers weigh their fields with line_length() first, so none
 * is. MSG_NOSIGNAL lets a peer that has gone away show at the next read,
 * with its message, instead of killing the process silently with SIGPIPE.
 */
void
send_sock(int fd, const char *fmt, ...)
{
	char line[LINE_SIZE];
	va_list ap;
	int len;

	va_start(ap, fmt);
	len = lay_out(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (len < 0)
		return;
	dbg("Sending '%s'\n", line);
	(void)send(fd, line, strlen(line), MSG_NOSIGNAL);
}

int
line_length(const char *fmt, ...)
{
	va_list ap;
	int len;

	va_start(ap, fmt);
	len = lay_out(NULL, 0, fmt, ap);
	va_end(ap);
	return len;
}

/*
 * One read is one reply: the protocol sends a line and waits for the
 * answer, so a reply is taken to arrive whole. What follows the first
 * line end in that read is dropped, a NUL byte ends the reply, and a
 * reply the peer wrote in two pieces is read as two replies.
 */
char *
recv_sock(int fd)
{
	char line[LINE_SIZE] = { 0 };
	ssize_t n;

	n = read(fd, line, sizeof(line) - 1);
	if (n < 0) {
		perror("read()");
		return NULL;
	}
	if (n == 0) {
		fputs("read(): EOF on socket.\n", stderr);
		return NULL;
	}
	chomp(line);
	if (debug) {
		char safe[PRINTABLE_SIZE];

		make_printable(safe, sizeof(safe), line);
		dbg("Received: '%s'\n", safe);
	}
	return keep_until_exit(strdup(line));
}
