/*
 * This module owns the terminal of standard input while the prompt is
 * up. It waits until the client is in front, turns echo and the
 * terminal's line editing off, and puts the terminal back as found. It
 * discards what waits to be read only while the client is in front. It
 * also finds where a fresh prompt is seen.
 */
#ifndef TRELLMOX_TERMINAL_H
#define TRELLMOX_TERMINAL_H

#include <termios.h>

#include "signals.h"
#include "tty_io.h"

struct found_terminal {
	struct termios tty;  /* The attributes as first found are put back. */
	struct termios ours; /* The terminal held these once quieted. */
	int changed;	     /* The terminal was quieted, and not put back. */
	size_t ahead;	     /* So much waited as it was quieted, */
	size_t edited;	     /* and of it, this much the terminal edited. */
};

/* This returns 0 once the client's process group is in front, or at
 * once when a signal was noted, and -1 after a report when a read from
 * the background is refused. */
int wait_in_front(const struct found_signals *);

/* This is true, after a report, when the parent that was there at the
 * start has died and left the process group with nobody to bring it
 * back. */
int left_behind(pid_t parent);
/* This gives the parent as /proc tells it, or -1. */
pid_t parent_now(void);

enum { QUIET = 0, QUIET_NO_TERMINAL = -1, QUIET_REFUSED = -2, QUIET_LATER = 1 };
/* This quiets the terminal and, with discard, drops what waits to be
 * read. It returns QUIET, also when a signal was noted meanwhile, which
 * leaves the terminal unchanged; QUIET_LATER when another group holds the
 * terminal; QUIET_NO_TERMINAL or QUIET_REFUSED after a report. */
int echo_off(struct found_terminal *, const struct found_signals *,
    int discard);
/* This is true while the terminal still holds what echo_off() set. */
int still_quiet(const struct found_terminal *);
void put_back(struct found_terminal *, int discard,
    const struct found_signals *);
/* The line editing keys are the terminal's own, as found. */
void keys_of(const struct found_terminal *, struct line_keys *);

/* This is true when fd is a terminal. */
int is_terminal(int fd);

/* A fresh prompt goes to one of these places: a descriptor, or the
 * controlling terminal opened anew. */
enum { PLACE_TTY = -2 };
int where_seen(void);
/* This returns the descriptor for place, or -1. *opened is set when it
 * was opened for this, and the caller then closes it. */
int open_place(int place, int *opened);

#endif
