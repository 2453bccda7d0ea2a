/*
 * This module reads the prompt's line and writes its texts straight on
 * the descriptors, and every wait in it ends when a signal is noted.
 */
#ifndef TRELLMOX_TTY_IO_H
#define TRELLMOX_TTY_IO_H

#include <stddef.h>

#include "signals.h"

/* A line ends the read, and so does a noted signal, which leaves it
 * unfinished. */
enum { LINE_READ = 0, LINE_NONE = -1, LINE_FAILED = -2, LINE_SIGNALLED = -3 };

/* This reads one line into line, and nothing that follows it. It reports
 * a failure itself. */
int read_line(char *line, size_t size, int canonical,
    const struct found_signals *);
/* This returns how much of text was written to fd. */
size_t write_all(int fd, const char *text, size_t len,
    const struct found_signals *);

#endif
