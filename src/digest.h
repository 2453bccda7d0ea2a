/*
 * This module owns the response digest: the protocol versions, the size
 * of the digest each version answers with, and hash(), which digests a
 * text and gives it as lowercase hex. The text holds the password, so it
 * never passes through printf or stdio: the C library formats into
 * buffers of its own that nothing clears. What libmd leaves of the text
 * on the stack is cleared too.
 */
#ifndef TRELLMOX_DIGEST_H
#define TRELLMOX_DIGEST_H

#include <stddef.h>

#include "line.h"

/* hash() digests at most this many bytes of its text. */
#define HASH_TEXT_MAX (LINE_SIZE - 1)

/* Each protocol version answers with a digest of its own size in bytes;
 * on the wire the answer takes two hex digits a byte. */
#define VERSION_MD5 1
#define VERSION_SHA1 2
#define MD5_SIZE 16
#define SHA1_SIZE 20

size_t digest_size(int version);
/* With fmt "%s" the one argument is copied by hand, as a secret must
 * be. The answer is kept until the process ends. */
char *hash(int version, const char *fmt, ...) PRINTF_LIKE(2, 3);
size_t do_md5(const char *string, unsigned char **digest);
size_t do_sha(const char *string, unsigned char **digest);

#endif
