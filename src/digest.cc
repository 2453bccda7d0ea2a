#include "digest.h"

#include "compat.h"
#include "compat_md.h"
#include "keep.h"

#include <stdlib.h>

static_assert(MD5_SIZE == MD5_DIGEST_LENGTH, "MD5 digest size");
static_assert(SHA1_SIZE == SHA1_DIGEST_LENGTH, "SHA-1 digest size");

static const char hexdigits[] = "0123456789abcdef";

size_t
do_md5(const char *text, size_t len, unsigned char **digest)
{
	MD5_CTX ctx;

	*digest = static_cast<unsigned char *>(malloc(MD5_SIZE));
	if (*digest == NULL)
		return 0;
	MD5Init(&ctx);
	MD5Update(&ctx, reinterpret_cast<const uint8_t *>(text), len);
	MD5Final(*digest, &ctx);
	return MD5_SIZE;
}

size_t
do_sha(const char *text, size_t len, unsigned char **digest)
{
	SHA1_CTX ctx;

	*digest = static_cast<unsigned char *>(malloc(SHA1_SIZE));
	if (*digest == NULL)
		return 0;
	SHA1Init(&ctx);
	SHA1Update(&ctx, reinterpret_cast<const uint8_t *>(text), len);
	SHA1Final(*digest, &ctx);
	return SHA1_SIZE;
}

/* Callers learn a version's digest size only here; 0 means it has none. */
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
 * The text is cut to HASH_TEXT_MAX bytes before it is digested, because
 * peers compute the answer over the same bytes. Callers that must prove
 * the whole text refuse a longer one before they get here. The answer is
 * kept until the process ends, like every block main is given.
 */
char *
hash(int version, const char *text, size_t len)
{
	unsigned char *digest = NULL;
	size_t size = 0;
	char *hex;

	if (len > HASH_TEXT_MAX)
		len = HASH_TEXT_MAX;
	switch (digest_size(version)) {
	case MD5_SIZE:
		size = do_md5(text, len, &digest);
		break;
	case SHA1_SIZE:
		size = do_sha(text, len, &digest);
		break;
	}
	if (size == 0)
		return NULL;
	hex = hex_string(digest, size);
	free(digest);
	return keep_until_exit(hex);
}
