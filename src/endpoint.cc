/*
 * Turns the user's host text and port into a connected IPv4 TCP socket. find_port() cuts the port
 * suffix off the host text in place, so it must run before that text is resolved or connected to.
 * Text that is itself an address skips the resolver. The netdb calls and inet_ntoa() return static
 * storage that a later call may overwrite, so their results are copied or used at once.
 */
#include "endpoint.h"

#include "common.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int
port_number(const char *text)
{
	// Text without a leading number gives 0, which find_port() takes as no port.
	long value = strtol(text, NULL, 10);

	// With a 64-bit long, 4294967376 would be cast to port 80; held at INT_MAX, it is refused by
	// port_in_range().
	if (value > INT_MAX)
		return INT_MAX;
	if (value < INT_MIN)
		return INT_MIN;
	return static_cast<int>(value);
}

/* An address only when the whole text is one, for the server's host as
 * for the alternate address: glibc's inet_aton() also takes an address
 * followed by white space and anything at all. */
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

char *
ip_string(char *data)
{
	struct in_addr addr;

	if (parse_ipv4(data, &addr))
		return data;
	if (lookup_ipv4(data, &addr) < 0)
		return NULL;
	return keep_until_exit(strdup(inet_ntoa(addr)));
}

int
find_port(char *host, const char *default_service, int default_port)
{
	char *colon, *preferred = NULL;
	struct servent *se;
	int number;

	// "permit:99" leaves "permit" in the caller's buffer and "99" as the suffix.
	if (host != NULL && (colon = strrchr(host, ':')) != NULL) {
		*colon = '\0';
		preferred = colon + 1;
	}
	if (preferred != NULL && (se = getservbyname(preferred, "tcp")))
		return ntohs(static_cast<uint16_t>(se->s_port));
	// A service name wins over a number; a suffix that gives zero or less falls through to the
	// defaults.
	if (preferred != NULL && (number = port_number(preferred)) > 0)
		return number;
	if (default_service != NULL &&
	    (se = getservbyname(default_service, "tcp")) != NULL)
		return ntohs(static_cast<uint16_t>(se->s_port));
	return default_port;
}

int
choose_port(char *host, int port)
{
	return find_port(host, port == DEFAULT_PORT ? SERVICE_NAME : NULL,
	    port);
}

/* Wrapping to 16 bits would connect to a port nobody asked for. */
int
port_in_range(int port)
{
	if (port >= 0 && port <= 65535)
		return 1;
	fprintf(stderr, "Port %d is out of range (0 to 65535)\n", port);
	return 0;
}

int
connect_host(const char *host, int port)
{
	struct sockaddr_in sin;
	struct protoent *pe;
	int fd;

	if (!port_in_range(port))
		return -4;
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
	if (debug > 1)
		dbg("connect_host() connecting to %s:%d\n",
		    inet_ntoa(sin.sin_addr), ntohs(sin.sin_port));
	if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin),
	    sizeof(sin)) < 0) {
		// Reported before close(), which may change errno.
		perror("connect()");
		close(fd);
		return -4;
	}
	return fd;
}

int
open_connection(const char *host, int port)
{
	int fd;

	dbg("Connecting to %s:%d\n", host, port);
	if ((fd = connect_host(host, port)) < 0)
		fprintf(stderr, "No connection to the permit server '%s' at "
		    "port %d\n", host, port);
	return fd;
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

void
say_ipv6_not_spoken(void)
{
	fputs("IPv6 is not spoken: use an IPv4 address or a name with an "
	    "IPv4 address.\n", stderr);
}
