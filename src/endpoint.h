/*
 * This module owns the permit server's endpoint. It settles the host and
 * the port from the host text and -p, with the services database and the
 * port range; it finds the address of a name, the alternate address's
 * among them; and it opens the connection. It reports each failure
 * itself, with a hint when the address is IPv6, which this client cannot
 * reach.
 */
#ifndef TRELLMOX_ENDPOINT_H
#define TRELLMOX_ENDPOINT_H

#include <netinet/in.h>

#define DEFAULT_PORT 2002
/* A services entry of this name replaces the default port. */
#define SERVICE_NAME "trellmox"

struct endpoint {
	char *host; /* This is the host text without its port. */
	int port;
	char *cut; /* The colon the port was cut at, or NULL. */
};

/*
 * This cuts host at its last colon and chooses the port. A suffix that
 * is a tcp service or a number above 0 comes first. The services entry
 * comes next, when port (the text of -p, or NULL) is absent or the
 * default; then port itself, and then the default. It returns 0, or -1
 * when the chosen port lies outside 0..65535, which it reports with the
 * text as typed.
 */
int choose_endpoint(struct endpoint *ep, char *host, const char *port);

/* This returns the connected socket, or -1 when the host has no address,
 * -2 when there is no "tcp" protocol, -3 when no socket can be made and
 * -4 when the connection fails. It reports each failure with what it
 * tried. */
int open_connection(const struct endpoint *ep);

/* An address comes back exactly as typed, and a name as its dotted
 * address in a block kept until exit. This returns NULL, and says so,
 * when the name has no address or the copy cannot be made. */
char *ip_string(char *data);

/* This writes addr in dotted decimal, as inet_ntoa() does, into text. */
#define IPV4_TEXT_SIZE 16
void ipv4_text(char *text, struct in_addr addr);

/* This is true for an IPv6 address, bare or in brackets. It is shared
 * only for the tests, which hold it to every shape of text without a
 * lookup for each. */
int is_ipv6_address(const char *text);
/* This is true when the host is IPv6 as typed or without its port. It is
 * asked only when the host has no address, and shared for the tests. */
int typed_as_ipv6(const struct endpoint *ep);

#endif
