/*
 * A signal handler only notes the signal; the main line decides what it
 * does once the terminal is back as found.
 */
#include "signals.h"

#include "compat.h"

#include <errno.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

/* The handlers write these and nothing else. */
static volatile sig_atomic_t noted[SIGNAL_SLOTS];
static volatile sig_atomic_t any_noted, continued;

static void
record_signal(int sig)
{
	noted[sig] = 1;
	any_noted = 1;
}

static void
record_continue(int sig)
{
	(void)sig;
	continued = 1;
}

/* Where the slots are the platform's own count, the last slot is its last
 * signal, known at build time; SIGRTMAX would be a call, and an import to
 * bind at start-up, with glibc and musl. Elsewhere NSIG is not always
 * above SIGRTMAX. */
static int
last_signal(void)
{
#if defined(_NSIG) || defined(_SIG_MAXSIG)
	return SIGNAL_SLOTS - 1;
#else
	int last = NSIG - 1;

#ifdef SIGRTMAX
	if (SIGRTMAX > last)
		last = SIGRTMAX;
#endif
	return last < SIGNAL_SLOTS ? last : SIGNAL_SLOTS - 1;
#endif
}

/* Those that cannot be caught, and those whose default is to do nothing
 * (or to continue), are left alone. */
static int
stops_or_ends(int sig)
{
	switch (sig) {
	case SIGKILL:
	case SIGSTOP:
	case SIGCHLD:
	case SIGCONT:
	case SIGURG:
	case SIGWINCH:
#ifdef SIGINFO
	case SIGINFO:
#endif
#ifdef SIGTHR
	case SIGTHR:
#endif
#if defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) ||     \
    defined(__DragonFly__) || defined(__APPLE__)
	case SIGIO:
#endif
		return 0;
	default:
		return 1;
	}
}

/* Raised by a faulting instruction, these would be raised again as soon
 * as the handler returned: the default comes back for the next one. */
static int
is_fault(int sig)
{
	return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE ||
	    sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
}

static int
is_stop(int sig)
{
	return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

/*
 * SIGCONT is caught whatever its disposition, since it continues the
 * process all the same. The parent's death sends it too: the process
 * group may then have lost the terminal, and the prompt looks again
 * rather than sleep on in a wait that nothing else would end.
 */
static void
catch_continue(struct found_signals *f)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = record_continue;
	continued = 0;
	f->caught[SIGCONT] = 0;
	if (sigaction(SIGCONT, &sa, &f->actions[SIGCONT]) == 0)
		f->caught[SIGCONT] = 1;
	f->deathsig = 0;
#ifdef __linux__
	prctl(PR_GET_PDEATHSIG, &f->deathsig, 0, 0, 0);
	prctl(PR_SET_PDEATHSIG, SIGCONT, 0, 0, 0);
#endif
}

void
catch_signals(struct found_signals *f)
{
	struct sigaction sa;
	const int last = last_signal();

	sigfillset(&f->all);
	sigprocmask(SIG_SETMASK, &f->all, &f->mask);
	catch_continue(f);
	/* The handler only notes the signal, so it needs no mask of its own. */
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = record_signal;
	for (int sig = 1; sig <= last; sig++) {
		if (sig == SIGCONT)
			continue;
		f->caught[sig] = 0;
		if (!stops_or_ends(sig))
			continue;
		/* Without SA_RESTART, a wait ends when a signal is noted. */
		sa.sa_flags =
		    is_fault(sig) ? static_cast<int>(SA_RESETHAND) : 0;
		/* This fails for the signals the C library keeps for itself. */
		if (sigaction(sig, &sa, &f->actions[sig]) != 0)
			continue;
		if (f->actions[sig].sa_handler == SIG_IGN)
			sigaction(sig, &f->actions[sig], NULL);
		else
			f->caught[sig] = 1;
	}
}

/* The dispositions go back first, so that a signal still pending meets
 * the one found when the mask opens, not the recorder. */
void
release_signals(const struct found_signals *f)
{
	const int last = last_signal();

#ifdef __linux__
	prctl(PR_SET_PDEATHSIG, f->deathsig, 0, 0, 0);
#endif
	for (int sig = 1; sig <= last; sig++)
		if (f->caught[sig])
			sigaction(sig, &f->actions[sig], NULL);
	sigprocmask(SIG_SETMASK, &f->mask, NULL);
}

int
signal_noted(void)
{
	return any_noted;
}

int
continued_since(void)
{
	return continued;
}

int
take_continued(void)
{
	int was = continued;

	continued = 0;
	return was;
}

int
deliverable(const struct found_signals *f, int sig)
{
	return f->caught[sig] && sigismember(&f->mask, sig) == 0;
}

/*
 * Inside a pid namespace the group holding the terminal and the
 * process's own may both lie outside it, and both read 0. The terminal
 * then answers: a read of no bytes returns at once to its foreground,
 * and is refused to any other group, with EIO while SIGTTIN is blocked.
 */
int
in_background(void)
{
	pid_t fg = tcgetpgrp(STDIN_FILENO), own = getpgrp();
	sigset_t all, found;
	char c;
	int refused;

	if (fg != 0 || own != 0)
		return fg >= 0 && fg != own;
	sigfillset(&all);
	sigprocmask(SIG_SETMASK, &all, &found);
	refused = read(STDIN_FILENO, &c, 0) < 0;
	sigprocmask(SIG_SETMASK, &found, NULL);
	return refused;
}

/*
 * A stop the kernel drops (no member of the process group has a parent
 * that could continue it) returns at once. While another group holds the
 * terminal, asking again would only be refused or stopped once more: the
 * process waits, without a timeout, for SIGCONT or a signal that ends it.
 */
static void
stop(int sig)
{
	struct sigaction sa, found;
	sigset_t mask;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = record_continue;
	sigaction(SIGCONT, &sa, &found);
	continued = 0;
	raise(sig);
	/* cppcheck takes raise() to never return; a stop returns when the
	 * process is continued, or at once when the kernel drops it. */
	// cppcheck-suppress unreachableCode
	if (!continued && in_background()) {
		sigset_t all, held;

		/* A SIGCONT between the test and the wait would be taken
		 * before the wait began, which would then never end: it is
		 * held off until the wait lets it in. */
		sigfillset(&all);
		sigprocmask(SIG_BLOCK, &all, &held);
		mask = held;
		sigdelset(&mask, SIGCONT);
		/* A wait on no descriptor is sigsuspend(), one import
		 * fewer to bind at every start. */
		while (!continued)
			ppoll(NULL, 0, NULL, &mask);
		sigprocmask(SIG_SETMASK, &held, NULL);
	}
	sigaction(SIGCONT, &found, NULL);
}

/* Two stop signals stop the process once, as they would have. */
int
send_noted_signals(void)
{
	const int last = last_signal();
	int sent = 0, stopped = 0;

	/* The handler notes any_noted after the signal's own slot. */
	if (!any_noted)
		return 0;
	for (int sig = 1; sig <= last; sig++) {
		if (!noted[sig])
			continue;
		noted[sig] = 0;
		if (is_stop(sig) && stopped)
			continue;
		if (is_stop(sig)) {
			stopped = 1;
			stop(sig);
		} else
			raise(sig);
		/* raise() returns for a signal blocked, ignored or caught. */
		// cppcheck-suppress unreachableCode
		sent = 1;
	}
	any_noted = 0;
	return sent;
}

void
open_mask(const struct found_signals *f)
{
	sigprocmask(SIG_SETMASK, &f->mask, NULL);
}

void
close_mask(const struct found_signals *f)
{
	sigprocmask(SIG_SETMASK, &f->all, NULL);
}

int
wait_for(int fd, short events, const struct found_signals *f)
{
	struct pollfd p = { fd, events, 0 };

	if (ppoll(&p, 1, NULL, &f->mask) < 0 && errno != EINTR)
		return -1;
	return 0;
}
