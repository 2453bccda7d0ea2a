#include "sandbox.h"

#include "trace.h"

#ifdef __linux__
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

/*
 * The filter knows the calls of one architecture. On x86_64 a program
 * may also make i386 calls through int 0x80, where socketcall and the
 * compat ioctl live, and x32 calls, whose numbers have bit 30 set. The
 * filter refuses both ABIs whole rather than list their numbers too.
 */
#if defined(__linux__) && defined(__x86_64__)
#define FILTER_ARCH AUDIT_ARCH_X86_64
#define OTHER_ABI_BIT 0x40000000U
#endif

#ifdef FILTER_ARCH

#define NR_OFFSET offsetof(struct seccomp_data, nr)
#define ARCH_OFFSET offsetof(struct seccomp_data, arch)
/* The kernel takes the request as an unsigned int, so only the low word
 * is compared; otherwise a request with high bits set would pass. */
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define REQUEST_OFFSET offsetof(struct seccomp_data, args[1])
#else
#define REQUEST_OFFSET (offsetof(struct seccomp_data, args[1]) + 4)
#endif

#define LOAD(offset) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (offset))
#define RETURN(action) BPF_STMT(BPF_RET | BPF_K, (action))
/* A jump is relative: this is the offset from instruction at forward to
 * instruction to. */
#define TO(to, at) ((to) - (at)-1)
/* Instruction at goes to the refusal when the word loaded is value. */
#define REFUSE_IF(value, at)                                                   \
	BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (value), TO(REFUSAL, at), 0)

#define IOCTL_REQUEST 13
#define REFUSAL 17

/*
 * Every call is allowed unless it is refused: a list of what is allowed
 * would stop valgrind, the leak checker and the test shims, and would
 * differ between C libraries. ptrace stays allowed for the leak checker.
 * Each line is numbered with its place, so that the jumps can be checked.
 */
static struct sock_filter program[] = {
	/* 0 */ LOAD(ARCH_OFFSET),
	/* 1 */
	BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTER_ARCH, 0, TO(REFUSAL, 1)),
	/* 2 */ LOAD(NR_OFFSET),
	/* 3 */
	BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, OTHER_ABI_BIT, TO(REFUSAL, 3), 0),
	/* 4 */
	BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, TO(IOCTL_REQUEST, 4),
	    0),
	/* 5 */ REFUSE_IF(__NR_execve, 5),
	/* 6 */ REFUSE_IF(__NR_execveat, 6),
	/* 7 */ REFUSE_IF(__NR_socket, 7),
	/* 8 */ REFUSE_IF(__NR_connect, 8),
	/* 9 */ REFUSE_IF(__NR_io_uring_setup, 9),
	/* 10 */ REFUSE_IF(__NR_io_uring_enter, 10),
	/* 11 */ REFUSE_IF(__NR_io_uring_register, 11),
	/* 12 */ RETURN(SECCOMP_RET_ALLOW),
	/* No ioctl may type into a terminal or work the console. */
	/* 13 */ LOAD(REQUEST_OFFSET),
	/* 14 */ REFUSE_IF(TIOCSTI, 14),
	/* 15 */ REFUSE_IF(TIOCLINUX, 15),
	/* 16 */ RETURN(SECCOMP_RET_ALLOW),
	/* 17 */ RETURN(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
};
static_assert(sizeof(program) / sizeof(program[0]) == REFUSAL + 1,
    "the refusal is the last instruction");

/* PR_SET_NO_NEW_PRIVS comes first, because an unprivileged process may
 * not install a filter without it. */
void
enter_sandbox(void)
{
	struct sock_fprog prog = { static_cast<unsigned short>(
				       sizeof(program) / sizeof(program[0])),
		program };

	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
		/* Linux's C libraries print errno's message for %m: strerror()
		 * would be one more import to bind at every start. */
		dbg("No sandbox: %m\n");
}

#else

void
enter_sandbox(void)
{
	dbg("No sandbox: its filter does not know this architecture\n");
}

#endif
