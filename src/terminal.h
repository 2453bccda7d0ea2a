/*
 * The terminal of standard input while the prompt is up: echo off, and
 * back exactly as found, what waits to be read discarded when it was the
 * client's to read.
 */
#ifndef TRELLMOX_TERMINAL_H
#define TRELLMOX_TERMINAL_H

#include <termios.h>

#include "signals.h"

struct found_terminal {
	struct termios tty; /* as first found, to be put back */
	int changed;	    /* echo is off now */
	int reader;	    /* its queue was the client's as echo went off */
};

/* 0, or -1 after a report. A signal noted meanwhile leaves it unchanged
 * and returns 0. */
int echo_off(struct found_terminal *, const struct found_signals *);
void put_back(struct found_terminal *, int discard);
/* The descriptor where a fresh prompt is seen, -1 for standard output;
 * *opened when it was opened for it, to be closed. */
int where_seen(int *opened);

#endif
