#include "exchange.h"

#include "compat.h"
#include "digest.h"
#include "netline.h"
#include "printable.h"
#include "status.h"
#include "trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define USER_LINE "USER %s %d\n"
#define PERMIT_LINE "PERMIT %s\n"
#define IPERMIT_LINE "IPERMIT %s %s\n"
#define AUTH_KEYWORD "AUTH "
#define OK_KEYWORD "OK "

/* strncmp() would be one more import, bound at every start. */
static int
starts_with(const char *text, const char *prefix)
{
	while (*prefix != '\0' && *text == *prefix) {
		text++;
		prefix++;
	}
	return *prefix == '\0';
}

/* A line break in a field would put lines of the caller's choosing on
 * the wire. */
int
refuse_line_break(const char *field, const char *what)
{
	if (field == NULL || field[strcspn(field, "\r\n")] == '\0')
		return 0;
	fprintf(stderr,
	    "%s holds a line break; a protocol line cannot "
	    "carry it\n",
	    what);
	return 1;
}

/* Each field must go out whole on one protocol line: a line cut to fit
 * would send the server another name or address. */
int
lines_fit(const struct settings *s)
{
	const int digest_len = static_cast<int>(2 * digest_size(s->version));

	if (refuse_line_break(s->user, "User name") ||
	    refuse_line_break(s->alt_ip, "Alternate address"))
		return 0;
	if (line_length(USER_LINE, s->user, s->version) >= LINE_SIZE) {
		fprintf(stderr,
		    "User name too long: a protocol line holds "
		    "at most %d bytes\n",
		    LINE_SIZE - 1);
		return 0;
	}
	if (s->alt_ip != NULL &&
	    line_length(IPERMIT_LINE, s->alt_ip, "") + digest_len >=
		LINE_SIZE) {
		fprintf(stderr,
		    "Alternate address too long: a protocol line "
		    "holds at most %d bytes\n",
		    LINE_SIZE - 1);
		return 0;
	}
	return 1;
}

/*
 * Only the first HASH_TEXT_MAX bytes are digested, so over a longer
 * string the answer would prove only a prefix of the password, or none
 * of it. What the caller gave is weighed with an empty challenge before
 * the server is asked, and again with the server's challenge when it
 * comes.
 */
static int
auth_fits(const struct auth_fields *f, const struct secret *pass)
{
	return auth_length(f, pass) <= HASH_TEXT_MAX;
}

int
secret_fits(const struct settings *s, const struct secret *pass)
{
	const struct auth_fields f = { s->user, s->alt_ip, "" };

	if (auth_fits(&f, pass))
		return 1;
	fprintf(stderr,
	    "%s too long together: the answer would not cover "
	    "the whole password; nothing was sent.\n",
	    s->alt_ip != NULL ? "User name, alternate address and password" :
				"User name and password");
	return 0;
}

static int
report_no_reply(void)
{
	fputs("Server closed connection instead of responding\n", stdout);
	note_stdout_error();
	return EXIT_BAD_REPLY;
}

static int
report_not_a_challenge(const char *response)
{
	char safe[PRINTABLE_SIZE];

	make_printable(safe, sizeof(safe), response);
	fprintf(stdout, "Server responded incorrectly: '%s'\n", safe);
	note_stdout_error();
	return EXIT_BAD_REPLY;
}

/* The USER line has gone out already, but no answer may prove only a
 * prefix of the password. */
static int
refuse_long_challenge(int fd)
{
	fputs("Server's challenge too long: the answer would not cover the "
	      "whole password; no answer was sent.\n",
	    stderr);
	close(fd);
	return EXIT_BAD_REPLY;
}

static int
answer_challenge(int fd, const struct settings *s, const char *challenge,
    struct secret *pass, char **answer)
{
	const struct auth_fields f = { s->user, s->alt_ip, challenge };

	if (!auth_fits(&f, pass))
		return refuse_long_challenge(fd);
	switch (make_answer(s->version, &f, pass, answer)) {
	case ANSWER_MADE:
		return 0;
	case ANSWER_NO_STRING:
		fputs("Unable to malloc() space for auth string.\n", stderr);
		close(fd);
		return EXIT_NO_MEMORY;
	default:
		fputs("Unable to malloc() space for the response digest.\n",
		    stderr);
		return EXIT_NO_MEMORY;
	}
}

/* This sends the USER line, reads the challenge and leaves the answer to
 * it in *answer. It returns 0, or the status the exchange ends with. */
static int
exchange_challenge(int fd, const struct settings *s, struct secret *pass,
    char **answer)
{
	char *response;

	*answer = NULL;
	send_sock(fd, USER_LINE, s->user, s->version);
	if ((response = recv_sock(fd)) == NULL)
		return report_no_reply();
	if (!starts_with(response, AUTH_KEYWORD))
		return report_not_a_challenge(response);
	return answer_challenge(fd, s, response + strlen(AUTH_KEYWORD), pass,
	    answer);
}

static int
exchange_verdict(int fd, const struct settings *s, const char *answer)
{
	char safe[PRINTABLE_SIZE];
	char *response;

	if (s->alt_ip != NULL)
		send_sock(fd, IPERMIT_LINE, s->alt_ip, answer);
	else
		send_sock(fd, PERMIT_LINE, answer);
	if ((response = recv_sock(fd)) == NULL)
		return report_no_reply();
	make_printable(safe, sizeof(safe), response);
	if (!starts_with(response, OK_KEYWORD)) {
		fprintf(stdout, "Server reports an error: '%s'\n", safe);
		note_stdout_error();
		return EXIT_DENIED;
	}
	fprintf(stdout, "%s\n", safe);
	note_stdout_error();
	return EXIT_PERMITTED;
}

int
run_exchange(int fd, const struct settings *s, struct secret *pass)
{
	char *answer = NULL;
	int status;

	if ((status = exchange_challenge(fd, s, pass, &answer)) != 0)
		return status;
	return exchange_verdict(fd, s, answer);
}
