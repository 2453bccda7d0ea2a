/*
 * What every part of trellmox shares: the line buffer and the lines on
 * the connection, the debug trace, the state of standard output, the
 * program's name, and the blocks kept until the process ends.
 */
#ifndef TRELLMOX_COMMON_H
#define TRELLMOX_COMMON_H

#include <stddef.h>

/* Every formatted or received line passes through a buffer this size. */
#define LINE_SIZE 256

#define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))

/* The one shared variable: raised by -d, read by every trace point. */
extern int debug;

const char *progname(const char *progpath);
void dbg(const char *fmt, ...) PRINTF_LIKE(1, 2);

/* Called after each write to standard output; report_lost_output() then
 * says once, at the end, when any of them failed: 1 if it did. */
void note_stdout_error(void);
int report_lost_output(void);

/* Every block handed to main is kept until the process ends; returns
 * block. release_kept() frees them all, for a process that runs the
 * steps again and again, as a fuzz target does. */
char *keep_until_exit(char *block);
void release_kept(void);

void send_sock(int fd, const char *fmt, ...) PRINTF_LIKE(2, 3);
int line_length(const char *fmt, ...) PRINTF_LIKE(1, 2);
char *recv_sock(int fd);
void chomp(char *string);

#endif
