/*
 * This module owns the permit exchange: the protocol's lines and what
 * each may carry, the authentication string and the answer over it, and
 * the four lines on the connection and the verdict, each outcome turned
 * into an exit status (status.h). The run's settings are declared here
 * because the exchange reads all of them but the host and port. The
 * password is not among them: its owner (secret.h) alone hands it on,
 * into the authentication string and its answer.
 */
#ifndef TRELLMOX_EXCHANGE_H
#define TRELLMOX_EXCHANGE_H

#include "secret.h"

struct settings {
	char *user;
	char *host;
	const char *port;
	int version;
	char *alt_ip;
};

/* This returns 1, and says why, when field (named by what) holds a line
 * break. */
int refuse_line_break(const char *field, const char *what);
/* This tells whether the user name and the alternate address each go
 * out whole on their protocol line, and says why not. It is asked before
 * the prompt, so that no password is typed in vain. */
int lines_fit(const struct settings *s);
/* This tells whether the answer covers the whole password even with an
 * empty challenge, and says why not. It is asked before connecting, so
 * that nothing is sent when the answer could not cover it. */
int secret_fits(const struct settings *s, const struct secret *pass);

/* This runs the four lines on the connection fd and returns the status
 * the exchange ends with. The password is wiped as soon as the answer
 * exists or cannot be made; on the other ways out its owner wipes it. */
int run_exchange(int fd, const struct settings *s, struct secret *pass);

#endif
