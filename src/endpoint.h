/*
 * The permit server's endpoint: the port as the host text, -p and the
 * services database settle it, the port range, the address of a name,
 * and the connection.
 */
#ifndef TRELLMOX_ENDPOINT_H
#define TRELLMOX_ENDPOINT_H

#define DEFAULT_PORT 2002
/* The services entry that changes the default port. */
#define SERVICE_NAME "trellmox"

/* As atoi(), but a number beyond int is held at its bound. */
int port_number(const char *text);
/* Cuts host at its last colon; the port by the suffix, default_service
 * and default_port, in that order. */
int find_port(char *host, const char *default_service, int default_port);
/* find_port() with the services entry when port is the default: -p with
 * any other value overrides it. */
int choose_port(char *host, int port);
/* Says why not when port is outside 0..65535. */
int port_in_range(int port);

/* An address exactly as typed, else the dotted address of the name (a
 * block kept until exit); NULL when the name has none. */
char *ip_string(char *data);
/* The connected socket, or -1 (no address), -2 (no "tcp" protocol), -3
 * (no socket), -4 (port out of range, or no connection); says why. */
int connect_host(const char *host, int port);
/* connect_host() with its trace and, on failure, what was tried. */
int open_connection(const char *host, int port);

/* An IPv6 address, bare or in brackets: text this client cannot reach. */
int is_ipv6_address(const char *text);
/* The last line after a failed lookup of such a text. */
void say_ipv6_not_spoken(void);

#endif
