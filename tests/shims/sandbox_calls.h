/*
 * These are the calls the client's sandbox refuses, and two it allows.
 * Each is made so that without the sandbox it fails otherwise or
 * succeeds harmlessly: on no descriptor, with no program, for no ring.
 * The shim makes them inside the client, and the test makes them in its
 * own, unsandboxed process to learn what they give there.
 */
#ifndef TRELLMOX_TESTS_SANDBOX_CALLS_H
#define TRELLMOX_TESTS_SANDBOX_CALLS_H

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

/* This calls getpid through the i386 ABI and gives the raw result, which
 * is -errno on failure. */
static inline long
sandbox_i386_getpid(void)
{
	long ret = 20; /* This is getpid's number in that ABI. */

	__asm__ volatile("int $0x80"
			 : "+a"(ret)
			 :
			 : "memory", "r8", "r9", "r10", "r11");
	return ret;
}

/* This gives 0 when the call named succeeded and its errno when it failed,
 * or -1 for a name it does not know. */
static inline int
sandbox_try(const char *name)
{
	static char *const argv[] = { NULL };
	const char *nowhere = "/nonexistent/trellmox-sandbox-test";
	unsigned char c = 'x';
	long r;

	errno = 0;
	if (strcmp(name, "ioctl_tiocsti") == 0)
		r = syscall(SYS_ioctl, -1, (unsigned long)TIOCSTI, &c);
	else if (strcmp(name, "ioctl_tiocsti_high_bits") == 0)
		r = syscall(SYS_ioctl, -1,
		    0xfff0000100000000UL | (unsigned long)TIOCSTI, &c);
	else if (strcmp(name, "ioctl_tioclinux") == 0)
		r = syscall(SYS_ioctl, -1, (unsigned long)TIOCLINUX, &c);
	else if (strcmp(name, "ioctl_tiocgwinsz") == 0)
		r = syscall(SYS_ioctl, -1, (unsigned long)TIOCGWINSZ, &c);
	else if (strcmp(name, "execve") == 0)
		r = syscall(SYS_execve, nowhere, argv, argv);
	else if (strcmp(name, "execveat") == 0)
		r = syscall(SYS_execveat, -1, nowhere, argv, argv, 0);
	else if (strcmp(name, "socket") == 0) {
		r = syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
		if (r >= 0) {
			close((int)r);
			r = 0;
		}
	} else if (strcmp(name, "connect") == 0)
		r = syscall(SYS_connect, -1, NULL, 0);
	else if (strcmp(name, "io_uring_setup") == 0)
		r = syscall(SYS_io_uring_setup, 1, NULL);
	else if (strcmp(name, "io_uring_enter") == 0)
		r = syscall(SYS_io_uring_enter, -1, 0, 0, 0, NULL, 0);
	else if (strcmp(name, "io_uring_register") == 0)
		r = syscall(SYS_io_uring_register, -1, 0, NULL, 0);
	else if (strcmp(name, "i386_getpid") == 0) {
		r = sandbox_i386_getpid();
		return r < 0 ? (int)-r : 0;
	} else if (strcmp(name, "x32_getpid") == 0)
		r = syscall(0x40000000L | SYS_getpid);
	else if (strcmp(name, "getpid") == 0)
		r = syscall(SYS_getpid);
	else
		return -1;
	return r < 0 ? errno : 0;
}

#endif
