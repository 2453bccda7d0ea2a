/*
 * The tests preload this shim to try the sandbox from inside the client.
 * Once the client has read its first reply from the server, it is in
 * its sandbox, and the shim makes each call named in TRYSANDBOX_CALLS
 * (blank-separated) and writes "name errno" a line to the file
 * TRYSANDBOX_REPORT, with 0 for a call that succeeded. The report is
 * opened when the shim is loaded, since the sandbox refuses open, and so
 * is /proc/self/status, whose NoNewPrivs and Seccomp fields, read once
 * the sandbox is on, end the report as "no_new_privs N" and
 * "seccomp N". With
 * TRYSANDBOX_REFUSE_FILTER set, the filter's install fails with EINVAL,
 * as on a kernel without seccomp. A fortified build reads through
 * __read_chk, which is caught as read is.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include "sandbox_calls.h"

static int tried;
static int report = -1;
static int status = -1;

__attribute__((constructor)) static void
open_report(void)
{
	const char *path = getenv("TRYSANDBOX_REPORT");

	(void)sandbox_parent();
	if (path != NULL)
		report =
		    open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
}

/* This writes "name value" for the field of /proc/self/status, or -1
 * for a field that is not there. */
static void
report_field(int fd, const char *text, const char *field, const char *name)
{
	const char *at = strstr(text, field);
	char line[64];
	int n;

	n = snprintf(line, sizeof(line), "%s %ld\n", name,
	    at ? strtol(at + strlen(field), NULL, 10) : -1L);
	if (n > 0 && (size_t)n < sizeof(line))
		(void)!write(fd, line, (size_t)n);
}

static void
report_status(int fd)
{
	char text[4096];
	long n =
	    status < 0 ? -1 : syscall(SYS_read, status, text, sizeof(text) - 1);

	text[n > 0 ? n : 0] = '\0';
	report_field(fd, text, "\nNoNewPrivs:", "no_new_privs");
	report_field(fd, text, "\nSeccomp:", "seccomp");
}

static void
try_calls(void)
{
	const char *calls = getenv("TRYSANDBOX_CALLS");
	char names[1024], line[128];
	char *name, *next;
	int fd = report;

	if (calls == NULL || fd < 0 || strlen(calls) >= sizeof(names))
		return;
	strcpy(names, calls);
	for (name = strtok_r(names, " ", &next); name != NULL;
	     name = strtok_r(NULL, " ", &next)) {
		int n = snprintf(line, sizeof(line), "%s %d\n", name,
		    sandbox_try(name));

		if (n > 0 && (size_t)n < sizeof(line) &&
		    write(fd, line, (size_t)n) != n)
			break;
	}
	report_status(fd);
	close(fd);
}

/* The first read of a reply from the server, once it has read n bytes. */
static ssize_t
after_read(int fd, ssize_t n)
{
	struct stat st;
	int saved = errno;

	if (n > 0 && !tried && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
		tried = 1;
		try_calls();
	}
	errno = saved;
	return n;
}

ssize_t
read(int fd, void *buf, size_t count)
{
	static ssize_t (*real)(int, void *, size_t);

	if (real == NULL)
		*(void **)&real = dlsym(RTLD_NEXT, "read");
	return real == NULL ? -1 : after_read(fd, real(fd, buf, count));
}

ssize_t __read_chk(int, void *, size_t, size_t);

ssize_t
__read_chk(int fd, void *buf, size_t count, size_t size)
{
	static ssize_t (*real)(int, void *, size_t, size_t);

	if (real == NULL)
		*(void **)&real = dlsym(RTLD_NEXT, "__read_chk");
	return real == NULL ? -1 : after_read(fd, real(fd, buf, count, size));
}

int
prctl(int option, ...)
{
	static int (*real)(int, ...);
	unsigned long arg[4];
	va_list ap;

	va_start(ap, option);
	for (int i = 0; i < 4; i++)
		arg[i] = va_arg(ap, unsigned long);
	va_end(ap);
	if (option == PR_SET_SECCOMP && getenv("TRYSANDBOX_REFUSE_FILTER")) {
		errno = EINVAL;
		return -1;
	}
	if (real == NULL)
		*(void **)&real = dlsym(RTLD_NEXT, "prctl");
	return real == NULL ? -1 : real(option, arg[0], arg[1], arg[2], arg[3]);
}
