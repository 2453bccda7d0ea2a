/*
 * The sandbox is a seccomp filter that allows a list of calls and refuses
 * every other. The list is what the run makes once connected, on any of
 * its paths: reading and writing the socket and the standard streams,
 * what stdio's first write asks of a stream, memory for the C library,
 * the signal calls of a way out such as abort, and exit. It was taken
 * from strace over the whole end-to-end suite and then read against the
 * C libraries' rare paths (a failed or short write, a full disk, a
 * fortify failure that aborts, malloc growing by brk or mmap, musl's
 * writev and tkill).
 *
 * A refused call fails with EPERM. Killing the process instead would
 * turn a call that only a rare path of the C library makes into a death
 * by SIGSYS, with a status that says nothing of the exchange; ENOSYS
 * would make the C library try an older call in its place. With EPERM
 * the call fails as a call may, and the run ends with its own status;
 * the terminal was put back before the connection opened.
 *
 * The program is built from the rules below when the client is compiled:
 * each rule is one line, and the builder computes every jump. Only the
 * checks of kill and tgkill, which compare with this process's id, are
 * filled in at run time. The architecture is
 * checked first. On x86_64 a program may also make i386 calls through
 * int 0x80 and x32 calls, whose numbers have bit 30 set; the first carry
 * another architecture value, and both are refused whole.
 */
#include "sandbox.h"

#include "trace.h"

#ifdef __linux__
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define UNDER_VALGRIND (RUNNING_ON_VALGRIND != 0)
#endif
#endif
#ifndef UNDER_VALGRIND
#define UNDER_VALGRIND 0
#endif

#if defined(__x86_64__) && !defined(__ILP32__)
#define FILTER_ARCH AUDIT_ARCH_X86_64
#define OTHER_ABI_BIT 0x40000000U
#elif defined(__i386__)
#define FILTER_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && !defined(__ILP32__)
#define FILTER_ARCH AUDIT_ARCH_AARCH64
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZER_BUILD 1
#endif
#endif
#endif

#ifdef FILTER_ARCH

/* A rule allows one call, with up to two of its arguments checked. The
 * kernel takes the arguments checked here (a request, a process id, a
 * socket call) as 32-bit values, so only their low word is compared: a
 * request with high bits set is the same request to the kernel. */
struct arg_check {
	int arg;
	int self;	    /* The value is this process's id. */
	unsigned int value; /* Otherwise it is this. */
};

#define MAX_CHECKS 2

struct rule {
	int nr;
	int checks;
	struct arg_check check[MAX_CHECKS];
};

/* clang-format off */
#define ALLOW(call) { __NR_##call, 0, {} }
#define ALLOW_IF(call, arg, value) { __NR_##call, 1, { { (arg), 0, (value) } } }
#define ALLOW_TO_SELF(call, arg) { __NR_##call, 1, { { (arg), 1, 0 } } }
#define ALLOW_TO_SELF2(call, arg1, arg2)                                       \
	{ __NR_##call, 2, { { (arg1), 1, 0 }, { (arg2), 1, 0 } } }
/* clang-format on */

/* The most frequent calls come first, since the rules are tried in
 * order. */
static constexpr struct rule allowed[] = {
	ALLOW(read),
	ALLOW(write),
#ifdef __NR_sendto
	ALLOW(sendto),
#endif
#ifdef __NR_recvfrom
	ALLOW(recvfrom),
#endif
#ifdef __NR_socketcall
	/* i386's C library may reach send and recv through socketcall,
	 * whose first argument names the call. */
	ALLOW_IF(socketcall, 0, SYS_SEND),
	ALLOW_IF(socketcall, 0, SYS_RECV),
	ALLOW_IF(socketcall, 0, SYS_SENDTO),
	ALLOW_IF(socketcall, 0, SYS_RECVFROM),
#endif
	ALLOW(readv),
	ALLOW(writev),
	ALLOW(close),
	/* perror writes through a stream of its own on a copy of standard
	 * error. */
	ALLOW(dup),
#ifdef __NR_fcntl
	ALLOW_IF(fcntl, 1, F_GETFL),
#endif
#ifdef __NR_fcntl64
	ALLOW_IF(fcntl64, 1, F_GETFL),
#endif
/* stdio asks what a stream is before its first write, and whether
	 * it is a terminal; musl asks for the window size. */
#ifdef __NR_fstat
	ALLOW(fstat),
#endif
#ifdef __NR_fstat64
	ALLOW(fstat64),
#endif
#ifdef __NR_newfstatat
	ALLOW(newfstatat),
#endif
#ifdef __NR_fstatat64
	ALLOW(fstatat64),
#endif
#ifdef __NR_statx
	ALLOW(statx),
#endif
	ALLOW_IF(ioctl, 1, TCGETS),
	ALLOW_IF(ioctl, 1, TIOCGWINSZ),
	ALLOW(brk),
#ifdef __NR_mmap
	ALLOW(mmap),
#endif
#ifdef __NR_mmap2
	ALLOW(mmap2),
#endif
	ALLOW(munmap),
	ALLOW(mremap),
	ALLOW(madvise),
	ALLOW(rt_sigprocmask),
	ALLOW(rt_sigaction),
	ALLOW(rt_sigreturn),
#ifdef __NR_sigreturn
	ALLOW(sigreturn),
#endif
	ALLOW(rt_sigpending),
#ifdef __NR_rt_sigtimedwait
	ALLOW(rt_sigtimedwait),
#endif
#ifdef __NR_rt_sigtimedwait_time64
	ALLOW(rt_sigtimedwait_time64),
#endif
	ALLOW(restart_syscall),
	/* A lock the C library takes on a rare path waits on a futex, and
	 * it aborts when that fails. */
	ALLOW(futex),
#ifdef __NR_clock_gettime
	ALLOW(clock_gettime),
#endif
#ifdef __NR_clock_gettime64
	ALLOW(clock_gettime64),
#endif
	ALLOW(getpid),
	ALLOW(gettid),
	/* abort and raise signal this process and no other. */
	ALLOW_TO_SELF(kill, 0),
	ALLOW_TO_SELF(tkill, 0),
	ALLOW_TO_SELF2(tgkill, 0, 1),
	ALLOW(exit),
	ALLOW(exit_group),
};

/*
 * Valgrind runs in the client's process, so its own calls pass through
 * the same filter, and at exit it opens the file its tool writes and
 * unlinks the pipes of its debugger server. It answers its client
 * request only when it runs the program: natively the request gives 0,
 * and these rules are never added, whatever code runs once the filter
 * is on.
 */
static constexpr struct rule for_valgrind[] = {
#ifdef __NR_open
	ALLOW(open),
#endif
	ALLOW(openat),
#ifdef __NR_unlink
	ALLOW(unlink),
#endif
	ALLOW(unlinkat),
};

/*
 * The sanitizer build's leak checker stops the process at exit from a
 * thread of its own that traces it, and reads /proc for the threads and
 * the mappings. That build is never shipped; its filter is chosen when
 * it is compiled.
 */
#ifdef SANITIZER_BUILD
static constexpr struct rule for_sanitizer[] = {
	ALLOW(prctl),
	ALLOW(clone),
	ALLOW(ptrace),
	ALLOW(wait4),
	ALLOW(getppid),
	ALLOW(mprotect),
#ifdef __NR_open
	ALLOW(open),
#endif
	ALLOW(openat),
#ifdef __NR_getdents
	ALLOW(getdents),
#endif
	ALLOW(getdents64),
};
#endif

#define N_RULES(rules) (int)(sizeof(rules) / sizeof((rules)[0]))

#define NR_OFFSET offsetof(struct seccomp_data, nr)
#define ARCH_OFFSET offsetof(struct seccomp_data, arch)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LOW_WORD 0
#else
#define LOW_WORD 4
#endif
#define ARG_OFFSET(arg)                                                        \
	(unsigned int)(offsetof(struct seccomp_data, args) +                   \
	    sizeof(__u64) * (size_t)(arg) + LOW_WORD)

#define REFUSE (SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA))

/* The builder records where this process's id goes. Once the program
 * is full, nothing more is written and its length stays, and the builder
 * gives no program. */
#define MAX_SELF 8

struct builder {
	struct sock_filter program[SANDBOX_PROGRAM_SIZE];
	int length;
	int overflow;
	int self[MAX_SELF];
	int selves;
};

static constexpr void
emit(struct builder *b, unsigned short code, unsigned int k)
{
	if (b->length >= SANDBOX_PROGRAM_SIZE)
		b->overflow = 1;
	else
		b->program[b->length++] = BPF_STMT(code, k);
}

/* The jump at instruction at goes on to instruction to when true, or
 * when false. */
static constexpr void
true_to(struct builder *b, int at, int to)
{
	if (!b->overflow)
		b->program[at].jt = (unsigned char)(to - at - 1);
}

static constexpr void
false_to(struct builder *b, int at, int to)
{
	if (!b->overflow)
		b->program[at].jf = (unsigned char)(to - at - 1);
}

/* The accumulator holds the call's number before and after a rule. */
static constexpr void
add_rule(struct builder *b, const struct rule *r)
{
	int call = b->length;
	int check[MAX_CHECKS] = {};

	emit(b, BPF_JMP | BPF_JEQ | BPF_K, (unsigned int)r->nr);
	for (int i = 0; i < r->checks; i++) {
		const struct arg_check *c = &r->check[i];

		emit(b, BPF_LD | BPF_W | BPF_ABS, ARG_OFFSET(c->arg));
		check[i] = b->length;
		if (c->self && b->selves < MAX_SELF)
			b->self[b->selves++] = b->length;
		else if (c->self)
			b->overflow = 1;
		emit(b, BPF_JMP | BPF_JEQ | BPF_K, c->self ? 0 : c->value);
	}
	emit(b, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	if (r->checks > 0) {
		int reload = b->length;

		emit(b, BPF_LD | BPF_W | BPF_ABS, NR_OFFSET);

		for (int i = 0; i < r->checks; i++)
			false_to(b, check[i], reload);
	}
	false_to(b, call, b->length);
}

static constexpr void
add_rules(struct builder *b, const struct rule *rules, int n)
{
	for (int i = 0; i < n; i++)
		add_rule(b, &rules[i]);
}

static constexpr struct builder
build(int under_valgrind)
{
	struct builder b = {};
	int at = 0;

	emit(&b, BPF_LD | BPF_W | BPF_ABS, ARCH_OFFSET);
	at = b.length;
	emit(&b, BPF_JMP | BPF_JEQ | BPF_K, FILTER_ARCH);
	emit(&b, BPF_RET | BPF_K, REFUSE);
	true_to(&b, at, b.length);
	emit(&b, BPF_LD | BPF_W | BPF_ABS, NR_OFFSET);
#ifdef OTHER_ABI_BIT
	at = b.length;
	emit(&b, BPF_JMP | BPF_JSET | BPF_K, OTHER_ABI_BIT);
	emit(&b, BPF_RET | BPF_K, REFUSE);
	false_to(&b, at, b.length);
#endif
	add_rules(&b, allowed, N_RULES(allowed));
	if (under_valgrind)
		add_rules(&b, for_valgrind, N_RULES(for_valgrind));
#ifdef SANITIZER_BUILD
	add_rules(&b, for_sanitizer, N_RULES(for_sanitizer));
#endif
	emit(&b, BPF_RET | BPF_K, REFUSE);
	return b;
}

/* Both programs are whole when the client is compiled, or it is not. */
static constexpr struct builder natively = build(0);
static constexpr struct builder for_valgrind_too = build(1);
static_assert(!natively.overflow && !for_valgrind_too.overflow,
    "the sandbox's program must fit SANDBOX_PROGRAM_SIZE");

int
sandbox_program(struct sock_filter *program, int room, pid_t pid,
    int under_valgrind)
{
	const struct builder *b =
	    under_valgrind ? &for_valgrind_too : &natively;

	if (b->length > room)
		return 0;
	for (int i = 0; i < b->length; i++)
		program[i] = b->program[i];
	for (int i = 0; i < b->selves; i++)
		program[b->self[i]].k = (unsigned int)pid;
	return b->length;
}

/* PR_SET_NO_NEW_PRIVS comes first, because an unprivileged process may
 * not install a filter without it. */
void
enter_sandbox(void)
{
	struct sock_filter program[SANDBOX_PROGRAM_SIZE];
	struct sock_fprog prog;

	prog.len = (unsigned short)sandbox_program(program,
	    SANDBOX_PROGRAM_SIZE, getpid(), UNDER_VALGRIND);
	prog.filter = program;
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
		/* Linux's C libraries print errno's message for %m: strerror()
		 * would be one more import to bind at every start. */
		dbg("No sandbox: %m\n");
}

#else

#ifdef __linux__
int
sandbox_program(struct sock_filter *program, int room, pid_t pid,
    int under_valgrind)
{
	(void)program;
	(void)room;
	(void)pid;
	(void)under_valgrind;
	return 0;
}
#endif

void
enter_sandbox(void)
{
	dbg("No sandbox: its filter does not know this architecture\n");
}

#endif
