#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

/*
 * Echo goes off, and so does the echo of the typed newline. A terminal
 * left in raw mode is set to hand over each byte as it comes, so that
 * the read sees the line's end as soon as it is typed.
 *
 * The attributes first found are the ones put back; after a stop they are
 * read again only when the terminal was put back before it. A job in the
 * background gets SIGTTOU from tcsetattr(): it is noted, nothing has
 * changed, and the stop it asks for comes with the noted signal.
 */
int
echo_off(struct found_terminal *t, const struct found_signals *sigs)
{
	struct termios tty;
	int set, saved_errno;

	if (tcgetattr(STDIN_FILENO, &tty) < 0) {
		saved_errno = errno;
		perror("tcgetattr()");
		if (saved_errno == ENOTTY)
			fputs("The password must be typed at a terminal; "
			      "standard input is not one.\n",
			    stderr);
		return -1;
	}
	if (!t->changed)
		t->tty = tty;
	tty.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
	if (!(tty.c_lflag & ICANON)) {
		tty.c_cc[VMIN] = 1;
		tty.c_cc[VTIME] = 0;
	}
	open_mask(sigs);
	set = tcsetattr(STDIN_FILENO, TCSANOW, &tty);
	saved_errno = errno;
	close_mask(sigs);
	if (set == 0) {
		t->changed = 1;
		t->reader = !in_background();
		return 0;
	}
	if (saved_errno == EINTR && signal_noted())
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
 * process of the job stops, before this one has put it back. TCSAFLUSH
 * is not used because it would first wait for output to drain, which a
 * terminal stopped by Control-S never does, and every signal is blocked.
 */
void
put_back(struct found_terminal *t, int discard)
{
	if (!t->changed)
		return;
	if (discard && t->reader)
		tcflush(STDIN_FILENO, TCIFLUSH);
	if (tcsetattr(STDIN_FILENO, TCSANOW, &t->tty) < 0)
		perror("tcsetattr()");
	else
		t->changed = 0;
}

static int
same_terminal(int fd, const struct stat *in)
{
	struct stat st;

	return isatty(fd) && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
	    st.st_rdev == in->st_rdev;
}

/*
 * A fresh prompt goes to standard output when that is the terminal read;
 * else to standard input itself when it was opened for writing, to
 * standard error when that is the same terminal, or to the controlling
 * terminal when standard input is it.
 */
int
where_seen(int *opened)
{
	struct stat in;
	int flags, fd;

	*opened = 0;
	if (fstat(STDIN_FILENO, &in) < 0)
		return -1;
	if (same_terminal(STDOUT_FILENO, &in))
		return STDOUT_FILENO;
	flags = fcntl(STDIN_FILENO, F_GETFL);
	if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
		return STDIN_FILENO;
	if (same_terminal(STDERR_FILENO, &in))
		return STDERR_FILENO;
	if (tcgetpgrp(STDIN_FILENO) >= 0 &&
	    (fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC)) >= 0) {
		*opened = 1;
		return fd;
	}
	return -1;
}
