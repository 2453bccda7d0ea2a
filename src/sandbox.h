/*
 * The sandbox the client enters once its connection is open: from then
 * on it cannot type into a terminal, run a program, open a connection or
 * reach io_uring, which would open and connect out of the filter's
 * sight. Everything else stays allowed, so the debuggers, sanitizers and
 * test shims that run the client keep working.
 */
#ifndef TRELLMOX_SANDBOX_H
#define TRELLMOX_SANDBOX_H

/* For main's path only: a filter stays for the rest of the process and
 * every process it starts. Failing to enter it is not fatal; -d says
 * why. */
void enter_sandbox(void);

#endif
