#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

/*
 * A client in the background waits here without touching the terminal:
 * a read of no bytes with SIGTTIN deliverable stops it for terminal
 * input, as any read from the background would, and its shell can bring
 * it back with fg. The kernel refuses that read with EIO when SIGTTIN is
 * ignored or blocked, or when the process group is orphaned, with nobody
 * left to bring it back: the prompt then ends.
 */
int
wait_in_front(const struct found_signals *sigs)
{
	char c;

	while (!signal_noted() && in_background()) {
		open_mask(sigs);
		ssize_t n = read(STDIN_FILENO, &c, 0);
		int saved_errno = errno;
		close_mask(sigs);
		if (n < 0 && saved_errno != EINTR && !signal_noted()) {
			errno = saved_errno;
			perror("read()");
			return -1;
		}
	}
	return 0;
}

/* This reads a number of /proc after its space, and where it ends. A
 * process id has at most 7 digits on Linux; one of more than 9 is not
 * read. */
static int
number(const char *text, const char **end, pid_t *n)
{
	pid_t value = 0;
	int digits = 0;

	if (*text == ' ')
		text++;
	for (; *text >= '0' && *text <= '9'; text++) {
		if (++digits > 9)
			return -1;
		value = value * 10 + (*text - '0');
	}
	if (digits == 0)
		return -1;
	*n = value;
	*end = text;
	return 0;
}

/* This writes /proc/PID/stat; snprintf() would be one more import, bound
 * at every start, for this one path. */
static void
stat_path(char *path, pid_t pid)
{
	const char *prefix = "/proc/", *suffix = "/stat";
	char digits[16];
	int n = 0;

	do
		digits[n++] = static_cast<char>('0' + pid % 10);
	while ((pid /= 10) > 0);
	while (*prefix != '\0')
		*path++ = *prefix++;
	while (n > 0)
		*path++ = digits[--n];
	while ((*path++ = *suffix++) != '\0')
		;
}

/* This reads a process's parent, group and session from /proc. A process
 * that has ended, and waits only to be reaped, reads as none. */
static int
ids_of(pid_t pid, pid_t *parent, pid_t *group, pid_t *session)
{
	char path[32], stat[512];
	const char *at;
	int fd;
	ssize_t n;

	if (pid == 0)
		strcpy(path, "/proc/self/stat");
	else
		stat_path(path, pid);
	if ((fd = open(path, O_RDONLY | O_CLOEXEC)) < 0)
		return -1;
	n = read(fd, stat, sizeof(stat) - 1);
	close(fd);
	if (n <= 0)
		return -1;
	stat[n] = '\0';
	/* The state follows the command's closing parenthesis. */
	if ((at = strrchr(stat, ')')) == NULL || strlen(at) < 4 ||
	    at[2] == 'Z' || at[2] == 'X')
		return -1;
	at += 3;
	if (number(at, &at, parent) < 0 || number(at, &at, group) < 0 ||
	    number(at, &at, session) < 0)
		return -1;
	return 0;
}

/*
 * The parent's death may end the job that the session's shell knows, as
 * when the shell that wraps the client is killed: the process group's
 * leader is gone, the parent itself or one that has ended. The shell, in a group of its own, then takes the
 * terminal back, perhaps an instant later, and nobody knows the group to
 * bring it back: the kernel would refuse its next read, or, under a child
 * subreaper, stop it for good. Without a parent's death, or without such
 * a shell, the client reads on.
 */
int
left_behind(pid_t parent)
{
	pid_t now, group, session, leader, leader_group, leader_session;

	if (parent < 0 || ids_of(0, &now, &group, &session) < 0 ||
	    now == parent || group <= 0 ||
	    (group != parent &&
		ids_of(group, &leader, &leader_group, &leader_session) == 0) ||
	    ids_of(session, &leader, &leader_group, &leader_session) < 0 ||
	    leader_group == group)
		return 0;
	errno = EIO;
	perror("read()");
	return 1;
}

pid_t
parent_now(void)
{
	pid_t parent, group, session;

	return ids_of(0, &parent, &group, &session) < 0 ? -1 : parent;
}

/*
 * Echo goes off, and so does the echo of the typed newline. Canonical
 * mode goes off too, so that each key is the client's as it is typed,
 * rather than wait in the terminal's line for whoever reads next; the
 * signal keys and the input flags stay as found.
 *
 * The attributes first found are the ones put back; after a stop they are
 * read again only when the terminal was put back before it. With SIGTTOU
 * deliverable the kernel refuses the change, and the discard, from the
 * background: SIGTTOU is noted, nothing has changed, and the stop it asks
 * for comes with the noted signal. Where the caller ignored or blocked
 * SIGTTOU, the kernel lets both through, and the check before them leaves
 * a race: the shell may take the terminal between the check and the call.
 */
int
echo_off(struct found_terminal *t, const struct found_signals *sigs,
    int discard)
{
	struct termios tty;
	int set, saved_errno;

	/* musl's tcgetattr() fills only the kernel's part of the struct, and
	 * still_quiet() compares every control character: the rest is zeroed
	 * first, here and at each read of the attributes. */
	memset(&tty, 0, sizeof(tty));
	if (tcgetattr(STDIN_FILENO, &tty) < 0) {
		saved_errno = errno;
		perror("tcgetattr()");
		if (saved_errno == ENOTTY)
			fputs("The password must be typed at a terminal; "
			      "standard input is not one.\n",
			    stderr);
		return QUIET_NO_TERMINAL;
	}
	if (!t->changed)
		t->tty = tty;
	tty.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
	tty.c_cc[VMIN] = 1;
	tty.c_cc[VTIME] = 0;
	if (!deliverable(sigs, SIGTTOU) && in_background())
		return QUIET_LATER;
	/* Keys may come in as the mode changes, so what waits once it has
	 * changed may end in keys the terminal took unedited. In canonical
	 * mode the terminal counts only whole lines, which it edited. */
	int lines = 0, ahead = 0;
	if (ioctl(STDIN_FILENO, FIONREAD, &lines) < 0)
		lines = 0;
	open_mask(sigs);
	set = tcsetattr(STDIN_FILENO, TCSANOW, &tty);
	saved_errno = errno;
	if (set == 0 && discard)
		tcflush(STDIN_FILENO, TCIFLUSH);
	close_mask(sigs);
	if (set == 0) {
		t->ahead = !discard &&
			ioctl(STDIN_FILENO, FIONREAD, &ahead) == 0 &&
			ahead > 0 ?
		    static_cast<size_t>(ahead) :
		    0;
		/* Another reader may have taken some meanwhile. */
		t->edited = lines > 0 ? static_cast<size_t>(lines) : 0;
		if (t->edited > t->ahead)
			t->edited = t->ahead;
		t->changed = 1;
		memset(&t->ours, 0, sizeof(t->ours));
		if (tcgetattr(STDIN_FILENO, &t->ours) < 0)
			t->ours = tty;
		return QUIET;
	}
	if (saved_errno == EINTR && signal_noted())
		return QUIET;
	errno = saved_errno;
	perror("tcsetattr()");
	/* Refused from the background although SIGTTOU could stop it: the
	 * process group is orphaned. */
	return saved_errno == EIO && in_background() ? QUIET_REFUSED :
						       QUIET_NO_TERMINAL;
}

int
still_quiet(const struct found_terminal *t)
{
	struct termios now;
	int same = 0;

	memset(&now, 0, sizeof(now));
	if (tcgetattr(STDIN_FILENO, &now) < 0)
		return 0;
	while (same < NCCS && now.c_cc[same] == t->ours.c_cc[same])
		same++;
	return now.c_iflag == t->ours.c_iflag &&
	    now.c_oflag == t->ours.c_oflag && now.c_cflag == t->ours.c_cflag &&
	    now.c_lflag == t->ours.c_lflag && same == NCCS;
}

/*
 * With discard, what waits to be read goes, but only while the client is
 * in front: another group's queue is its own. The attributes go back with
 * every signal blocked, SIGTTOU too, so a job that changed the terminal
 * puts it back even from the background; but only while the terminal
 * still holds what the client set, since a shell that took it back may
 * have set its own. TCSAFLUSH is not used because it would first wait for
 * output to drain, which a terminal stopped by Control-S never does.
 */
void
put_back(struct found_terminal *t, int discard,
    const struct found_signals *sigs)
{
	if (!t->changed)
		return;
	if (discard && deliverable(sigs, SIGTTOU)) {
		open_mask(sigs);
		tcflush(STDIN_FILENO, TCIFLUSH);
		close_mask(sigs);
	} else if (discard && !in_background())
		tcflush(STDIN_FILENO, TCIFLUSH);
	if (still_quiet(t) && tcsetattr(STDIN_FILENO, TCSANOW, &t->tty) < 0)
		perror("tcsetattr()");
	else
		t->changed = 0;
}

static int
key(const struct termios *tty, int index)
{
	cc_t c = tty->c_cc[index];

	return c == _POSIX_VDISABLE ? -1 : c;
}

/* A terminal found in raw mode edits nothing, and Enter ends its line. */
void
keys_of(const struct found_terminal *t, struct line_keys *k)
{
	const struct termios *tty = &t->tty;
	const int extended = (tty->c_lflag & IEXTEN) != 0;

	k->editing = (tty->c_lflag & ICANON) != 0;
	k->erase = key(tty, VERASE);
	k->kill = key(tty, VKILL);
	k->eof = key(tty, VEOF);
	k->werase = extended ? key(tty, VWERASE) : -1;
	k->lnext = extended ? key(tty, VLNEXT) : -1;
#ifdef IUTF8
	k->utf8 = (tty->c_iflag & IUTF8) != 0;
#else
	k->utf8 = 0;
#endif
}

/* isatty() would be one more import, bound at every start. */
int
is_terminal(int fd)
{
	struct termios tty;

	return tcgetattr(fd, &tty) == 0;
}

static int
same_terminal(int fd, const struct stat *in)
{
	struct stat st;

	return is_terminal(fd) && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
	    st.st_rdev == in->st_rdev;
}

/*
 * A fresh prompt goes to standard output when that is the terminal read;
 * else to standard input itself when it was opened for writing, to
 * standard error when that is the same terminal, or to the controlling
 * terminal when standard input is it.
 */
int
where_seen(void)
{
	struct stat in;
	int flags;

	if (fstat(STDIN_FILENO, &in) < 0)
		return STDOUT_FILENO;
	if (same_terminal(STDOUT_FILENO, &in))
		return STDOUT_FILENO;
	flags = fcntl(STDIN_FILENO, F_GETFL);
	if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
		return STDIN_FILENO;
	if (same_terminal(STDERR_FILENO, &in))
		return STDERR_FILENO;
	if (tcgetpgrp(STDIN_FILENO) >= 0)
		return PLACE_TTY;
	return STDOUT_FILENO;
}

int
open_place(int place, int *opened)
{
	int fd;

	*opened = 0;
	if (place != PLACE_TTY)
		return place;
	if ((fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0)
		return STDOUT_FILENO;
	*opened = 1;
	return fd;
}
