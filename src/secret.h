/*
 * This module owns the password. It lives in one struct secret from the
 * terminal's read on, and only make_answer() hands its bytes on: into
 * the authentication string, which it builds, digests and wipes itself.
 * No printf, no stdio and no variadic call ever sees a byte of it,
 * because the C library formats into buffers of its own that nothing
 * clears, and a variadic callee saves argument registers on the stack
 * whether or not they carry arguments.
 */
#ifndef TRELLMOX_SECRET_H
#define TRELLMOX_SECRET_H

#include <stddef.h>

#include "line.h"

struct secret;
/* This clears the whole buffer, whatever was read into it. */
void secret_wipe(struct secret *pass);

/*
 * The owner cannot be copied, so the bytes have no second home, and it
 * wipes them however its scope is left. text holds the line without its
 * end, NUL-terminated, and len its length.
 */
struct secret {
	char text[LINE_SIZE];
	size_t len;

	secret() : text(), len(0)
	{
	}
	~secret()
	{
		secret_wipe(this);
	}
	secret(const secret &) = delete;
	secret &operator=(const secret &) = delete;
};

/* The fields the authentication string joins before the password. */
struct auth_fields {
	const char *user;
	const char *alt_ip; /* Absent without an alternate address. */
	const char *challenge;
};

/* This is the length of the authentication string, which has no
 * terminator. */
size_t auth_length(const struct auth_fields *f, const struct secret *pass);

/* make_answer() returns one of these. */
enum {
	ANSWER_MADE = 0,
	ANSWER_NO_STRING = -1, /* The string's block could not be allocated. */
	ANSWER_NO_DIGEST = -2, /* The answer could not be allocated. */
};

/*
 * This builds the authentication string in a block of exactly its bytes,
 * traces it masked at debug level 2, and leaves its digest by version in
 * *answer, kept until the process ends. The password is wiped whatever
 * the outcome: it is of no more use once the answer is made or cannot be.
 */
int make_answer(int version, const struct auth_fields *f, struct secret *pass,
    char **answer);

#endif
