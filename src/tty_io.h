/*
 * This module reads the prompt's line a byte at a time, edits it as the
 * terminal would have, and writes its texts straight on the descriptors.
 * Every wait in it ends when a signal is noted.
 */
#ifndef TRELLMOX_TTY_IO_H
#define TRELLMOX_TTY_IO_H

#include <stddef.h>

#include "signals.h"

/* A line ends the read, and so does a noted signal, which leaves it
 * unfinished, or a resume, after which the read may go on. */
enum {
	LINE_READ = 0,
	LINE_NONE = -1,
	LINE_FAILED = -2,
	LINE_SIGNALLED = -3,
	LINE_CONTINUED = -4,
};

/* These are the terminal's editing keys, -1 for none. */
struct line_keys {
	int editing; /* The terminal was found in canonical mode. */
	int erase, kill, werase, lnext, eof;
	int utf8; /* Erase takes a whole UTF-8 character. */
};

/* This is how far a line has come; it starts all zero. */
struct typed {
	size_t len;  /* Bytes kept in the line. */
	size_t over; /* Bytes typed past the line's room, and dropped. */
	size_t
	    pushed;  /* Of len + over, the end-of-file key handed these over. */
	int literal; /* The next byte is taken as it is. */
	/* These bytes waited as the prompt took the terminal, which marked
	 * each end-of-file key in them with a NUL. Of them, the first edited
	 * were edited by the terminal; the keys in the rest may have come
	 * after, unedited, and act as typed. */
	size_t ahead;
	size_t edited;
};

/* This reads one line into line, and nothing that follows it. It reports
 * a failure itself. After LINE_CONTINUED, a call with the same line and
 * typed goes on where the line was. */
int read_line(char *line, size_t size, struct typed *, const struct line_keys *,
    const struct found_signals *);
/* This returns how much of text was written to fd. */
size_t write_all(int fd, const char *text, size_t len,
    const struct found_signals *);

#endif
