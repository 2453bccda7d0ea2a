/*
 * These are calls the client's sandbox refuses, and some it allows. Each
 * is made so that without the sandbox it fails otherwise or succeeds
 * harmlessly: on no descriptor, with no program, for no process, with
 * flags no kernel takes. The shim makes them inside the client, and the
 * test makes them in its own, unsandboxed process to learn what they
 * give there. A call that an architecture does not have is not listed
 * there.
 */
#ifndef TRELLMOX_TESTS_SANDBOX_CALLS_H
#define TRELLMOX_TESTS_SANDBOX_CALLS_H

#include <errno.h>
#include <fcntl.h>
#include <linux/net.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__) && !defined(__ILP32__)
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
#endif

#define SANDBOX_NOWHERE "/nonexistent/trellmox-sandbox-test"

/* Another process of the same user: the client's parent, asked once,
 * before the sandbox, since the sandbox refuses getppid. */
static inline pid_t
sandbox_parent(void)
{
	static pid_t parent;

	if (parent == 0)
		parent = getppid();
	return parent;
}

/* A call that made something gives it back. */
static inline long
sandbox_closed(long fd)
{
	if (fd >= 0) {
		close((int)fd);
		return 0;
	}
	return fd;
}

/* A child that was made ends at once. */
static inline long
sandbox_reaped(long pid)
{
	if (pid == 0)
		_exit(0);
	if (pid > 0) {
		waitpid((pid_t)pid, NULL, 0);
		return 0;
	}
	return pid;
}

static inline long
sandbox_try_ioctl(const char *name)
{
	static const struct {
		const char *name;
		unsigned long request;
	} requests[] = {
		{ "tiocsti", TIOCSTI },
		{ "tioclinux", TIOCLINUX },
		{ "tiocspgrp", TIOCSPGRP },
		{ "tcgets", TCGETS },
		{ "tiocgwinsz", TIOCGWINSZ },
	};
	unsigned char c[64] = { 0 };
	const char *high = "_high_bits";

	for (size_t i = 0; i < sizeof(requests) / sizeof(requests[0]); i++) {
		size_t n = strlen(requests[i].name);
		unsigned long request = requests[i].request;

		if (strncmp(name, requests[i].name, n) != 0)
			continue;
		if (strcmp(name + n, high) == 0 && sizeof(long) == 8)
			request |= (unsigned long)0xfff00001UL
			    << (sizeof(long) * 4);
		else if (name[n] != '\0')
			continue;
		return syscall(SYS_ioctl, -1, request, c);
	}
	errno = EDOM;
	return -2;
}

/* This gives 0 when the call named succeeded and its errno when it failed,
 * or -1 for a name it does not know. */
static inline int
sandbox_try(const char *name)
{
	static char *const argv[] = { NULL };
	int sv[2];
	long r;

	errno = 0;
	if (strncmp(name, "ioctl_", 6) == 0) {
		r = sandbox_try_ioctl(name + 6);
		if (r == -2)
			return -1;
	} else if (strcmp(name, "execve") == 0)
		r = syscall(SYS_execve, SANDBOX_NOWHERE, argv, argv);
	else if (strcmp(name, "execveat") == 0)
		r = syscall(SYS_execveat, -1, SANDBOX_NOWHERE, argv, argv, 0);
	else if (strcmp(name, "socket") == 0)
		r = sandbox_closed(
		    syscall(SYS_socket, AF_INET, SOCK_STREAM, 0));
	else if (strcmp(name, "connect") == 0)
		r = syscall(SYS_connect, -1, NULL, 0);
	else if (strcmp(name, "socketpair") == 0) {
		r = syscall(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, sv);
		if (r == 0) {
			close(sv[0]);
			close(sv[1]);
		}
	}
#ifdef SYS_socketcall
	else if (strcmp(name, "socketcall_socket") == 0) {
		unsigned long args[3] = { AF_INET, SOCK_STREAM, 0 };

		r = sandbox_closed(syscall(SYS_socketcall, SYS_SOCKET, args));
	} else if (strcmp(name, "socketcall_connect") == 0) {
		unsigned long args[3] = { (unsigned long)-1, 0, 0 };

		r = syscall(SYS_socketcall, SYS_CONNECT, args);
	}
#endif
	else if (strcmp(name, "io_uring_setup") == 0)
		r = syscall(SYS_io_uring_setup, 1, NULL);
	else if (strcmp(name, "io_uring_enter") == 0)
		r = syscall(SYS_io_uring_enter, -1, 0, 0, 0, NULL, 0);
	else if (strcmp(name, "io_uring_register") == 0)
		r = syscall(SYS_io_uring_register, -1, 0, NULL, 0);
	else if (strcmp(name, "memfd_create") == 0)
		r = syscall(SYS_memfd_create, "trellmox", ~0U);
	else if (strcmp(name, "ptrace") == 0)
		r = syscall(SYS_ptrace, PTRACE_ATTACH, 0, NULL, NULL);
	else if (strcmp(name, "process_vm_writev") == 0)
		r = syscall(SYS_process_vm_writev, 0, NULL, 0, NULL, 0, 0);
	else if (strcmp(name, "pidfd_open") == 0)
		r = sandbox_closed(syscall(SYS_pidfd_open, 0, 0));
	else if (strcmp(name, "pidfd_getfd") == 0)
		r = syscall(SYS_pidfd_getfd, -1, 0, 0);
#ifdef SYS_open
	else if (strcmp(name, "open_for_writing") == 0)
		r = syscall(SYS_open, SANDBOX_NOWHERE, O_WRONLY | O_CREAT,
		    0600);
#endif
	else if (strcmp(name, "openat_for_writing") == 0)
		r = syscall(SYS_openat, AT_FDCWD, SANDBOX_NOWHERE,
		    O_WRONLY | O_CREAT, 0600);
#ifdef SYS_fork
	else if (strcmp(name, "fork") == 0)
		r = sandbox_reaped(syscall(SYS_fork));
#endif
	/* CLONE_SIGHAND without CLONE_VM is refused by every kernel. */
	else if (strcmp(name, "clone") == 0)
		r = syscall(SYS_clone, CLONE_SIGHAND, 0, NULL, NULL, 0);
	else if (strcmp(name, "clone3") == 0)
		r = syscall(SYS_clone3, NULL, 0);
	else if (strcmp(name, "unshare") == 0)
		r = syscall(SYS_unshare, 1);
	else if (strcmp(name, "setns") == 0)
		r = syscall(SYS_setns, -1, 0);
	else if (strcmp(name, "kill_parent") == 0)
		r = syscall(SYS_kill, sandbox_parent(), 0);
	else if (strcmp(name, "kill_self") == 0)
		r = syscall(SYS_kill, getpid(), 0);
	else if (strcmp(name, "tgkill_self") == 0)
		r = syscall(SYS_tgkill, getpid(), getpid(), 0);
	else if (strcmp(name, "prctl_set_dumpable") == 0) {
		long now = syscall(SYS_prctl, PR_GET_DUMPABLE, 0, 0, 0, 0);

		r = syscall(SYS_prctl, PR_SET_DUMPABLE, now < 0 ? 0 : now, 0, 0,
		    0);
	}
#if defined(__x86_64__) && !defined(__ILP32__)
	else if (strcmp(name, "i386_getpid") == 0) {
		r = sandbox_i386_getpid();
		return r < 0 ? (int)-r : 0;
	} else if (strcmp(name, "x32_getpid") == 0)
		r = syscall(0x40000000L | SYS_getpid);
#endif
	else if (strcmp(name, "getpid") == 0)
		r = syscall(SYS_getpid);
	else
		return -1;
	return r < 0 ? errno : 0;
}

#endif
