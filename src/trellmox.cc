/*
 * trellmox: ask a permit server to open access for this host, or for an
 * alternate address, proving knowledge of a password without sending it.
 */
#include "common.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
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

static char default_host[] = DEFAULT_HOST;

static const int prompt_signals[] = { SIGINT, SIGQUIT, SIGTERM, SIGHUP,
	SIGTSTP };
#define NPROMPT_SIGNALS (sizeof(prompt_signals) / sizeof(prompt_signals[0]))
static struct sigaction saved_actions[NPROMPT_SIGNALS];
static sigset_t mask_before_prompt;
static struct termios echo_tty, quiet_tty;

[[noreturn]] static void
usage(const char *progpath)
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
	exit(EXIT_USAGE);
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
	s->user = static_cast<char *>(malloc(len + 1));
	if (s->user == NULL)
		return -1;
	memcpy(s->user, operand, len);
	s->user[len] = '\0';
	s->host = at + 1;
	return 0;
}

static char *
ip_string(char *data)
{
	struct in_addr addr;
	struct hostent *he;

	if (inet_aton(data, &addr))
		return data;
	he = gethostbyname(data);
	if (he == NULL || he->h_addrtype != AF_INET ||
	    he->h_length != sizeof(addr) || he->h_addr_list[0] == NULL)
		return NULL;
	memcpy(&addr, he->h_addr_list[0], sizeof(addr));
	return strdup(inet_ntoa(addr));
}

/* A line cut to fit would send the server another name or address. */
static int
lines_fit(const struct settings *s)
{
	const int digest_len = s->version == 1 ? 32 : 40;

	if (snprintf(NULL, 0, USER_LINE, s->user, s->version) >= LINE_SIZE) {
		fprintf(stderr, "User name too long: a protocol line holds "
		    "at most %d bytes\n", LINE_SIZE - 1);
		return 0;
	}
	if (s->alt_ip != NULL && snprintf(NULL, 0, IPERMIT_LINE, s->alt_ip,
	    "") + digest_len >= LINE_SIZE) {
		fprintf(stderr, "Alternate address too long: a protocol line "
		    "holds at most %d bytes\n", LINE_SIZE - 1);
		return 0;
	}
	return 1;
}

static int
set_echo(int enable)
{
	struct termios tty;

	if (tcgetattr(STDIN_FILENO, &tty) < 0) {
		perror("tcgetattr()");
		return -1;
	}
	if (enable)
		tty.c_lflag |= ECHO;
	else
		tty.c_lflag &= ~static_cast<tcflag_t>(ECHO);
	if (tcsetattr(STDIN_FILENO, TCSANOW, &tty) < 0) {
		perror("tcsetattr()");
		return -1;
	}
	return 0;
}

static void catch_prompt_signal(int sig);

static void
block_prompt_signals(void)
{
	sigset_t set;

	sigemptyset(&set);
	for (size_t i = 0; i < NPROMPT_SIGNALS; i++)
		sigaddset(&set, prompt_signals[i]);
	sigprocmask(SIG_BLOCK, &set, &mask_before_prompt);
}

static void
unblock_prompt_signals(void)
{
	sigprocmask(SIG_SETMASK, &mask_before_prompt, NULL);
}

static void
install_prompt_handler(int sig, struct sigaction *old)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = catch_prompt_signal;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	for (size_t i = 0; i < NPROMPT_SIGNALS; i++)
		sigaddset(&sa.sa_mask, prompt_signals[i]);
	sigaction(sig, &sa, old);
	/* A signal the caller ignores stays ignored. */
	if (old != NULL && old->sa_handler == SIG_IGN)
		sigaction(sig, old, NULL);
}

/*
 * The terminal must not be left silent: echo comes back before the
 * process ends or stops by the signal's own default action. Only a stop
 * returns here, on resume, and the prompt goes quiet again.
 */
static void
catch_prompt_signal(int sig)
{
	int saved_errno = errno;
	sigset_t set;

	tcsetattr(STDIN_FILENO, TCSANOW, &echo_tty);
	signal(sig, SIG_DFL);
	sigemptyset(&set);
	sigaddset(&set, sig);
	raise(sig);
	/* Pending until now; a stop comes back from here. */
	// cppcheck-suppress unreachableCode
	sigprocmask(SIG_UNBLOCK, &set, NULL);
	install_prompt_handler(sig, NULL);
	tcsetattr(STDIN_FILENO, TCSANOW, &quiet_tty);
	errno = saved_errno;
}

static int
quiet_prompt_begin(void)
{
	block_prompt_signals();
	if (set_echo(0) < 0) {
		unblock_prompt_signals();
		return -1;
	}
	tcgetattr(STDIN_FILENO, &quiet_tty);
	echo_tty = quiet_tty;
	echo_tty.c_lflag |= ECHO;
	for (size_t i = 0; i < NPROMPT_SIGNALS; i++)
		install_prompt_handler(prompt_signals[i], &saved_actions[i]);
	unblock_prompt_signals();
	return 0;
}

/* A signal that came meanwhile is delivered with echo already back on. */
static void
quiet_prompt_end(void)
{
	block_prompt_signals();
	set_echo(1);
	for (size_t i = 0; i < NPROMPT_SIGNALS; i++)
		sigaction(prompt_signals[i], &saved_actions[i], NULL);
	unblock_prompt_signals();
}

static int
read_password(struct settings *s)
{
	if (quiet_prompt_begin() < 0)
		return EXIT_NO_ECHO_CONTROL;
	s->pass = ask_user(PASSWORD_PROMPT);
	printf("\n");
	quiet_prompt_end();
	if (s->pass == NULL) {
		fputs("No password read; nothing was sent.\n", stderr);
		return EXIT_USAGE;
	}
	return 0;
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

static int
connect_host(const char *host, int port)
{
	struct sockaddr_in sin;
	struct protoent *pe;
	int fd;

	/* Wrapping to 16 bits would connect to a port nobody asked for. */
	if (port < 0 || port > 65535) {
		fprintf(stderr, "Port %d is out of range (0 to 65535)\n", port);
		return -4;
	}
	memset(&sin, 0, sizeof(sin));
	if (!inet_aton(host, &sin.sin_addr)) {
		struct hostent *he = gethostbyname(host);
		if (he == NULL || he->h_addrtype != AF_INET ||
		    he->h_length != sizeof(sin.sin_addr) ||
		    he->h_addr_list[0] == NULL) {
			fprintf(stderr, "Unable to determine address of '%s'\n",
			    host);
			return -1;
		}
		memcpy(&sin.sin_addr, he->h_addr_list[0], sizeof(sin.sin_addr));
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

static int
open_connection(struct settings *s)
{
	int port = find_port(s->host,
	    s->port == DEFAULT_PORT ? SERVICE_NAME : NULL, s->port);

	dbg("Connecting to %s:%d\n", s->host, port);
	return connect_host(s->host, port);
}

/* The authentication string with `pass` in the password field. */
static int
format_auth(char *buf, size_t size, const struct settings *s,
    const char *challenge, const char *pass)
{
	if (s->alt_ip != NULL)
		return snprintf(buf, size, "%s:%s:%s:%s", s->user, s->alt_ip,
		    challenge, pass);
	return snprintf(buf, size, "%s:%s:%s", s->user, challenge, pass);
}

static char *
auth_string(const struct settings *s, const char *challenge)
{
	size_t auth_len = strlen(s->user) + strlen(challenge) +
	    strlen(s->pass) + 3;
	char *auth;
	int len;

	if (s->alt_ip != NULL)
		auth_len += strlen(s->alt_ip) + 1;
	if ((auth = static_cast<char *>(malloc(auth_len))) == NULL)
		return NULL;
	len = format_auth(auth, auth_len, s, challenge, s->pass);
	if (len < 0 || static_cast<size_t>(len) != auth_len - 1)
		abort();
	return auth;
}

/* The trace shows the string as it would be built, with a cut that
 * only shortens the trace and the server's text made safe to print. */
static void
trace_auth_string(const struct settings *s, const char *challenge)
{
	char masked[LINE_SIZE], safe[SAFE_SIZE];

	format_auth(masked, sizeof(masked), s, challenge, PASSWORD_MASK);
	escape_ctl(safe, sizeof(safe), masked);
	dbg("Auth string is: '%s'\n", safe);
}

static int
no_reply(void)
{
	printf("Server closed connection instead of responding\n");
	return EXIT_BAD_REPLY;
}

static int
answer_challenge(int fd, struct settings *s, const char *challenge)
{
	char *auth, *digest;
	int sent;

	if ((auth = auth_string(s, challenge)) == NULL) {
		fputs("Unable to malloc() space for auth string.\n", stderr);
		close(fd);
		return EXIT_NO_MEMORY;
	}
	if (debug > 1)
		trace_auth_string(s, challenge);
	digest = hash(s->version, "%s", auth);
	explicit_bzero(auth, strlen(auth));
	explicit_bzero(s->pass, strlen(s->pass));
	if (digest == NULL) {
		fputs("Unable to malloc() space for the response digest.\n",
		    stderr);
		return EXIT_NO_MEMORY;
	}
	if (s->alt_ip != NULL)
		sent = send_sock(fd, IPERMIT_LINE, s->alt_ip, digest);
	else
		sent = send_sock(fd, PERMIT_LINE, digest);
	return sent < 0 ? EXIT_USAGE : 0;
}

static int
permit_exchange(struct settings *s)
{
	char safe[SAFE_SIZE];
	char *response;
	int fd, status;

	if ((status = read_password(s)) != 0)
		return status;
	if ((fd = open_connection(s)) < 0)
		return EXIT_NO_CONNECTION;
	if (send_sock(fd, USER_LINE, s->user, s->version) < 0)
		return EXIT_USAGE;
	if ((response = recv_sock(fd)) == NULL)
		return no_reply();
	if (strncmp(response, AUTH_KEYWORD, strlen(AUTH_KEYWORD)) != 0) {
		escape_ctl(safe, sizeof(safe), response);
		printf("Server responded incorrectly: '%s'\n", safe);
		return EXIT_BAD_REPLY;
	}
	status = answer_challenge(fd, s, response + strlen(AUTH_KEYWORD));
	if (status != 0)
		return status;
	if ((response = recv_sock(fd)) == NULL)
		return no_reply();
	escape_ctl(safe, sizeof(safe), response);
	if (strncmp(response, OK_KEYWORD, strlen(OK_KEYWORD)) != 0) {
		printf("Server reports an error: '%s'\n", safe);
		return EXIT_DENIED;
	}
	printf("%s\n", safe);
	return EXIT_PERMITTED;
}

int
main(int argc, char *argv[])
{
	struct settings s = { NULL, default_host, DEFAULT_PORT, 2, NULL,
		NULL };
	const char *progpath = argv[0];
	char *ip;
	int ch;

	while ((ch = getopt(argc, argv, OPTSTRING)) != -1) {
		switch (ch) {
		case '1':
			s.version = 1;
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
	/* Asked only now: options and operand may already name the user. */
	if (s.user == NULL)
		s.user = getlogin();
	if (s.user == NULL)
		s.user = cuserid(NULL);
	if (s.user == NULL) {
		fputs("Cannot determine username; please use -l\n", stderr);
		return EXIT_NO_USER;
	}
	if (s.alt_ip != NULL && s.version <= 1)
		fputs("WARNING: Alternative IP unsupported with old protocol\n",
		    stderr);
	if (s.alt_ip != NULL) {
		if ((ip = ip_string(s.alt_ip)) == NULL) {
			fprintf(stderr, "Cannot resolve '%s' to an IP address\n",
			    s.alt_ip);
			return EXIT_USAGE;
		}
		s.alt_ip = ip;
	}
	/* Blocks handed to main are kept until the process ends. */
	if (!lines_fit(&s))
		return EXIT_USAGE; // NOLINT(clang-analyzer-unix.Malloc)
	return permit_exchange(&s);
}
