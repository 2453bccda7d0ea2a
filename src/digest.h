/*
 * This module owns the response digest: the protocol versions, the size
 * of the digest each version answers with, and hash(), which digests a
 * range of bytes and gives the digest as lowercase hex. It formats
 * nothing and clears nothing: the one caller that digests a secret
 * (secret.h) clears what the library leaves on the stack below it.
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
/* The answer is kept until the process ends. */
char *hash(int version, const char *text, size_t len);
size_t do_md5(const char *text, size_t len, unsigned char **digest);
size_t do_sha(const char *text, size_t len, unsigned char **digest);

#endif
