/*
 * The blocks kept until the process ends: each module that makes a block
 * for the rest of the run hands it here, so that leak checkers see it
 * reachable and tell a real leak apart.
 */
#ifndef TRELLMOX_KEEP_H
#define TRELLMOX_KEEP_H

/* Keeps block, which may be NULL, until the process ends; returns it. */
char *keep_until_exit(char *block);
/* Frees every kept block, for a process that runs the steps again and
 * again, as a fuzz target does. */
void release_kept(void);

#endif
