/*
 * This module owns the terminal of standard input while the prompt is
 * up. It turns echo off and puts the terminal back exactly as found,
 * discarding what waits to be read when it was the client's to read. It
 * also finds where a fresh prompt is seen.
 */
#ifndef TRELLMOX_TERMINAL_H
#define TRELLMOX_TERMINAL_H

#include <termios.h>

#include "signals.h"

struct found_terminal {
	struct termios tty; /* The attributes as first found are put back. */
	int changed;	    /* Echo is off now. */
	int reader;	    /* The queue was the client's as echo went off. */
};

/* This returns 0, or -1 after a report. A signal noted meanwhile leaves
 * the terminal unchanged, and 0 is returned. */
int echo_off(struct found_terminal *, const struct found_signals *);
void put_back(struct found_terminal *, int discard);
/* This returns the descriptor where a fresh prompt is seen, or -1 for
 * standard output. *opened is set when the descriptor was opened for
 * this, and the caller then closes it. */
int where_seen(int *opened);

#endif
