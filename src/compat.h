/*
 * The calls a target lacks, each with one named fallback, under the
 * call's own name so that its callers stay as they are. The configure
 * step (cmake/compat.cmake) says what is missing; TRELLMOX_COMPAT_FORCE
 * takes every fallback that can run on the build machine, so that none
 * ships untested:
 *   ppoll           pselect, with the same mask for the wait alone
 *   explicit_bzero  memset_s, or a memset the compiler may not drop
 *   MSG_NOSIGNAL    SO_NOSIGPIPE on the socket, or SIGPIPE blocked around
 *                   the send, the signal it raised taken before the mask
 *                   is put back
 * The digests' names and headers are in compat_md.h.
 */
#ifndef TRELLMOX_COMPAT_H
#define TRELLMOX_COMPAT_H

/* Each header that declares a call is read before the call's name is
 * taken, so that its own declaration keeps the system's name. */
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

/* The fallbacks are built in every build, so that the unit tests try
 * them; the macros put them in place of the calls a target lacks. */
int compat_ppoll(struct pollfd *, nfds_t, const struct timespec *,
    const sigset_t *);
void compat_explicit_bzero(void *, size_t);
ssize_t compat_send(int, const void *, size_t, int);

#ifdef TRELLMOX_NO_PPOLL
#define ppoll(fds, n, timeout, mask) compat_ppoll(fds, n, timeout, mask)
#endif

#ifdef TRELLMOX_NO_EXPLICIT_BZERO
#define explicit_bzero(p, n) compat_explicit_bzero(p, n)
#endif

/* Every send is made without SIGPIPE, which is all the program sends. */
#ifdef TRELLMOX_NO_MSG_NOSIGNAL
#undef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#define send(fd, buf, len, flags) compat_send(fd, buf, len, flags)
#endif

#endif
