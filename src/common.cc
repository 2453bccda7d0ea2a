#include "common.h"

#include "printable.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define DEBUG_PREFIX "DEBUG: "

int debug = 0;

/* The error of the first write to standard output that failed, or 0. */
static int stdout_errno = 0;

/*
 * A pointer to each kept block is held here to the end, so that leak
 * checkers see it reachable and tell a real leak apart. A run makes at
 * most seven: the user name, the alternate address, the password, two
 * replies, the authentication string and the answer. Volatile: stores
 * that nothing reads back would otherwise be dropped by the optimiser,
 * and the blocks with them.
 */
static char *volatile kept[8];
static size_t nkept;

/*
 * Called after each write to standard output: by the end errno may say
 * something else, and a line that failed on a terminal leaves nothing for
 * the last flush to fail on.
 */
void
note_stdout_error(void)
{
	if (stdout_errno == 0 && ferror(stdout))
		stdout_errno = errno;
}

/*
 * The verdict may never have reached the user: standard output on a full
 * device, or a closed pipe with SIGPIPE ignored. The status still tells
 * what the server decided; this says that its words were lost, with the
 * error of the write that failed.
 */
int
report_lost_output(void)
{
	int flushed = fflush(stdout) == 0;

	if (flushed && !ferror(stdout))
		return 0;
	if (flushed && stdout_errno != 0)
		errno = stdout_errno;
	perror("write()");
	return 1;
}

char *
keep_until_exit(char *block)
{
	if (block != NULL && nkept < sizeof(kept) / sizeof(kept[0]))
		kept[nkept++] = block;
	return block;
}

void
release_kept(void)
{
	while (nkept > 0)
		free(kept[--nkept]);
}

const char *
progname(const char *progpath)
{
	const char *slash = strrchr(progpath, '/');

	return slash ? slash + 1 : progpath;
}

/*
 * Trace lines are cut to LINE_SIZE - 1 bytes without notice; a trace is
 * never worth failing for.
 */
void
dbg(const char *fmt, ...)
{
	char line[LINE_SIZE] = DEBUG_PREFIX;
	const size_t prefix = sizeof(DEBUG_PREFIX) - 1;
	va_list ap;

	if (debug == 0)
		return;
	va_start(ap, fmt);
	vsnprintf(line + prefix, sizeof(line) - prefix, fmt, ap);
	va_end(ap);
	fputs(line, stdout);
	note_stdout_error();
}

/*
 * A line longer than LINE_SIZE - 1 bytes is sent cut, without its end:
 * callers weigh their fields with line_length() first, so none is.
 * MSG_NOSIGNAL: a peer that has gone away shows at the next read, with
 * its message, instead of killing the process silently with SIGPIPE.
 */
void
send_sock(int fd, const char *fmt, ...)
{
	char line[LINE_SIZE];
	va_list ap;
	int len;

	va_start(ap, fmt);
	len = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (len < 0)
		return;
	dbg("Sending '%s'\n", line);
	(void)send(fd, line, strlen(line), MSG_NOSIGNAL);
}

/* The length send_sock() would give the line, uncut. */
int
line_length(const char *fmt, ...)
{
	va_list ap;
	int len;

	va_start(ap, fmt);
	len = vsnprintf(NULL, 0, fmt, ap);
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
	char line[LINE_SIZE] = {0};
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
	return strdup(line);
}

void
chomp(char *string)
{
	string[strcspn(string, "\n")] = '\0';
	string[strcspn(string, "\r")] = '\0';
}
