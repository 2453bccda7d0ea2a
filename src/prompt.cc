/*
 * This is the password prompt, on the model of readpassphrase(3).
 *
 * A signal whose default ends or stops the process is only noted while
 * the prompt is up. The terminal, the dispositions and the mask are put
 * back as found, and the signal is sent again, so the process ends or
 * stops by it as it would have. Signals whose default does nothing leave
 * the prompt alone, and so does one the caller ignored.
 *
 * Any way out before the line is finished discards what waits to be read
 * on the terminal, when that queue was the client's: a half-typed
 * password is left neither for the shell nor for the next answer. After
 * every stop, carried out or dropped by the kernel, the prompt asks
 * afresh on a line of its own, and only what is typed after it counts.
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

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

struct asking {
	struct found_signals sigs;
	struct found_terminal tty;
	size_t shown; /* This much of the first prompt is on standard output. */
	int fresh;    /* A prompt was shown, so the next one is fresh. */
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
 * seen: it may be a pipe to a pager, or a file.
 */
static void
show(struct asking *a, const char *question)
{
	size_t len = strlen(question);
	int opened, fd;

	if (!a->fresh) {
		a->shown += write_all(STDOUT_FILENO, question + a->shown,
		    len - a->shown, &a->sigs);
		a->fresh = a->shown > 0;
		return;
	}
	if ((fd = where_seen(&opened)) < 0)
		fd = STDOUT_FILENO;
	if (write_all(fd, "\n", 1, &a->sigs) == 1)
		write_all(fd, question, len, &a->sigs);
	if (opened)
		close(fd);
}

int
ask_user(const char *question, struct secret *answer)
{
	struct asking a;
	int got, no_terminal, newline = 0;

	/* The other fields are filled in as each part starts. */
	a.tty.changed = 0;
	a.shown = 0;
	a.fresh = 0;
	forbid_core_dumps();
	fflush(stdout);
	for (;;) {
		got = LINE_SIGNALLED;
		catch_signals(&a.sigs);
		no_terminal = echo_off(&a.tty, &a.sigs) < 0;
		if (!no_terminal && !signal_noted()) {
			show(&a, question);
			got = read_line(answer->text, sizeof(answer->text),
			    (a.tty.tty.c_lflag & ICANON) != 0, &a.sigs);
			if (got != LINE_SIGNALLED)
				newline = write_all(STDOUT_FILENO, "\n", 1,
					      &a.sigs) == 1;
		}
		/* A half-typed line is wiped before a signal may stop or end
		 * the process. */
		if (got != LINE_READ)
			secret_wipe(answer);
		put_back(&a.tty, got == LINE_SIGNALLED);
		release_signals(&a.sigs);
		if (!send_noted_signals() || got != LINE_SIGNALLED ||
		    no_terminal)
			break;
	}
	/* A stop may have held the newline back; it follows the resume. */
	if (!no_terminal && got != LINE_SIGNALLED && !newline) {
		fputs("\n", stdout);
		note_stdout_error();
	}
	if (no_terminal)
		got = ASK_NO_TERMINAL;
	else if (got == LINE_READ) {
		chomp(answer->text);
		answer->len = strlen(answer->text);
		got = ASK_READ;
	} else if (got == LINE_FAILED)
		got = ASK_FAILED;
	else
		got = ASK_NO_INPUT;
	return got;
}
