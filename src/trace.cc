#include "trace.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define DEBUG_PREFIX "DEBUG: "

int debug = 0;

/* This holds the error of the first failed write to standard output, or 0. */
static int stdout_errno = 0;

/*
 * This is called after each write to standard output, because by the
 * end errno may say something else, and a line that failed on a terminal
 * leaves nothing for the last flush to fail on.
 */
void
note_stdout_error(void)
{
	if (stdout_errno == 0 && ferror(stdout))
		stdout_errno = errno;
}

/*
 * The verdict may never have reached the user: standard output may be a
 * full device, or a closed pipe with SIGPIPE ignored. The status still
 * tells what the server decided; this says that its words were lost,
 * with the error of the write that failed.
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
