/*
 * This module owns a line of text as every part of trellmox handles it:
 * the size of the buffer that each formatted or received line passes
 * through, the check that a function formatting one is called like
 * printf, the layout of a line of fields, and chomp(), which cuts a line
 * read from the terminal or the connection at its end.
 */
#ifndef TRELLMOX_LINE_H
#define TRELLMOX_LINE_H

#include <stdarg.h>
#include <stddef.h>

/* Every formatted or received line passes through a buffer this size. */
#define LINE_SIZE 256

#define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))

/* These lay a line out as snprintf() would, for the conversions %s and
 * %d alone, cut to fit size bytes with its terminator (with size 0 they
 * only measure). They return the whole line's length, or -1 for a format
 * with any other conversion. */
int format_line(char *line, size_t size, const char *fmt, ...)
    PRINTF_LIKE(3, 4);
int vformat_line(char *line, size_t size, const char *fmt, va_list ap)
    PRINTF_LIKE(3, 0);

/* This cuts string at its first line feed, then at its first carriage
 * return. */
void chomp(char *string);

#endif
