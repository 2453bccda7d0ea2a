/*
 * This module owns the sandbox the client enters once its connection is
 * open: a seccomp filter that allows only the calls the rest of the run
 * makes, on the architectures it knows (x86_64, i386 and aarch64).
 */
#ifndef TRELLMOX_SANDBOX_H
#define TRELLMOX_SANDBOX_H

#ifdef __linux__
#include <linux/filter.h>
#include <sys/types.h>
#endif

/* Only main's path calls this, because a filter stays for the rest of the
 * process and every process it starts. Failing to enter the sandbox is
 * not fatal; -d says why. */
void enter_sandbox(void);

#ifdef __linux__
/* The room enter_sandbox gives its filter program, in instructions. */
#define SANDBOX_PROGRAM_SIZE 256

/* This writes into program, which has room for that many instructions,
 * the filter that enter_sandbox installs in process pid, with what
 * valgrind needs when under_valgrind is set. It gives the program's
 * length, or 0 when it does not fit or the architecture has no filter.
 * The tests run the program through an interpreter of their own. */
int sandbox_program(struct sock_filter *program, int room, pid_t pid,
    int under_valgrind);
#endif

#endif
