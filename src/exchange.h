/*
 * The permit exchange: the protocol's lines and what each may carry, the
 * authentication string and the answer over it, the four lines on the
 * connection and the verdict, each outcome turned into an exit status
 * (status.h). The run's settings are declared here: the exchange reads
 * them all but the host and port. A secret never passes through printf or
 * stdio: the authentication string is measured and built by hand in a
 * block of its own that is wiped, since the C library formats into
 * buffers of its own that nothing clears.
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

/* 1, saying why, when field (which what names) holds a line break. */
int refuse_line_break(const char *field, const char *what);
/* Whether the user name and alternate address each go out whole on their
 * protocol line; says why not. Weighed before the prompt. */
int lines_fit(const struct settings *s);
/* Whether the answer covers the whole password even with an empty
 * challenge; says why not. Weighed before connecting. */
int secret_fits(const struct settings *s);

/* The four lines on the connection fd: the status the exchange ends
 * with. The password is wiped as soon as the answer exists, or when the
 * exchange ends without one. */
int run_exchange(int fd, const struct settings *s);
/* Wipes the password, for a run that ends before its exchange. */
void wipe_password(const struct settings *s);

#endif
