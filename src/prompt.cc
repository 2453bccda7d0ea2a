/*
 * This is the password prompt, on the model of readpassphrase(3).
 *
 * Each key is taken as it is typed, with the terminal's canonical mode
 * off, so that no half-typed password waits in the terminal for whoever
 * reads it next; the line is edited here by the terminal's own keys.
 *
 * A signal whose default ends or stops the process is only noted while
 * the prompt is up. The terminal, the dispositions and the mask are put
 * back as found, and the signal is sent again, so the process ends or
 * stops by it as it would have. Signals whose default does nothing leave
 * the prompt alone, and so does one the caller ignored.
 *
 * The terminal is changed, its input discarded and a prompt shown only
 * while the client's process group is in front; in the background the
 * client waits until it is, stopped for terminal input. After every
 * stop, carried out or dropped by the kernel, and after a resume that
 * finds the terminal changed or held by another group, the prompt asks
 * afresh: what was typed is dropped, what waits in the terminal is
 * discarded, and only what is typed after the fresh prompt counts.
 *
 * Every signal is blocked outside the calls that may wait, and each wait
 * is one a signal ends; nothing here polls with a timeout.
 */
#include "prompt.h"

#include "compat.h"
#include "line.h"
#include "signals.h"
#include "terminal.h"
#include "trace.h"
#include "tty_io.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

struct asking {
	struct found_signals sigs;
	struct found_terminal tty;
	size_t shown; /* This much of the first prompt is on standard output. */
	int fresh;    /* A prompt was shown, so the next one is fresh. */
	int again; /* The terminal may have been used since it was quieted. */
	int place; /* The last prompt went here (terminal.h). */
	int ended; /* A newline followed it there. */
	int asked; /* A prompt was written, or tried. */
	pid_t parent; /* The parent as the prompt began. */
};

/* A core dump would hold the secret, so none is made from here on. */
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
 * The first prompt goes to standard output. A fresh one starts a line of
 * its own where the person looks, because standard output is not always
 * seen: it may be a pipe to a pager, or a file. Nothing is shown from the
 * background. A terminal without TOSTOP lets such a write through, so
 * write_all() checks right before each write, once any wait for room is
 * over: the shell may still take the terminal in the instant between, as
 * when the kernel drops the stop of a pid namespace's first process while
 * its shell takes the terminal back.
 */
static void
show(struct asking *a, const char *question)
{
	size_t len = strlen(question);
	int opened, fd, place;

	if (in_background())
		return;
	a->asked = 1;
	if (!a->fresh) {
		a->shown += write_all(STDOUT_FILENO, question + a->shown,
		    len - a->shown, &a->sigs);
		a->fresh = a->shown > 0;
		a->place = STDOUT_FILENO;
		a->ended = 0;
		return;
	}
	place = where_seen();
	fd = open_place(place, &opened);
	if ((a->ended && place == a->place) ||
	    write_all(fd, "\n", 1, &a->sigs) == 1) {
		write_all(fd, question, len, &a->sigs);
		a->place = place;
		a->ended = 0;
	}
	if (opened)
		close(fd);
}

/*
 * Before the client stops or dies at the prompt, its line is ended where
 * the prompt was, so that the shell's report starts a line of its own;
 * on a terminal only while the client is in front. Every signal is
 * blocked here, so the newline is written only when it can go at once.
 */
static void
end_prompt_line(struct asking *a)
{
	int opened, fd;

	if (!a->fresh || a->ended)
		return;
	fd = open_place(a->place, &opened);
	struct pollfd room = { fd, POLLOUT, 0 };
	const struct timespec now = { 0, 0 };
	if (!(is_terminal(fd) && in_background()) &&
	    ppoll(&room, 1, &now, NULL) == 1 && (room.revents & POLLOUT) &&
	    write(fd, "\n", 1) == 1)
		a->ended = 1;
	if (opened)
		close(fd);
}

/* The answer's newline goes where the last prompt went. */
static int
end_answer_line(struct asking *a, const struct found_signals *sigs)
{
	int opened, fd, done;

	if (a->ended)
		return 1;
	fd = open_place(a->place, &opened);
	if (sigs != NULL)
		done = write_all(fd, "\n", 1, sigs) == 1;
	else if (fd == STDOUT_FILENO) {
		fputs("\n", stdout);
		note_stdout_error();
		done = 1;
	} else
		done = write(fd, "\n", 1) == 1;
	if (opened)
		close(fd);
	return done;
}

/* A resume that finds the terminal as the client left it, and the client
 * in front, leaves the prompt alone. */
static int
resumed_in_place(const struct asking *a)
{
	take_continued();
	return still_quiet(&a->tty) && !in_background();
}

/*
 * This asks until a line is read or the prompt must be left. It returns
 * what read_line() does, with the bytes it left in line counted in *used,
 * or LINE_FAILED after a report, with *no_terminal set when the terminal
 * cannot be quieted at all.
 */
static int
ask(struct asking *a, const char *question, char *line, size_t size,
    size_t *used, int *no_terminal)
{
	struct line_keys keys;
	struct typed typed;

	for (;;) {
		if (wait_in_front(&a->sigs) < 0)
			return LINE_FAILED;
		if (signal_noted())
			return LINE_SIGNALLED;
		const int quiet = echo_off(&a->tty, &a->sigs, a->again);
		if (quiet == QUIET_LATER)
			continue;
		*no_terminal = quiet == QUIET_NO_TERMINAL;
		if (quiet != QUIET)
			return LINE_FAILED;
		if (signal_noted())
			return LINE_SIGNALLED;
		a->again = 0;
		show(a, question);
		keys_of(&a->tty, &keys);
		memset(&typed, 0, sizeof(typed));
		typed.ahead = a->tty.ahead;
		typed.edited = a->tty.edited;
		a->tty.ahead = 0;
		for (;;) {
			const int got =
			    read_line(line, size, &typed, &keys, &a->sigs);
			*used = typed.len;
			if (got != LINE_CONTINUED)
				return got;
			if (left_behind(a->parent))
				return LINE_FAILED;
			if (!resumed_in_place(a))
				break;
		}
		explicit_bzero(line, typed.len);
		a->again = 1;
	}
}

int
ask_user(const char *question, struct secret *answer)
{
	struct asking a;
	int got, no_terminal = 0, newline = 0;
	size_t used = 0;

	/* The other fields are filled in as each part starts. */
	a.tty.changed = 0;
	a.shown = 0;
	a.fresh = 0;
	a.again = 0;
	a.place = STDOUT_FILENO;
	a.ended = 0;
	a.asked = 0;
	a.parent = parent_now();
	forbid_core_dumps();
	fflush(stdout);
	for (;;) {
		catch_signals(&a.sigs);
		got = ask(&a, question, answer->text, sizeof(answer->text),
		    &used, &no_terminal);
		/* A half-typed line is wiped before a signal may stop or end
		 * the process. */
		if (got != LINE_READ)
			secret_wipe(answer);
		if (got == LINE_SIGNALLED)
			end_prompt_line(&a);
		else if (a.asked)
			newline = end_answer_line(&a, &a.sigs);
		put_back(&a.tty, got == LINE_SIGNALLED, &a.sigs);
		release_signals(&a.sigs);
		if (!send_noted_signals() || got != LINE_SIGNALLED ||
		    no_terminal)
			break;
		a.again = 1;
	}
	/* A stop may have held the newline back; it follows the resume. */
	if (a.asked && got != LINE_SIGNALLED && !newline)
		end_answer_line(&a, NULL);
	if (no_terminal)
		got = ASK_NO_TERMINAL;
	else if (got == LINE_READ) {
		/* A NUL or a carriage return typed into the line ends the
		 * password; what was typed after it is wiped. */
		chomp(answer->text);
		answer->len = strlen(answer->text);
		if (used > answer->len)
			explicit_bzero(answer->text + answer->len,
			    used - answer->len);
		got = ASK_READ;
	} else if (got == LINE_FAILED)
		got = ASK_FAILED;
	else
		got = ASK_NO_INPUT;
	return got;
}
