#include "netline.h"

#include "compat.h"
#include "keep.h"
#include "printable.h"
#include "trace.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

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
	len = vformat_line(line, sizeof(line), fmt, ap);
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
	len = vformat_line(NULL, 0, fmt, ap);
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
	return keep_copy(line);
}
