/*
 * This module owns a line of text as every part of trellmox handles it:
 * the size of the buffer that each formatted or received line passes
 * through, the check that a function formatting one is called like
 * printf, and chomp(), which cuts a line read from the terminal or the
 * connection at its end.
 */
#ifndef TRELLMOX_LINE_H
#define TRELLMOX_LINE_H

/* Every formatted or received line passes through a buffer this size. */
#define LINE_SIZE 256

#define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))

/* This cuts string at its first line feed, then at its first carriage
 * return. */
void chomp(char *string);

#endif
