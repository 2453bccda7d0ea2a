/*
 * The signals while the prompt is up: those that would end or stop the
 * process are caught and only noted, then released to what was found and
 * sent again. Waits run with the mask found, so that a signal ends them.
 */
#ifndef TRELLMOX_SIGNALS_H
#define TRELLMOX_SIGNALS_H

#include <poll.h>
#include <signal.h>

/* Room for every signal number of any system: NSIG or SIGRTMAX, the
 * larger, is checked against it at run time. */
#define SIGNAL_SLOTS 129

/* What was found, to be put back. */
struct found_signals {
	struct sigaction actions[SIGNAL_SLOTS];
	char caught[SIGNAL_SLOTS];
	sigset_t mask, all;
};

void catch_signals(struct found_signals *);
void release_signals(const struct found_signals *);
int signal_noted(void);
/* Sends each noted signal again, now under what was found; true when one
 * was sent and the process lives on. */
int send_noted_signals(void);

/* Another process group holds the terminal of standard input. */
int in_background(void);

/* Around a call that may wait or be refused. */
void open_mask(const struct found_signals *);
void close_mask(const struct found_signals *);
/* ppoll on one descriptor with the mask found: 0 when ready or noted,
 * -1 on an error other than EINTR. */
int wait_for(int fd, short events, const struct found_signals *);

#endif
