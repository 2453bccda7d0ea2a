/*
 * The permit server's endpoint: the host text and -p settle the host and
 * the port, with the services database and the port range; the address
 * of a name, the alternate address among them; and the connection. Each
 * failure is said here, with the hint for an IPv6 address, which this
 * client cannot reach.
 */
#ifndef TRELLMOX_ENDPOINT_H
#define TRELLMOX_ENDPOINT_H

#define DEFAULT_PORT 2002
/* The services entry that changes the default port. */
#define SERVICE_NAME "trellmox"

struct endpoint {
	char *host; /* the host text, cut before its port */
	int port;
	int ipv6; /* the host, as typed or without its port, is IPv6 */
};

/*
 * Cuts host at its last colon and chooses the port: the suffix as a tcp
 * service or a number above 0, else the services entry when port (the
 * text of -p, or NULL) is absent or the default, else port, else the
 * default. 0, or -1 when the port chosen is outside 0..65535, said with
 * the text as typed.
 */
int choose_endpoint(struct endpoint *ep, char *host, const char *port);

/* The connected socket, traced, or -1 (no address), -2 (no "tcp"
 * protocol), -3 (no socket), -4 (no connection); each said, with what
 * was tried. */
int open_connection(const struct endpoint *ep);

/* An address exactly as typed, else the dotted address of the name (a
 * block kept until exit); NULL, said, when the name has none or the
 * copy cannot be made. */
char *ip_string(char *data);

/* An IPv6 address, bare or in brackets. Shared for the tests alone, which
 * hold it to every shape of text without a lookup for each. */
int is_ipv6_address(const char *text);

#endif
