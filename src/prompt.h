/*
 * This module reads a secret at the terminal. It turns echo off, asks the
 * question, reads one line straight from standard input, and puts the
 * terminal and the signals back as they were found, whatever ends the
 * prompt.
 */
#ifndef TRELLMOX_PROMPT_H
#define TRELLMOX_PROMPT_H

#include "secret.h"

/* ask_user() returns one of these to say how it ended. */
enum {
	ASK_READ = 0,	      /* answer holds the line without its end. */
	ASK_NO_TERMINAL = -1, /* Echo could not be switched off; it says so. */
	ASK_NO_INPUT = -2,    /* Input ended before a byte came. */
	ASK_FAILED = -4,      /* The terminal could not be read; it says so. */
};

/* The line is read straight into answer, which is left wiped unless the
 * line was read. */
int ask_user(const char *question, struct secret *answer);

#endif
