/*
 * This module owns what the program says about itself: its name, the
 * debug trace on standard output, and the report that some of its output
 * was lost.
 */
#ifndef TRELLMOX_TRACE_H
#define TRELLMOX_TRACE_H

#include "line.h"

/* This is the one shared variable: each -d raises it, and every trace
 * point reads it. */
extern int debug;

const char *progname(const char *progpath);
void dbg(const char *fmt, ...) PRINTF_LIKE(1, 2);

/* Each write to standard output is followed by note_stdout_error(). At
 * the end, report_lost_output() says once whether any of them failed,
 * and returns 1 if one did. */
void note_stdout_error(void);
int report_lost_output(void);

#endif
