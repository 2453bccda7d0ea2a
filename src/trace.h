/*
 * What the program says about itself on standard output: its name, the
 * debug trace, and whether any of its output was lost.
 */
#ifndef TRELLMOX_TRACE_H
#define TRELLMOX_TRACE_H

#include "line.h"

/* The one shared variable: raised by -d, read by every trace point. */
extern int debug;

const char *progname(const char *progpath);
void dbg(const char *fmt, ...) PRINTF_LIKE(1, 2);

/* Called after each write to standard output; report_lost_output() then
 * says once, at the end, when any of them failed: 1 if it did. */
void note_stdout_error(void);
int report_lost_output(void);

#endif
