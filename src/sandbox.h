/*
 * This module owns the sandbox the client enters once its connection is
 * open. From then on the client cannot type into a terminal, run a
 * program, open a connection or reach io_uring, which would open and
 * connect out of the filter's sight. Everything else stays allowed, so
 * that the debuggers, sanitizers and test shims that run the client keep
 * working.
 */
#ifndef TRELLMOX_SANDBOX_H
#define TRELLMOX_SANDBOX_H

/* Only main's path calls this, because a filter stays for the rest of the
 * process and every process it starts. Failing to enter the sandbox is
 * not fatal; -d says why. */
void enter_sandbox(void);

#endif
