/*
 * Text from the server made safe to show on the user's terminal: the
 * UTF-8 decoder, what counts as unsafe, and the escaper.
 */
#ifndef TRELLMOX_PRINTABLE_H
#define TRELLMOX_PRINTABLE_H

#include <stddef.h>

#include "line.h"

/* Room for a line of LINE_SIZE - 1 bytes with every byte escaped as \xNN. */
#define PRINTABLE_SIZE (4 * (LINE_SIZE - 1) + 1)

void make_printable(char *dst, size_t size, const char *src);

#endif
