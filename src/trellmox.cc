/*
 * trellmox: ask a permit server to open access for this host, or for an
 * alternate address, proving knowledge of a password without sending it.
 *
 * In this file, in order:
 *   the wire's texts, the exit statuses and the run settings;
 *   the command line: usage, the operand, the user name, the alternate
 *     address, and what each protocol line can carry (lines_fit);
 *   the server's endpoint: find_port, connect_host;
 *   the exchange: the authentication string, the answer, the four lines
 *     (exchange_lines), and permit_exchange, which runs them after the
 *     password prompt (prompt.h);
 *   main: options, then the named steps.
 */
#include "common.h"
#include "prompt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef DEFAULT_HOST
#define DEFAULT_HOST "localhost"
#endif
#define DEFAULT_PORT 2002
#define SERVICE_NAME "trellmox"
#define PASSWORD_PROMPT "Your password: "
/* Stands for the password in traces; fixed, so it does not tell its length. */
#define PASSWORD_MASK "********"

#define USER_LINE "USER %s %d\n"
#define PERMIT_LINE "PERMIT %s\n"
#define IPERMIT_LINE "IPERMIT %s %s\n"
#define AUTH_KEYWORD "AUTH "
#define OK_KEYWORD "OK "

/* glibc reorders arguments unless told otherwise; an option after the
 * operand must stay an operand. */
#ifdef __GLIBC__
#define OPTSTRING "+1dh:i:l:p:u:"
#else
#define OPTSTRING "1dh:i:l:p:u:"
#endif

/*
 * The statuses are the contract with scripts. EXIT_USAGE covers every
 * problem of the caller's own making found before the server is asked: a
 * bad command line, a user name or alternate address that cannot be sent
 * or resolved, no password read, a password too long to be proved with
 * them, no memory for the user name, a closed standard descriptor that
 * cannot be reopened. Status 4 is never used.
 */
enum {
	EXIT_PERMITTED = 0,
	EXIT_USAGE = 1,
	EXIT_NO_USER = 2,
	EXIT_NO_ECHO_CONTROL = 3,
	EXIT_NO_CONNECTION = 5,
	EXIT_BAD_REPLY = 6,
	EXIT_DENIED = 7,
	EXIT_NO_MEMORY = 8,
};

struct settings {
	char *user;
	char *host;
	int port;
	int version;
	char *alt_ip;
	char *pass;
};

/* Writable: find_port() cuts the host text in place at its last colon,
 * and the host may be this default. */
static char default_host[] = DEFAULT_HOST;

/*
 * Every block handed to main is kept until the process ends; a pointer to
 * each is held here to the end, so that leak checkers see it reachable
 * and tell a real leak apart. A run makes at most seven: the user name,
 * the alternate address, the password, two replies, the authentication
 * string and the answer. Volatile: stores that nothing reads back would
 * otherwise be dropped by the optimiser, and the blocks with them.
 */
static char *volatile kept[8];
static size_t nkept;

static char *
keep_until_exit(char *block)
{
	if (block != NULL && nkept < sizeof(kept) / sizeof(kept[0]))
		kept[nkept++] = block;
	return block;
}

static struct settings
default_settings(void)
{
	struct settings s = { NULL, default_host, DEFAULT_PORT, VERSION_SHA1,
		NULL, NULL };

	return s;
}

static void
print_usage(const char *progpath)
{
	printf("Usage: %s [options] [[<user>@]host[:<port>]]\n"
	    "  Options:\n"
	    "    -1     : switch to version 1 (MD5) protocol\n"
	    "    -d     : enable debug messages\n"
	    "    -l user: specify user name if different from current\n"
	    "    -i ip  : specity alternate hostname or IP to open\n"
	    "  Deprecated options:\n"
	    "    -h host: specify host other than %s\n"
	    "    -p port: use port other than %d\n"
	    "    -u user: same as -l\n"
	    "\n",
	    progname(progpath), DEFAULT_HOST, DEFAULT_PORT);
}

[[noreturn]] static void
usage(const char *progpath)
{
	print_usage(progpath);
	exit(EXIT_USAGE);
}

/*
 * A closed standard descriptor would be the next one opened: the socket
 * would get it, and the trace, the verdict or the diagnostics would be
 * written into the connection.
 */
static int
open_missing_streams(void)
{
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
			continue;
		/* The lowest free descriptor, so this one. */
		if (open("/dev/null", O_RDWR) < 0) {
			perror("open()");
			return -1;
		}
	}
	return 0;
}

/* As atoi(), but a number beyond int is held at its bound, never wrapped. */
static int
to_int(const char *text)
{
	long value = strtol(text, NULL, 10);

	if (value > INT_MAX)
		return INT_MAX;
	if (value < INT_MIN)
		return INT_MIN;
	return static_cast<int>(value);
}

static void
deprecated(char option)
{
	fprintf(stderr, "WARNING: The use of -%c is deprecated\n", option);
}

/* Returns -1 when the user name cannot be copied. */
static int
split_operand(struct settings *s, char *operand)
{
	char *at = strchr(operand, '@');
	size_t len;

	if (at == NULL) {
		s->host = operand;
		return 0;
	}
	len = static_cast<size_t>(at - operand);
	s->user = keep_until_exit(static_cast<char *>(malloc(len + 1)));
	if (s->user == NULL)
		return -1;
	memcpy(s->user, operand, len);
	s->user[len] = '\0';
	s->host = at + 1;
	return 0;
}

/* The effective user's whole name: glibc's cuserid() cuts it to 8
 * characters, which may name another account. */
static char *
effective_user(void)
{
	struct passwd *pw = getpwuid(geteuid());

	return pw != NULL ? pw->pw_name : NULL;
}

/* Asked only now: options and operand may already name the user. */
static int
settle_user(struct settings *s)
{
	if (s->user == NULL)
		s->user = getlogin();
	if (s->user == NULL)
		s->user = effective_user();
	if (s->user == NULL) {
		fputs("Cannot determine username; please use -l\n", stderr);
		return EXIT_NO_USER;
	}
	return 0;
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

	if (he == NULL || he->h_addrtype != AF_INET ||
	    he->h_length != sizeof(*addr) || he->h_addr_list[0] == NULL)
		return -1;
	memcpy(addr, he->h_addr_list[0], sizeof(*addr));
	return 0;
}

static char *
ip_string(char *data)
{
	struct in_addr addr;

	if (parse_ipv4(data, &addr))
		return data;
	if (lookup_ipv4(data, &addr) < 0)
		return NULL;
	return keep_until_exit(strdup(inet_ntoa(addr)));
}

/* A line break in a field would put lines of the caller's choosing on
 * the wire. */
static int
refuse_line_break(const char *field, const char *what)
{
	if (field == NULL || field[strcspn(field, "\r\n")] == '\0')
		return 0;
	fprintf(stderr, "%s holds a line break; a protocol line cannot "
	    "carry it\n", what);
	return 1;
}

/* Each field must go out whole on one protocol line: a line cut to fit
 * would send the server another name or address. */
static int
lines_fit(const struct settings *s)
{
	const int digest_len = static_cast<int>(2 * digest_size(s->version));

	if (refuse_line_break(s->user, "User name") ||
	    refuse_line_break(s->alt_ip, "Alternate address"))
		return 0;
	if (line_length(USER_LINE, s->user, s->version) >= LINE_SIZE) {
		fprintf(stderr, "User name too long: a protocol line holds "
		    "at most %d bytes\n", LINE_SIZE - 1);
		return 0;
	}
	if (s->alt_ip != NULL && line_length(IPERMIT_LINE, s->alt_ip, "") +
	    digest_len >= LINE_SIZE) {
		fprintf(stderr, "Alternate address too long: a protocol line "
		    "holds at most %d bytes\n", LINE_SIZE - 1);
		return 0;
	}
	return 1;
}

static int
settle_alt_ip(struct settings *s)
{
	char *ip;

	if (s->alt_ip == NULL)
		return 0;
	if (s->version <= VERSION_MD5)
		fputs("WARNING: Alternative IP unsupported with old protocol\n",
		    stderr);
	/* Refused before it reaches the resolver. */
	if (refuse_line_break(s->alt_ip, "Alternate address"))
		return EXIT_USAGE;
	if ((ip = ip_string(s->alt_ip)) == NULL) {
		fprintf(stderr, "Cannot resolve '%s' to an IP address\n",
		    s->alt_ip);
		return EXIT_USAGE;
	}
	s->alt_ip = ip;
	return 0;
}


static int
read_password(struct settings *s)
{
	switch (ask_user(PASSWORD_PROMPT, &s->pass)) {
	case ASK_READ:
		keep_until_exit(s->pass);
		return 0;
	case ASK_NO_TERMINAL:
		return EXIT_NO_ECHO_CONTROL;
	case ASK_NO_MEMORY:
		fputs("Unable to malloc() space for password string.\n",
		    stderr);
		return EXIT_NO_MEMORY;
	default:
		fputs("No password read; nothing was sent.\n", stderr);
		return EXIT_USAGE;
	}
}

static int
find_port(char *host, const char *default_service, int default_port)
{
	char *colon, *preferred = NULL;
	struct servent *se;
	int number;

	if (host != NULL && (colon = strrchr(host, ':')) != NULL) {
		*colon = '\0';
		preferred = colon + 1;
	}
	if (preferred != NULL && (se = getservbyname(preferred, "tcp")))
		return ntohs(static_cast<uint16_t>(se->s_port));
	if (preferred != NULL && (number = to_int(preferred)) > 0)
		return number;
	if (default_service != NULL &&
	    (se = getservbyname(default_service, "tcp")) != NULL)
		return ntohs(static_cast<uint16_t>(se->s_port));
	return default_port;
}

/* Wrapping to 16 bits would connect to a port nobody asked for. */
static int
port_in_range(int port)
{
	if (port >= 0 && port <= 65535)
		return 1;
	fprintf(stderr, "Port %d is out of range (0 to 65535)\n", port);
	return 0;
}

static int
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
		perror("connect()");
		close(fd);
		return -4;
	}
	return fd;
}

/* Cuts the host text at its port suffix. */
static int
choose_port(struct settings *s)
{
	return find_port(s->host,
	    s->port == DEFAULT_PORT ? SERVICE_NAME : NULL, s->port);
}

static int
open_connection(const struct settings *s, int port)
{
	int fd;

	dbg("Connecting to %s:%d\n", s->host, port);
	if ((fd = connect_host(s->host, port)) < 0)
		fprintf(stderr, "No connection to the permit server '%s' at "
		    "port %d\n", s->host, port);
	return fd;
}

/* The authentication string with `pass` in the password field; with no
 * buffer, only its length. */
static int
format_auth(char *buf, size_t size, const struct settings *s,
    const char *challenge, const char *pass)
{
	/* snprintf() takes no buffer with size 0. */
	if (s->alt_ip != NULL)
		// cppcheck-suppress nullPointer
		return snprintf(buf, size, "%s:%s:%s:%s", s->user, s->alt_ip,
		    challenge, pass);
	// cppcheck-suppress nullPointer
	return snprintf(buf, size, "%s:%s:%s", s->user, challenge, pass);
}

/* A block of exactly the string and its terminator. */
static char *
auth_string(const struct settings *s, const char *challenge, int len)
{
	size_t auth_len = static_cast<size_t>(len) + 1;
	char *auth = keep_until_exit(static_cast<char *>(malloc(auth_len)));

	if (auth == NULL)
		return NULL;
	if (format_auth(auth, auth_len, s, challenge, s->pass) != len) {
		explicit_bzero(auth, auth_len);
		return NULL;
	}
	return auth;
}

/* The trace shows the string as it would be built, with a cut that
 * only shortens the trace and the server's text made safe to print. */
static void
trace_auth_string(const struct settings *s, const char *challenge)
{
	char masked[LINE_SIZE], safe[PRINTABLE_SIZE];

	format_auth(masked, sizeof(masked), s, challenge, PASSWORD_MASK);
	make_printable(safe, sizeof(safe), masked);
	dbg("Auth string is: '%s'\n", safe);
}

static int
report_no_reply(void)
{
	printf("Server closed connection instead of responding\n");
	note_stdout_error();
	return EXIT_BAD_REPLY;
}

/*
 * Only the first HASH_TEXT_MAX bytes are digested: over a longer string
 * the answer would prove only a prefix of the password, or none of it.
 * What the caller gave is weighed with an empty challenge before the
 * server is asked; the challenge, of the server's choosing, when it
 * comes.
 */
static int
auth_fits(const struct settings *s, const char *challenge)
{
	int len = format_auth(NULL, 0, s, challenge, s->pass);

	return len >= 0 && len <= HASH_TEXT_MAX;
}

static int
refuse_long_secret(const struct settings *s)
{
	fprintf(stderr, "%s too long together: the answer would not cover "
	    "the whole password; nothing was sent.\n", s->alt_ip != NULL ?
	    "User name, alternate address and password" :
	    "User name and password");
	return EXIT_USAGE;
}

/* The USER line is out, but no answer goes over a prefix. */
static int
refuse_long_challenge(int fd)
{
	fputs("Server's challenge too long: the answer would not cover the "
	    "whole password; no answer was sent.\n", stderr);
	close(fd);
	return EXIT_BAD_REPLY;
}

static void
wipe_password(const struct settings *s)
{
	explicit_bzero(s->pass, strlen(s->pass));
}

static int
answer_challenge(int fd, const struct settings *s, const char *challenge)
{
	char *auth, *digest;
	int len;

	if (!auth_fits(s, challenge))
		return refuse_long_challenge(fd);
	len = format_auth(NULL, 0, s, challenge, s->pass);
	if ((auth = auth_string(s, challenge, len)) == NULL) {
		fputs("Unable to malloc() space for auth string.\n", stderr);
		close(fd);
		return EXIT_NO_MEMORY;
	}
	if (debug > 1)
		trace_auth_string(s, challenge);
	digest = keep_until_exit(hash(s->version, "%s", auth));
	/* The answer is all that is needed of the secret from here on. */
	explicit_bzero(auth, static_cast<size_t>(len) + 1);
	wipe_password(s);
	if (digest == NULL) {
		fputs("Unable to malloc() space for the response digest.\n",
		    stderr);
		return EXIT_NO_MEMORY;
	}
	if (s->alt_ip != NULL)
		send_sock(fd, IPERMIT_LINE, s->alt_ip, digest);
	else
		send_sock(fd, PERMIT_LINE, digest);
	return 0;
}

/* The four lines over the connected socket. */
static int
exchange_lines(int fd, const struct settings *s)
{
	char safe[PRINTABLE_SIZE];
	char *response;
	int status;

	send_sock(fd, USER_LINE, s->user, s->version);
	if ((response = keep_until_exit(recv_sock(fd))) == NULL)
		return report_no_reply();
	if (strncmp(response, AUTH_KEYWORD, strlen(AUTH_KEYWORD)) != 0) {
		make_printable(safe, sizeof(safe), response);
		printf("Server responded incorrectly: '%s'\n", safe);
		note_stdout_error();
		return EXIT_BAD_REPLY;
	}
	status = answer_challenge(fd, s, response + strlen(AUTH_KEYWORD));
	if (status != 0)
		return status;
	if ((response = keep_until_exit(recv_sock(fd))) == NULL)
		return report_no_reply();
	make_printable(safe, sizeof(safe), response);
	if (strncmp(response, OK_KEYWORD, strlen(OK_KEYWORD)) != 0) {
		printf("Server reports an error: '%s'\n", safe);
		note_stdout_error();
		return EXIT_DENIED;
	}
	printf("%s\n", safe);
	note_stdout_error();
	return EXIT_PERMITTED;
}

/*
 * The port is known before the prompt, so a port that cannot be used is
 * refused before the password is asked for. The password is wiped
 * however the dialogue ends, at the latest here.
 */
static int
permit_exchange(struct settings *s)
{
	int port = choose_port(s);
	int fd, status;

	if (!port_in_range(port))
		return EXIT_NO_CONNECTION;
	if ((status = read_password(s)) != 0)
		return status;
	if (!auth_fits(s, ""))
		status = refuse_long_secret(s);
	else if ((fd = open_connection(s, port)) < 0)
		status = EXIT_NO_CONNECTION;
	else
		status = exchange_lines(fd, s);
	wipe_password(s);
	return status;
}

/*
 * The verdict may never have reached the user: standard output on a full
 * device, or a closed pipe with SIGPIPE ignored. The status still tells
 * what the server decided; this says that its words were lost, with the
 * error of the write that failed.
 */
static int
report_lost_output(void)
{
	int flushed = fflush(stdout) == 0;

	if (flushed && !ferror(stdout))
		return 0;
	if (flushed && stdout_errno != 0)
		errno = stdout_errno;
	perror("write()");
	return 1;
}

int
main(int argc, char *argv[])
{
	struct settings s = default_settings();
	const char *progpath = argv[0];
	int ch, status;

	if (open_missing_streams() < 0)
		return EXIT_USAGE;
	/* Only alone: with anything else, "--" ends the options as always. */
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		print_usage(progpath);
		return report_lost_output() ? EXIT_USAGE : EXIT_SUCCESS;
	}
	if (argc == 2 && strcmp(argv[1], "--version") == 0) {
		printf("trellmox %s\n", TRELLMOX_VERSION);
		return report_lost_output() ? EXIT_USAGE : EXIT_SUCCESS;
	}
	while ((ch = getopt(argc, argv, OPTSTRING)) != -1) {
		switch (ch) {
		case '1':
			s.version = VERSION_MD5;
			break;
		case 'd':
			debug++;
			break;
		case 'h':
			deprecated('h');
			s.host = optarg;
			break;
		case 'i':
			s.alt_ip = optarg;
			break;
		case 'l':
			s.user = optarg;
			break;
		case 'p':
			deprecated('p');
			s.port = to_int(optarg);
			break;
		case 'u':
			deprecated('u');
			s.user = optarg;
			break;
		case '?':
			usage(progpath);
		default:
			fprintf(stderr, "INTERNAL ERRROR: Untrapped getopt() "
			    "char '%c'\n", ch);
			break;
		}
	}
	argc -= optind;
	argv += optind;

	if (argc > 1)
		usage(progpath);
	if (argc == 1 && split_operand(&s, argv[0]) < 0) {
		fputs("Unable to malloc() space for user string.\n", stderr);
		return EXIT_USAGE;
	}
	if ((status = settle_user(&s)) != 0 ||
	    (status = settle_alt_ip(&s)) != 0)
		return status;
	/* Blocks handed to main are kept until the process ends. */
	if (!lines_fit(&s))
		return EXIT_USAGE; // NOLINT(clang-analyzer-unix.Malloc)
	status = permit_exchange(&s);
	(void)report_lost_output();
	return status;
}
