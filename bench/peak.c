/*
 * peak FILE PROGRAM [ARG...] runs PROGRAM with address randomisation off
 * and writes into FILE its peak resident memory in KiB, read from
 * /proc/PID/status (VmHWM) as it exits, while its memory is still whole.
 * It exits with PROGRAM's status.
 *
 * The kernel's own figure, the ru_maxrss that /usr/bin/time prints, is
 * taken from per-CPU counters that are summed only roughly: on a machine
 * with many cores it moved by 128 KiB from run to run of the same
 * program. /proc/PID/status sums them exactly.
 *
 * A signal that stops PROGRAM here is handed on to it; nothing else of
 * job control is made for: the bench's runs use none.
 */
#include <signal.h>
#include <stdio.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static int
fail(const char *what)
{
	perror(what);
	return 125;
}

/* This copies the VmHWM line's figure into out; 0 when it was found. */
static int
read_peak(pid_t pid, FILE *out)
{
	char path[64], line[256];
	FILE *status;
	long kib = -1;

	snprintf(path, sizeof(path), "/proc/%ld/status", (long)pid);
	if ((status = fopen(path, "r")) == NULL)
		return -1;
	while (fgets(line, sizeof(line), status) != NULL)
		if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
			break;
	fclose(status);
	if (kib < 0)
		return -1;
	fprintf(out, "%ld\n", kib);
	return 0;
}

int
main(int argc, char *argv[])
{
	const int exit_stop = SIGTRAP | PTRACE_EVENT_EXIT << 8;
	FILE *out;
	pid_t pid;
	int st, sig, found = 0;

	if (argc < 3) {
		fputs("usage: peak FILE PROGRAM [ARG...]\n", stderr);
		return 125;
	}
	if ((out = fopen(argv[1], "w")) == NULL)
		return fail(argv[1]);
	if ((pid = fork()) < 0)
		return fail("fork()");
	if (pid == 0) {
		if (personality(ADDR_NO_RANDOMIZE) < 0 ||
		    ptrace(PTRACE_TRACEME, 0, NULL, NULL) < 0)
			_exit(fail("peak"));
		execv(argv[2], argv + 2);
		_exit(fail(argv[2]));
	}
	/* The first stop is the one at exec. */
	if (waitpid(pid, &st, 0) < 0 || !WIFSTOPPED(st))
		return fail("waitpid()");
	if (ptrace(PTRACE_SETOPTIONS, pid, NULL,
		(void *)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) < 0)
		return fail("ptrace()");
	sig = 0;
	for (;;) {
		if (ptrace(PTRACE_CONT, pid, NULL, (void *)(long)sig) < 0)
			return fail("ptrace()");
		if (waitpid(pid, &st, 0) < 0)
			return fail("waitpid()");
		if (!WIFSTOPPED(st))
			break;
		sig = 0;
		if (st >> 8 == exit_stop)
			found = read_peak(pid, out) == 0;
		else if (WSTOPSIG(st) != SIGTRAP)
			sig = WSTOPSIG(st);
	}
	if (fclose(out) != 0 || !found) {
		fputs("peak: no VmHWM read\n", stderr);
		return 125;
	}
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
