/*
 * The line the prompt reads, and the texts it writes, straight on the
 * descriptors: every wait is one a signal noted ends.
 */
#ifndef TRELLMOX_TTY_IO_H
#define TRELLMOX_TTY_IO_H

#include <stddef.h>

#include "signals.h"

/* A line ends the read; a signal noted ends it too, unfinished. */
enum { LINE_READ = 0, LINE_NONE = -1, LINE_FAILED = -2, LINE_SIGNALLED = -3 };

/* One line into line, without what follows it; a failure is reported. */
int read_line(char *line, size_t size, int canonical,
    const struct found_signals *);
/* How much of text was written to fd. */
size_t write_all(int fd, const char *text, size_t len,
    const struct found_signals *);

#endif
