/*
 * The protocol's lines on the connection: one formatted line sent in one
 * write, one reply taken from one read, and the length a line would have.
 */
#ifndef TRELLMOX_NETLINE_H
#define TRELLMOX_NETLINE_H

#include "line.h"

void send_sock(int fd, const char *fmt, ...) PRINTF_LIKE(2, 3);
/* The length send_sock() would give the line, uncut. */
int line_length(const char *fmt, ...) PRINTF_LIKE(1, 2);
/* The reply, a block kept until exit; NULL, said why, when the read
 * failed or the connection ended, and NULL alone when it cannot be
 * copied. */
char *recv_sock(int fd);

#endif
