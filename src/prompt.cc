/*
 * The password prompt, on the model of readpassphrase(3).
 *
 * While the prompt is up, every signal that can be caught and whose
 * default ends or stops the process is caught by record_signal(), which
 * only notes it; a signal the caller ignored stays ignored, and those
 * whose default is to do nothing (a resize, a child's end, urgent data,
 * SIGCONT) are never caught, so they leave the prompt alone. The main
 * line then puts the terminal back exactly as it found it, restores the
 * dispositions and the mask it found and sends the signal again, so the
 * process ends (or stops) by it as it would have. After a stop and resume
 * the prompt starts again. A stop that the kernel would drop (the process
 * group is orphaned) does nothing, so it too leaves the prompt alone.
 *
 * A way out that did not finish the line also discards what is waiting
 * to be read on the terminal, the unfinished line included, unless the
 * job was in the background when echo went off: the queue is then the
 * foreground program's (and a job that never switched echo off has
 * nothing to put back).
 * Left there, a half-typed password would be read by the shell as the
 * start of its next command, and after a resume it would be the start of
 * the answer. What was typed after a finished line stays for its reader.
 *
 * Outside the few calls that may wait or be refused (tcsetattr, the
 * prompt's write, ppoll, read), every signal is blocked, so none is noted
 * between a test of the notes and the wait. ppoll opens the mask and
 * waits in one step. The other calls run with the mask opened just before
 * them, so a signal can land in the instructions between: the handler
 * notes it and the call still runs, and the note is seen when it returns.
 * tcsetattr(TCSANOW) never waits: in the background it is refused, with
 * EINTR as SIGTTOU is noted or with EIO in an orphaned group, unless the
 * caller blocked SIGTTOU. read follows a ppoll that found input, so it
 * returns at once, unless another reader took the line first; in the
 * background it is made at once and brings SIGTTIN or an error. write
 * follows a ppoll that found room, so it returns at once, unless output
 * is stopped (Control-S) in that same instant or the room is taken. A
 * read or write that does wait can still be ended by a further signal;
 * one that landed in the window is seen only when the call returns.
 *
 * record_signal() is the only code here that runs in a signal handler.
 */
#include "prompt.h"

#include "line.h"
#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

/* What the handler writes, and all it writes. */
static volatile sig_atomic_t noted[NSIG];
static volatile sig_atomic_t any_noted;

/* What the prompt found, to be put back. */
static struct sigaction found_actions[NSIG];
static char caught_here[NSIG];
static sigset_t found_mask, all_signals;
static struct termios found_tty;
static int tty_changed;
/* The terminal's queue was the client's to read when echo went off. */
static int tty_reader;

/* A line ends the read; a signal noted ends it too, unfinished. */
enum { LINE_READ = 0, LINE_NONE = -1, LINE_FAILED = -2, LINE_SIGNALLED = -3 };

static void
record_signal(int sig)
{
	noted[sig] = 1;
	any_noted = 1;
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

static void
catch_signals(void)
{
	struct sigaction sa;

	sigfillset(&all_signals);
	sigprocmask(SIG_SETMASK, &all_signals, &found_mask);
	/* The handler only notes: it needs no mask of its own. */
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = record_signal;
	for (int sig = 1; sig < NSIG; sig++) {
		caught_here[sig] = 0;
		if (!stops_or_ends(sig))
			continue;
		/* No SA_RESTART: a wait must end when a signal is noted. */
		sa.sa_flags = is_fault(sig) ? static_cast<int>(SA_RESETHAND) : 0;
		/* Fails for the signals the C library keeps for itself. */
		if (sigaction(sig, &sa, &found_actions[sig]) != 0)
			continue;
		if (found_actions[sig].sa_handler == SIG_IGN)
			sigaction(sig, &found_actions[sig], NULL);
		else
			caught_here[sig] = 1;
	}
}

/* Dispositions first: a signal still pending then meets the one found
 * when the mask opens, not the recorder. */
static void
release_signals(void)
{
	for (int sig = 1; sig < NSIG; sig++)
		if (caught_here[sig])
			sigaction(sig, &found_actions[sig], NULL);
	sigprocmask(SIG_SETMASK, &found_mask, NULL);
}

static int
is_stop(int sig)
{
	return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

/* The parent, process group and session of pid (0: this process), from
 * /proc: "pid (comm) state ppid pgrp session ...". */
static int
read_stat(pid_t pid, pid_t ids[3])
{
	char path[32], buf[512], *at;
	ssize_t n;
	int fd;

	if (pid == 0)
		snprintf(path, sizeof(path), "/proc/self/stat");
	else
		snprintf(path, sizeof(path), "/proc/%d/stat", pid);
	if ((fd = open(path, O_RDONLY | O_CLOEXEC)) < 0)
		return -1;
	n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return -1;
	buf[n] = '\0';
	if ((at = strrchr(buf, ')')) == NULL || at[1] != ' ' || at[2] == '\0')
		return -1;
	at += 3;
	for (int i = 0; i < 3; i++) {
		char *end;
		long id = strtol(at, &end, 10);

		if (end == at)
			return -1;
		ids[i] = static_cast<pid_t>(id);
		at = end;
	}
	return 0;
}

/*
 * The kernel drops a stop sent to an orphaned process group: no member has
 * a parent in another group of the same session, so no shell could
 * continue it. Followed up the client's own ancestors within its group;
 * when that cannot be read, the stop is taken to happen.
 */
static int
group_orphaned(void)
{
	pid_t self[3], up[3];

	if (read_stat(0, self) < 0)
		return 0;
	for (pid_t parent = self[0]; parent > 0; parent = up[0]) {
		if (read_stat(parent, up) < 0)
			return 0;
		if (up[2] != self[2])
			return 1;
		if (up[1] != self[1])
			return 0;
	}
	return 1;
}

/* A stop that the kernel would drop does nothing, so it leaves the prompt
 * alone: what was typed stays and the line goes on. */
static void
forget_dropped_stops(void)
{
	if (!any_noted)
		return;
	for (int sig = 1; sig < NSIG; sig++)
		if (noted[sig] && !is_stop(sig))
			return;
	if (!group_orphaned())
		return;
	for (int sig = 1; sig < NSIG; sig++)
		noted[sig] = 0;
	any_noted = 0;
}

/* Each noted signal again, now under the disposition found; two stop
 * signals stop the process once, as they would have. True when one was
 * sent and the process lives on: it was stopped and resumed. */
static int
send_noted_signals(void)
{
	int sent = 0, stopped = 0;

	for (int sig = 1; sig < NSIG; sig++) {
		if (!noted[sig])
			continue;
		noted[sig] = 0;
		if (is_stop(sig) && stopped)
			continue;
		stopped |= is_stop(sig);
		raise(sig);
		// cppcheck-suppress unreachableCode
		sent = 1;
	}
	any_noted = 0;
	return sent;
}

/* Waits run under the mask found, so that a signal can end them. */
static void
open_mask(void)
{
	sigprocmask(SIG_SETMASK, &found_mask, NULL);
}

static void
close_mask(void)
{
	sigprocmask(SIG_SETMASK, &all_signals, NULL);
}

/* Another group has the terminal: a read there brings SIGTTIN at once,
 * or an error, where a wait for input would sit silent. */
static int
in_background(void)
{
	pid_t fg = tcgetpgrp(STDIN_FILENO);

	return fg >= 0 && fg != getpgrp();
}

/*
 * Echo off, and the typed newline not echoed either. A terminal left in
 * raw mode delivers each byte as it comes, as a line would end.
 *
 * The attributes first found are the ones put back; after a stop they are
 * read again only when the terminal was put back before it. A job in the
 * background gets SIGTTOU from tcsetattr(): it is noted, nothing has
 * changed, and the stop it asks for comes with the noted signal.
 */
static int
set_echo_off(void)
{
	struct termios tty;
	int set, saved_errno;

	if (tcgetattr(STDIN_FILENO, &tty) < 0) {
		saved_errno = errno;
		perror("tcgetattr()");
		if (saved_errno == ENOTTY)
			fputs("The password must be typed at a terminal; "
			    "standard input is not one.\n", stderr);
		return -1;
	}
	if (!tty_changed)
		found_tty = tty;
	tty.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
	if (!(tty.c_lflag & ICANON)) {
		tty.c_cc[VMIN] = 1;
		tty.c_cc[VTIME] = 0;
	}
	open_mask();
	set = tcsetattr(STDIN_FILENO, TCSANOW, &tty);
	saved_errno = errno;
	close_mask();
	if (set == 0) {
		tty_changed = 1;
		tty_reader = !in_background();
		return 0;
	}
	if (saved_errno == EINTR && any_noted)
		return 0;
	errno = saved_errno;
	perror("tcsetattr()");
	return -1;
}

/*
 * Every signal is blocked here, SIGTTOU too, so a job that changed the
 * terminal puts it back even from the background. With discard, what
 * waits to be read goes too, when the queue was the client's as the
 * prompt began: a shell may take the terminal back as soon as another
 * process of the job stops, before this one has put it back. Not
 * TCSAFLUSH: it would first wait for output to drain, which a terminal
 * stopped by Control-S never does, with every signal blocked.
 */
static void
restore_terminal(int discard)
{
	if (!tty_changed)
		return;
	if (discard && tty_reader)
		tcflush(STDIN_FILENO, TCIFLUSH);
	if (tcsetattr(STDIN_FILENO, TCSANOW, &found_tty) < 0)
		perror("tcsetattr()");
	else
		tty_changed = 0;
}

/* The bytes read (at most size), 0 at the end of input, or LINE_FAILED,
 * LINE_SIGNALLED. A descriptor left non-blocking is waited on, its flags
 * left alone. */
static int
read_some(char *buf, size_t size)
{
	struct pollfd in = { STDIN_FILENO, POLLIN, 0 };
	ssize_t n;
	int saved_errno;

	for (;;) {
		forget_dropped_stops();
		if (any_noted)
			return LINE_SIGNALLED;
		if (!in_background() && ppoll(&in, 1, NULL, &found_mask) < 0) {
			if (errno == EINTR)
				continue;
			return LINE_FAILED;
		}
		open_mask();
		n = read(STDIN_FILENO, buf, size);
		saved_errno = errno;
		close_mask();
		if (n >= 0)
			return static_cast<int>(n);
		if (saved_errno != EINTR && saved_errno != EAGAIN)
			return LINE_FAILED;
	}
}

static int
canonical(void)
{
	return (found_tty.c_lflag & ICANON) != 0;
}

/* Only a line feed ends a line: the terminal's own end-of-line
 * characters are bytes of it, as fgets() takes them. On a terminal left
 * in raw mode, Enter gives a carriage return. */
static int
ends_line(char c)
{
	return c == '\n' || (c == '\r' && !canonical());
}

/*
 * One line into line, its first size - 1 bytes kept, and nothing past its
 * end taken. The rest of a line too long for the buffer is read and
 * dropped: left in the terminal, the user's shell would run it as a
 * command and keep it in its history.
 *
 * In canonical mode the terminal hands over at most a whole line a read
 * (a line feed typed after Control-V is not its end), and Linux keeps at
 * most 4095 bytes of it. A read that the terminal's end-of-line
 * character or input's end cut short is read on to the line feed, or to
 * input's end, as a last line without one. On a terminal in raw mode, a
 * byte at a time, so nothing past the line's end is taken.
 */
static int
read_line(char *line, size_t size)
{
	char chunk[4096];
	const size_t step = canonical() ? sizeof(chunk) : 1;
	size_t len = 0;
	int got;

	do {
		got = read_some(chunk, step);
		if (got <= 0)
			break;
		size_t kept = static_cast<size_t>(got) < size - 1 - len ?
		    static_cast<size_t>(got) : size - 1 - len;
		memcpy(line + len, chunk, kept);
		len += kept;
	} while (!ends_line(chunk[got - 1]));
	explicit_bzero(chunk, sizeof(chunk));
	line[len] = '\0';
	if (got < 0)
		return got;
	return got == 0 && len == 0 ? LINE_NONE : LINE_READ;
}

/* A core dump would hold the secret: none from here to the end. */
static void
forbid_core_dumps(void)
{
	struct rlimit none = { 0, 0 };

	setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
	prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

/*
 * Straight to the descriptor, after what stdio holds: a write that has to
 * wait (a full pipe, a terminal stopped by Control-S, a descriptor left
 * non-blocking) waits like a read, and a signal can end it without
 * leaving the stream in error. Returns how much was written.
 */
static size_t
write_out(const char *text, size_t len)
{
	struct pollfd out = { STDOUT_FILENO, POLLOUT, 0 };
	size_t done = 0;

	fflush(stdout);
	while (done < len) {
		forget_dropped_stops();
		if (any_noted)
			break;
		if (ppoll(&out, 1, NULL, &found_mask) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		open_mask();
		ssize_t n = any_noted ? 0 :
		    write(STDOUT_FILENO, text + done, len - done);
		int saved_errno = errno;
		close_mask();
		if (n > 0)
			done += static_cast<size_t>(n);
		else if (n == 0 ||
		    (saved_errno != EINTR && saved_errno != EAGAIN))
			break;
	}
	return done;
}

int
ask_user(const char *question, char **answer)
{
	char line[LINE_SIZE];
	size_t len = strlen(question), shown = 0;
	int got, no_terminal, newline = 0;

	*answer = NULL;
	forbid_core_dumps();
	for (;;) {
		got = LINE_SIGNALLED;
		catch_signals();
		no_terminal = set_echo_off() < 0;
		forget_dropped_stops();
		if (!no_terminal && !any_noted) {
			/* Whole again on a terminal after a stop; once in a
			 * file, where only what a signal cut off is added. */
			if (isatty(STDOUT_FILENO))
				shown = 0;
			shown += write_out(question + shown, len - shown);
			got = read_line(line, sizeof(line));
			if (got != LINE_SIGNALLED)
				newline = write_out("\n", 1) == 1;
		}
		restore_terminal(got == LINE_SIGNALLED);
		release_signals();
		if (!send_noted_signals() || got != LINE_SIGNALLED ||
		    no_terminal)
			break;
	}
	/* A stop that came as it was written: it follows the resume. */
	if (!no_terminal && got != LINE_SIGNALLED && !newline) {
		fputs("\n", stdout);
		note_stdout_error();
	}
	if (no_terminal)
		got = ASK_NO_TERMINAL;
	else if (got == LINE_READ) {
		chomp(line);
		*answer = strdup(line);
		got = *answer == NULL ? ASK_NO_MEMORY : ASK_READ;
	} else
		got = ASK_NO_INPUT;
	explicit_bzero(line, sizeof(line));
	return got;
}
