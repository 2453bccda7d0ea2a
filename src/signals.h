/*
 * This module owns the signals while the prompt is up. Those that would
 * end or stop the process are caught and only noted, then handed back to
 * the dispositions found and sent again. SIGCONT is caught too, so that a
 * resume from a stop the client did not see is noticed. Waits run with
 * the mask found, so that a signal ends them.
 */
#ifndef TRELLMOX_SIGNALS_H
#define TRELLMOX_SIGNALS_H

#include <poll.h>
#include <signal.h>

/* There is a slot for every signal number of the platform: _NSIG is one
 * past the last real-time signal with glibc and musl, and FreeBSD names
 * its last signal. Elsewhere the room is that of any known system, and
 * the larger of NSIG and SIGRTMAX is checked against it at run time. */
#if defined(_NSIG)
#define SIGNAL_SLOTS _NSIG
#elif defined(_SIG_MAXSIG)
#define SIGNAL_SLOTS (_SIG_MAXSIG + 1)
#else
#define SIGNAL_SLOTS 129
#endif

/* The signal state as found is kept here, to be put back. */
struct found_signals {
	struct sigaction actions[SIGNAL_SLOTS];
	char caught[SIGNAL_SLOTS];
	sigset_t mask, all;
	int deathsig; /* The signal asked for at the parent's death. */
};

void catch_signals(struct found_signals *);
void release_signals(const struct found_signals *);
int signal_noted(void);
/* This is true once SIGCONT came, or the parent died, since the prompt
 * began or since the last call of take_continued(), which clears it. */
int continued_since(void);
int take_continued(void);
/* A signal is deliverable when it is caught here and the caller did not
 * block it: the kernel then refuses a background act on the terminal
 * with SIGTTIN or SIGTTOU instead of letting it through. */
int deliverable(const struct found_signals *, int sig);
/* This sends each noted signal again, now under the dispositions found.
 * It returns true when one was sent and the process lived on. */
int send_noted_signals(void);

/* This is true when another process group holds the terminal of
 * standard input. */
int in_background(void);

/* A call that may wait or be refused runs between these, with the mask
 * found. */
void open_mask(const struct found_signals *);
void close_mask(const struct found_signals *);
/* This runs ppoll() on one descriptor with the mask found. It returns 0
 * when the descriptor is ready or a signal was noted, and -1 on an error
 * other than EINTR. */
int wait_for(int fd, short events, const struct found_signals *);

#endif
