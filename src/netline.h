/*
 * This module owns the protocol's lines on the connection: it sends one
 * formatted line in one write, takes one reply from one read, and gives
 * the length a line would have.
 */
#ifndef TRELLMOX_NETLINE_H
#define TRELLMOX_NETLINE_H

#include "line.h"

/* This sends one line. It knows only %s and %d, the conversions of the
 * protocol's lines, and sends nothing for a format with any other. */
void send_sock(int fd, const char *fmt, ...) PRINTF_LIKE(2, 3);
/* This gives the length of the line send_sock() would send, before any
 * cut, so that callers can refuse a field that does not fit. It knows
 * only %s and %d, the conversions of the protocol's lines, and returns
 * -1 for a format with any other. */
int line_length(const char *fmt, ...) PRINTF_LIKE(1, 2);
/* This returns the reply in a block kept until exit. It returns NULL,
 * and says why, when the read failed or the connection ended; it returns
 * NULL without a word when the reply cannot be copied. */
char *recv_sock(int fd);

#endif
