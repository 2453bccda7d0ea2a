#include "endpoint.h"

#include "keep.h"
#include "trace.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/*
 * This reads the text as strtol() does in base 10, white space and a sign
 * first, up to the first byte that is not a digit, 0 without a digit.
 * Unlike atoi(), it holds a number beyond int at its bound, so that a huge
 * port cannot wrap around into range. strtol() would be one more import,
 * bound at every start, for these few lines.
 */
static int
port_number(const char *text)
{
	const unsigned long beyond = static_cast<unsigned long>(INT_MAX) + 1;
	unsigned long value = 0;
	int negative;

	while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
		text++;
	negative = *text == '-';
	if (*text == '-' || *text == '+')
		text++;
	/* The bound is held before each step, so that the sum cannot wrap
	 * where a long has 32 bits. */
	for (; *text >= '0' && *text <= '9'; text++) {
		value = value > beyond / 10 ?
		    beyond :
		    value * 10 + static_cast<unsigned long>(*text - '0');
		if (value > beyond)
			value = beyond;
	}
	if (value > static_cast<unsigned long>(INT_MAX))
		return negative ? INT_MIN : INT_MAX;
	return negative ? -static_cast<int>(value) : static_cast<int>(value);
}

/* The whole text must be the address, for the server's host as for the
 * alternate address: glibc's inet_aton() also takes an address followed
 * by white space and anything at all. */
static int
parse_ipv4(const char *text, struct in_addr *addr)
{
	return text[strcspn(text, " \t\n\v\f\r")] == '\0' &&
	    inet_aton(text, addr);
}

/* The first IPv4 address of a name; -1 when it has none. */
static int
lookup_ipv4(const char *name, struct in_addr *addr)
{
	struct hostent *he = gethostbyname(name);

	// The length test keeps the memcpy() below within addr.
	if (he == NULL || he->h_addrtype != AF_INET ||
	    he->h_length != sizeof(*addr) || he->h_addr_list[0] == NULL)
		return -1;
	memcpy(addr, he->h_addr_list[0], sizeof(*addr));
	return 0;
}

int
is_ipv6_address(const char *text)
{
	struct in6_addr addr;
	char bare[INET6_ADDRSTRLEN];
	size_t len = strlen(text);

	if (inet_pton(AF_INET6, text, &addr) == 1)
		return 1;
	// Testing len < 2 first keeps len - 2 from wrapping; the next test leaves room for the
	// terminator. "[::1]" has length 5, so 3 bytes are copied.
	if (len < 2 || len - 2 >= sizeof(bare) || text[0] != '[' ||
	    text[len - 1] != ']')
		return 0;
	memcpy(bare, text + 1, len - 2);
	bare[len - 2] = '\0';
	return inet_pton(AF_INET6, bare, &addr) == 1;
}

static void
say_ipv6_not_spoken(void)
{
	fputs("IPv6 is not spoken: use an IPv4 address or a name with an "
	      "IPv4 address.\n",
	    stderr);
}

/* inet_ntoa() would be one more import, bound at every start. */
void
ipv4_text(char *text, struct in_addr addr)
{
	const unsigned char *byte =
	    reinterpret_cast<const unsigned char *>(&addr.s_addr);

	for (int i = 0; i < 4; i++) {
		const unsigned int b = byte[i];

		if (b >= 100)
			*text++ = static_cast<char>('0' + b / 100);
		if (b >= 10)
			*text++ = static_cast<char>('0' + b / 10 % 10);
		*text++ = static_cast<char>('0' + b % 10);
		*text++ = i < 3 ? '.' : '\0';
	}
}

char *
ip_string(char *data)
{
	struct in_addr addr;

	if (parse_ipv4(data, &addr))
		return data;
	if (lookup_ipv4(data, &addr) == 0) {
		char text[IPV4_TEXT_SIZE], *ip;

		ipv4_text(text, addr);
		if ((ip = keep_copy(text)) != NULL)
			return ip;
	}
	fprintf(stderr, "Cannot resolve '%s' to an IP address\n", data);
	if (is_ipv6_address(data))
		say_ipv6_not_spoken();
	return NULL;
}

static int
service_port(const char *name)
{
	struct servent *se = getservbyname(name, "tcp");

	return se != NULL ? ntohs(static_cast<uint16_t>(se->s_port)) : -1;
}

/* Wrapping to 16 bits would connect to a port nobody asked for. */
static int
port_in_range(const char *text, int *port)
{
	int number = port_number(text);

	if (number < 0 || number > 65535) {
		fprintf(stderr, "Port %s is out of range (0 to 65535)\n", text);
		return -1;
	}
	*port = number;
	return 0;
}

int
choose_endpoint(struct endpoint *ep, char *host, const char *port)
{
	char *colon, *suffix = NULL;
	int service;

	ep->host = host;
	ep->cut = colon = strrchr(host, ':');
	if (colon != NULL) {
		*colon = '\0';
		suffix = colon + 1;
	}
	if (suffix != NULL && (service = service_port(suffix)) >= 0) {
		ep->port = service;
		return 0;
	}
	if (suffix != NULL && port_number(suffix) > 0)
		return port_in_range(suffix, &ep->port);
	/* -p with any value but the default overrides the services entry. */
	if ((port == NULL || port_number(port) == DEFAULT_PORT) &&
	    (service = service_port(SERVICE_NAME)) >= 0) {
		ep->port = service;
		return 0;
	}
	if (port == NULL) {
		ep->port = DEFAULT_PORT;
		return 0;
	}
	return port_in_range(port, &ep->port);
}

/* The colon goes back only while the text as typed is looked at. */
int
typed_as_ipv6(const struct endpoint *ep)
{
	int ipv6 = is_ipv6_address(ep->host);

	if (!ipv6 && ep->cut != NULL) {
		*ep->cut = ':';
		ipv6 = is_ipv6_address(ep->host);
		*ep->cut = '\0';
	}
	return ipv6;
}

static int
connect_host(const char *host, int port)
{
	struct sockaddr_in sin;
	struct protoent *pe;
	int fd;

	memset(&sin, 0, sizeof(sin));
	if (!parse_ipv4(host, &sin.sin_addr) &&
	    lookup_ipv4(host, &sin.sin_addr) < 0) {
		fprintf(stderr, "Unable to determine address of '%s'\n", host);
		return -1;
	}
	if ((pe = getprotobyname("tcp")) == NULL) {
		fputs("getprotobyname(\"tcp\") failed!\n", stderr);
		return -2;
	}
	if ((fd = socket(AF_INET, SOCK_STREAM, pe->p_proto)) < 0) {
		perror("socket()");
		return -3;
	}
	sin.sin_family = AF_INET;
	sin.sin_port = htons(static_cast<uint16_t>(port));
	if (debug > 1) {
		char text[IPV4_TEXT_SIZE];

		ipv4_text(text, sin.sin_addr);
		dbg("connect_host() connecting to %s:%d\n", text,
		    ntohs(sin.sin_port));
	}
	if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin),
		sizeof(sin)) < 0) {
		perror("connect()");
		close(fd);
		return -4;
	}
	return fd;
}

int
open_connection(const struct endpoint *ep)
{
	int fd;

	dbg("Connecting to %s:%d\n", ep->host, ep->port);
	if ((fd = connect_host(ep->host, ep->port)) >= 0)
		return fd;
	fprintf(stderr, "No connection to the permit server '%s' at port %d\n",
	    ep->host, ep->port);
	if (fd == -1 && typed_as_ipv6(ep))
		say_ipv6_not_spoken();
	return fd;
}
