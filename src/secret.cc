#include "secret.h"

#include "compat.h"
#include "digest.h"
#include "keep.h"
#include "printable.h"
#include "trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The trace shows this in place of the password; it is fixed so that
 * it does not tell the password's length. */
#define PASSWORD_MASK "********"

/*
 * What the answer's callees leave below the frame that called them (the
 * copies of the string, libmd's context and blocks, spilled registers)
 * is cleared by one frame laid over theirs. The stack was painted at
 * make_answer()'s entry and read back at the scrub, with libmd 1.0.4, for
 * either digest: the lowest byte written lies 568 bytes below that entry
 * on x86-64 with gcc 12 at the release build's -O3, 552 with clang 14,
 * 652 on i386 and 656 on aarch64 (glibc 2.36); libmd built for musl goes
 * 8 bytes deeper than glibc's on x86-64. The trace runs before the
 * password is copied, in a frame of its own, and so leaves none of it,
 * though its stdio reaches 3.8 KiB. 1.5 KiB covers more than twice the
 * deepest frame that can hold the password, in case another build or
 * release of the library goes deeper.
 */
#define SCRUB_SIZE 1536

void
secret_wipe(struct secret *pass)
{
	explicit_bzero(pass->text, sizeof(pass->text));
	pass->len = 0;
}

size_t
auth_length(const struct auth_fields *f, const struct secret *pass)
{
	size_t len = strlen(f->user) + 1 + strlen(f->challenge) + 1 + pass->len;

	if (f->alt_ip != NULL)
		len += strlen(f->alt_ip) + 1;
	return len;
}

/* The trace shows the string as it would be built. A cut here only
 * shortens the trace, and the server's text is made safe to print. Its
 * buffers must not join digest_string()'s frame, which would take the
 * password's frames below the scrub's reach. */
__attribute__((noinline)) static void
trace_masked(const struct auth_fields *f)
{
	char masked[LINE_SIZE], safe[PRINTABLE_SIZE];

	if (f->alt_ip != NULL)
		format_line(masked, sizeof(masked), "%s:%s:%s:%s", f->user,
		    f->alt_ip, f->challenge, PASSWORD_MASK);
	else
		format_line(masked, sizeof(masked), "%s:%s:%s", f->user,
		    f->challenge, PASSWORD_MASK);
	make_printable(safe, sizeof(safe), masked);
	dbg("Auth string is: '%s'\n", safe);
}

/* This copies a field that precedes the password, and its colon. */
static char *
put_field(char *at, const char *field, size_t len)
{
	memcpy(at, field, len);
	at[len] = ':';
	return at + len + 1;
}

/*
 * The string is digested as a range of bytes, so it needs no terminator,
 * and its block holds exactly its bytes. The trace comes before the
 * password is copied, so that no byte of it can sit in a register that
 * printf saves. This must not be inlined: what it leaves must lie below
 * the frame that scrubs.
 */
__attribute__((noinline)) static int
digest_string(int version, const struct auth_fields *f,
    const struct secret *pass, char **answer)
{
	const size_t len = auth_length(f, pass);
	char *auth = keep_until_exit(static_cast<char *>(malloc(len)));
	char *at;

	if (auth == NULL)
		return ANSWER_NO_STRING;
	if (debug > 1)
		trace_masked(f);
	at = put_field(auth, f->user, strlen(f->user));
	if (f->alt_ip != NULL)
		at = put_field(at, f->alt_ip, strlen(f->alt_ip));
	at = put_field(at, f->challenge, strlen(f->challenge));
	memcpy(at, pass->text, pass->len);
	*answer = hash(version, auth, len);
	explicit_bzero(auth, len);
	return *answer != NULL ? ANSWER_MADE : ANSWER_NO_DIGEST;
}

/* This must not be inlined, or its array would sit in the caller's
 * frame, above what it must clear. */
__attribute__((noinline)) static void
scrub_stack(void)
{
	unsigned char below[SCRUB_SIZE];

	explicit_bzero(below, sizeof(below));
}

int
make_answer(int version, const struct auth_fields *f, struct secret *pass,
    char **answer)
{
	int made;

	*answer = NULL;
	made = digest_string(version, f, pass, answer);
	secret_wipe(pass);
	scrub_stack();
	return made;
}
