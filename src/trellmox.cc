/*
 * trellmox asks a permit server to open access for this host, or for an
 * alternate address, and proves knowledge of a password without sending
 * it.
 *
 * This file owns the command line: the usage, the options and the
 * operand. It settles the user name and the alternate address, makes the
 * checks before the prompt, and then runs the named steps of the exchange
 * (permit_exchange). The other jobs each have
 * a module of their own: endpoint.h, exchange.h, prompt.h, sandbox.h,
 * digest.h, printable.h, netline.h, trace.h and keep.h; the statuses are
 * in status.h.
 */
#include "digest.h"
#include "endpoint.h"
#include "exchange.h"
#include "keep.h"
#include "prompt.h"
#include "sandbox.h"
#include "status.h"
#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef DEFAULT_HOST
#define DEFAULT_HOST "localhost"
#endif
#define PASSWORD_PROMPT "Your password: "

/* glibc reorders arguments unless told otherwise; an option after the
 * operand must stay an operand. */
#ifdef __GLIBC__
#define OPTSTRING "+1dh:i:l:p:u:"
#else
#define OPTSTRING "1dh:i:l:p:u:"
#endif

/* This is writable because choose_endpoint() cuts the host text in place
 * at its last colon, and the host may be this default. */
static char default_host[] = DEFAULT_HOST;

static struct settings
default_settings(void)
{
	struct settings s = {};

	s.host = default_host;
	s.version = VERSION_SHA1;

	return s;
}

/* Standard output is written by fprintf() as standard error is: printf()
 * would be one more import, bound at every start. */
static void
print_usage(const char *progpath)
{
	fprintf(stdout,
	    "Usage: %s [options] [[<user>@]host[:<port>]]\n"
	    "  Options:\n"
	    "    -1     : switch to version 1 (MD5) protocol\n"
	    "    -d     : enable debug messages\n"
	    "    -l user: specify user name if different from current\n"
	    /* "specity" is the usage text's own word, which scripts that
	        * compare the text may rely on, so it stays. */
	    "    -i ip  : specity alternate hostname or IP to open\n"
	    "  Deprecated options:\n"
	    "    -h host: specify host other than %s\n"
	    "    -p port: use port other than %d\n"
	    "    -u user: same as -l\n"
	    "\n",
	    progname(progpath), DEFAULT_HOST, DEFAULT_PORT);
}

/* This returns the status rather than calling exit(), one import fewer
 * to bind at every start. */
static int
usage(const char *progpath)
{
	print_usage(progpath);
	return EXIT_USAGE;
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
		/* open() takes the lowest free descriptor, which is fd. */
		if (open("/dev/null", O_RDWR) < 0) {
			perror("open()");
			return -1;
		}
	}
	return 0;
}

static void
deprecated(char option)
{
	fprintf(stderr, "WARNING: The use of -%c is deprecated\n", option);
}

/* strcmp() would be one more import, bound at every start. */
static int
same_text(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

/* This returns -1 when the user name cannot be copied. */
static int
split_operand(struct settings *s, char *operand)
{
	/* strcspn() is imported anyway, strchr() would be one more. */
	char *at = operand + strcspn(operand, "@");
	size_t len;

	if (*at == '\0') {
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

/* This gives the effective user's whole name; glibc's cuserid() would cut
 * it to 8 characters, which may name another account. */
static char *
effective_user(void)
{
	struct passwd *pw = getpwuid(geteuid());

	return pw != NULL ? pw->pw_name : NULL;
}

/* The system is asked only now, because the options and the operand may
 * already name the user. */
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

static int
settle_alt_ip(struct settings *s)
{
	char *ip;

	if (s->alt_ip == NULL)
		return 0;
	if (s->version <= VERSION_MD5)
		fputs("WARNING: Alternative IP unsupported with old protocol\n",
		    stderr);
	/* A line break is refused before the address reaches the resolver. */
	if (refuse_line_break(s->alt_ip, "Alternate address"))
		return EXIT_USAGE;
	if ((ip = ip_string(s->alt_ip)) == NULL)
		return EXIT_USAGE;
	s->alt_ip = ip;
	return 0;
}

static int
read_password(struct secret *pass)
{
	switch (ask_user(PASSWORD_PROMPT, pass)) {
	case ASK_READ:
		return 0;
	case ASK_NO_TERMINAL:
		return EXIT_NO_ECHO_CONTROL;
	case ASK_FAILED:
		return EXIT_USAGE;
	default:
		fputs("No password read; nothing was sent.\n", stderr);
		return EXIT_USAGE;
	}
}

/*
 * The password's owner lives here, and wipes it however this returns;
 * the exchange wipes it as soon as the answer exists. Once connected,
 * the client needs no terminal control, program or connection of its
 * own any more, so the sandbox comes before anything the server says.
 */
static int
permit_exchange(const struct settings *s)
{
	struct secret pass;
	struct endpoint ep;
	int fd, status;

	/* The endpoint is settled first, so that a port that cannot be used
	 * is refused before the password is asked for. */
	if (choose_endpoint(&ep, s->host, s->port) < 0)
		return EXIT_NO_CONNECTION;
	if ((status = read_password(&pass)) != 0)
		return status;
	if (!secret_fits(s, &pass))
		return EXIT_USAGE;
	if ((fd = open_connection(&ep)) < 0)
		return EXIT_NO_CONNECTION;
	enter_sandbox();
	return run_exchange(fd, s, &pass);
}

int
main(int argc, char *argv[])
{
	struct settings s = default_settings();
	const char *progpath = argv[0];
	int ch, status;

	if (open_missing_streams() < 0)
		return EXIT_USAGE;
	/* --help and --version count only alone; with anything else, "--"
	 * ends the options as always. */
	if (argc == 2 && same_text(argv[1], "--help")) {
		print_usage(progpath);
		return report_lost_output() ? EXIT_USAGE : EXIT_SUCCESS;
	}
	if (argc == 2 && same_text(argv[1], "--version")) {
		fprintf(stdout, "trellmox %s\n", TRELLMOX_VERSION);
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
			s.port = optarg;
			break;
		case 'u':
			deprecated('u');
			s.user = optarg;
			break;
		case '?':
			return usage(progpath);
		default:
			/* "ERRROR" is this report's own spelling, which the
			 * manual quotes and scripts may match, so it stays. */
			fprintf(stderr,
			    "INTERNAL ERRROR: Untrapped getopt() "
			    "char '%c'\n",
			    ch);
			break;
		}
	}
	argc -= optind;
	argv += optind;

	if (argc > 1)
		return usage(progpath);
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
