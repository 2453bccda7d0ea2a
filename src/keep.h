/*
 * This module owns the blocks kept until the process ends. Each module
 * that makes a block for the rest of the run hands it here, so that leak
 * checkers see it reachable and can tell a real leak apart.
 */
#ifndef TRELLMOX_KEEP_H
#define TRELLMOX_KEEP_H

/* A NULL block is allowed, and block is returned, so that a call can wrap
 * an allocation. */
char *keep_until_exit(char *block);
/* This keeps a copy of text, or returns NULL when there is no room. */
char *keep_copy(const char *text);
/* A process that runs the steps again and again, as a fuzz target does,
 * frees every kept block with this. */
void release_kept(void);

#endif
