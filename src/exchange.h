/*
 * This module owns the permit exchange: the protocol's lines and what
 * each may carry, the authentication string and the answer over it, and
 * the four lines on the connection and the verdict, each outcome turned
 * into an exit status (status.h). The run's settings are declared here
 * because the exchange reads all of them but the host and port. The
 * authentication string holds the password, so it is measured and built
 * by hand in a block of its own that is wiped: the C library formats
 * into buffers of its own that nothing clears.
 */
#ifndef TRELLMOX_EXCHANGE_H
#define TRELLMOX_EXCHANGE_H

struct settings {
	char *user;
	char *host;
	const char *port;
	int version;
	char *alt_ip;
	char *pass;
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
int secret_fits(const struct settings *s);

/* This runs the four lines on the connection fd and returns the status
 * the exchange ends with. The password is wiped as soon as the answer
 * exists, or when the exchange ends without one. */
int run_exchange(int fd, const struct settings *s);
/* A run that ends before its exchange wipes the password with this. */
void wipe_password(const struct settings *s);

#endif
