/*
 * This module makes text from the server safe to show on the user's
 * terminal. It owns the UTF-8 decoder, the choice of what counts as
 * unsafe, and the escaper.
 */
#ifndef TRELLMOX_PRINTABLE_H
#define TRELLMOX_PRINTABLE_H

#include <stddef.h>

#include "line.h"

/* A line of LINE_SIZE - 1 bytes fits with every byte escaped as \xNN. */
#define PRINTABLE_SIZE (4 * (LINE_SIZE - 1) + 1)

void make_printable(char *dst, size_t size, const char *src);

#endif
