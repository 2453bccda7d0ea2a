#include "digest.h"

#include "compat.h"
#include "compat_md.h"
#include "keep.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static_assert(MD5_SIZE == MD5_DIGEST_LENGTH, "MD5 digest size");
static_assert(SHA1_SIZE == SHA1_DIGEST_LENGTH, "SHA-1 digest size");

static const char hexdigits[] = "0123456789abcdef";

/*
 * libmd copies the text into stack frames below its caller and clears
 * none of them. In libmd 1.0.4, MD5Final, MD5Pad, MD5Update and
 * MD5Transform, with its 16 words of block, reach about 280 bytes below
 * do_md5(), and SHA1Final and SHA1Transform reach about as far. Called
 * from the same frame right after the library, this function lays a
 * frame of its own over theirs; 1 KiB covers three times their depth, in
 * case another build or release of the library goes deeper. It must not
 * be inlined, or its array would sit in the caller's frame, above theirs.
 */
__attribute__((noinline)) static void
wipe_library_stack(void)
{
	unsigned char frames[1024];

	explicit_bzero(frames, sizeof(frames));
}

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
	wipe_library_stack();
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
	wipe_library_stack();
	explicit_bzero(&ctx, sizeof(ctx));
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

/* A secret is copied by hand, so that no printf buffer ever holds it. */
static void
copy_cut(char *text, size_t size, const char *string)
{
	size_t len = strnlen(string, size - 1);

	memcpy(text, string, len);
	text[len] = '\0';
}

/*
 * The text is cut to HASH_TEXT_MAX bytes before it is digested, because
 * peers compute the answer over the same bytes. Callers that must prove
 * the whole text refuse a longer one before they get here. A secret is
 * passed as the one argument of "%s", which is copied by hand. The
 * answer is kept until the process ends, like every block main is given.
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
	if (strcmp(fmt, "%s") == 0)
		copy_cut(text, sizeof(text), va_arg(ap, const char *));
	else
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
	return keep_until_exit(hex);
}
