#include "digest.h"

#include <md5.h>
#include <sha1.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static_assert(MD5_SIZE == MD5_DIGEST_LENGTH, "MD5 digest size");
static_assert(SHA1_SIZE == SHA1_DIGEST_LENGTH, "SHA-1 digest size");

static const char hexdigits[] = "0123456789abcdef";

size_t
do_md5(const char *string, unsigned char **digest)
{
	MD5_CTX ctx;

	*digest = static_cast<unsigned char *>(malloc(MD5_SIZE));
	if (*digest == NULL)
		return 0;
	MD5Init(&ctx);
	MD5Update(&ctx, reinterpret_cast<const uint8_t *>(string),
	    strlen(string));
	MD5Final(*digest, &ctx);
	explicit_bzero(&ctx, sizeof(ctx));
	return MD5_SIZE;
}

size_t
do_sha(const char *string, unsigned char **digest)
{
	SHA1_CTX ctx;

	*digest = static_cast<unsigned char *>(malloc(SHA1_SIZE));
	if (*digest == NULL)
		return 0;
	SHA1Init(&ctx);
	SHA1Update(&ctx, reinterpret_cast<const uint8_t *>(string),
	    strlen(string));
	SHA1Final(*digest, &ctx);
	explicit_bzero(&ctx, sizeof(ctx));
	return SHA1_SIZE;
}

/* The one home of the version's digest: 0 for a version that has none. */
size_t
digest_size(int version)
{
	if (version == VERSION_MD5)
		return MD5_SIZE;
	if (version == VERSION_SHA1)
		return SHA1_SIZE;
	return 0;
}

static char *
hex_string(const unsigned char *digest, size_t size)
{
	char *hex = static_cast<char *>(malloc(2 * size + 1));

	if (hex == NULL)
		return NULL;
	for (size_t i = 0; i < size; i++) {
		hex[2 * i] = hexdigits[digest[i] >> 4];
		hex[2 * i + 1] = hexdigits[digest[i] & 0x0f];
	}
	hex[2 * size] = '\0';
	return hex;
}

/*
 * The text is cut to HASH_TEXT_MAX bytes before it is digested: peers
 * compute the answer over the same bytes. Callers that must prove the
 * whole text refuse a longer one before they get here.
 */
char *
hash(int version, const char *fmt, ...)
{
	char text[LINE_SIZE];
	unsigned char *digest = NULL;
	size_t size = 0;
	char *hex;
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	switch (digest_size(version)) {
	case MD5_SIZE:
		size = do_md5(text, &digest);
		break;
	case SHA1_SIZE:
		size = do_sha(text, &digest);
		break;
	}
	explicit_bzero(text, sizeof(text));
	if (size == 0)
		return NULL;
	hex = hex_string(digest, size);
	free(digest);
	return hex;
}
