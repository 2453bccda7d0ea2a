#include "common.h"

#include <errno.h>
#include <md5.h>
#include <sha1.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define DEBUG_PREFIX "DEBUG: "

static_assert(MD5_SIZE == MD5_DIGEST_LENGTH, "MD5 digest size");
static_assert(SHA1_SIZE == SHA1_DIGEST_LENGTH, "SHA-1 digest size");

static const char hexdigits[] = "0123456789abcdef";

int debug = 0;
int stdout_errno = 0;

/*
 * Called after each write to standard output: by the end errno may say
 * something else, and a line that failed on a terminal leaves nothing for
 * the last flush to fail on.
 */
void
note_stdout_error(void)
{
	if (stdout_errno == 0 && ferror(stdout))
		stdout_errno = errno;
}

const char *
progname(const char *progpath)
{
	const char *slash = strrchr(progpath, '/');

	return slash ? slash + 1 : progpath;
}

/*
 * Trace lines are cut to LINE_SIZE - 1 bytes without notice; a trace is
 * never worth failing for.
 */
void
dbg(const char *fmt, ...)
{
	char line[LINE_SIZE] = DEBUG_PREFIX;
	const size_t prefix = sizeof(DEBUG_PREFIX) - 1;
	va_list ap;

	if (debug == 0)
		return;
	va_start(ap, fmt);
	vsnprintf(line + prefix, sizeof(line) - prefix, fmt, ap);
	va_end(ap);
	fputs(line, stdout);
	note_stdout_error();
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

/*
 * A line longer than LINE_SIZE - 1 bytes is sent cut, without its end:
 * callers weigh their fields with line_length() first, so none is.
 * MSG_NOSIGNAL: a peer that has gone away shows at the next read, with
 * its message, instead of killing the process silently with SIGPIPE.
 */
void
send_sock(int fd, const char *fmt, ...)
{
	char line[LINE_SIZE];
	va_list ap;
	int len;

	va_start(ap, fmt);
	len = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (len < 0)
		return;
	dbg("Sending '%s'\n", line);
	(void)send(fd, line, strlen(line), MSG_NOSIGNAL);
}

/* The length send_sock() would give the line, uncut. */
int
line_length(const char *fmt, ...)
{
	va_list ap;
	int len;

	va_start(ap, fmt);
	len = vsnprintf(NULL, 0, fmt, ap);
	va_end(ap);
	return len;
}

/*
 * One read is one reply: the protocol sends a line and waits for the
 * answer, so a reply is taken to arrive whole. What follows the first
 * line end in that read is dropped, a NUL byte ends the reply, and a
 * reply the peer wrote in two pieces is read as two replies.
 */
char *
recv_sock(int fd)
{
	char line[LINE_SIZE] = {0};
	ssize_t n;

	n = read(fd, line, sizeof(line) - 1);
	if (n < 0) {
		perror("read()");
		return NULL;
	}
	if (n == 0) {
		fputs("read(): EOF on socket.\n", stderr);
		return NULL;
	}
	chomp(line);
	if (debug) {
		char safe[PRINTABLE_SIZE];

		make_printable(safe, sizeof(safe), line);
		dbg("Received: '%s'\n", safe);
	}
	return strdup(line);
}

void
chomp(char *string)
{
	string[strcspn(string, "\n")] = '\0';
	string[strcspn(string, "\r")] = '\0';
}

/*
 * Length of the valid UTF-8 sequence that starts at s, with its code
 * point; 0 when the bytes there are not valid UTF-8 (a stray or missing
 * continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
 * Decoded by hand: the locale is never set, so mbrtowc() would not do.
 */
static size_t
utf8_decode(const unsigned char *s, unsigned long *code)
{
	unsigned long c = s[0], least;
	size_t len;

	if (c < 0x80) {
		*code = c;
		return 1;
	}
	if (c >= 0xc2 && c <= 0xdf)
		len = 2;
	else if (c >= 0xe0 && c <= 0xef)
		len = 3;
	else if (c >= 0xf0 && c <= 0xf4)
		len = 4;
	else
		return 0;
	/* The lead byte's payload bits, and the least code point that
	 * needs this many bytes. */
	c &= 0x7fUL >> len;
	least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
	for (size_t i = 1; i < len; i++) {
		if ((s[i] & 0xc0) != 0x80)
			return 0;
		c = c << 6 | (s[i] & 0x3f);
	}
	if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
		return 0;
	*code = c;
	return len;
}

/* Characters that drive a terminal or change how the text around them
 * reads: C0 and C1 controls, DEL, the line and paragraph separators, and
 * every bidirectional control: the marks (LRM, RLM, ALM), embeddings,
 * overrides and isolates. */
static int
unsafe_char(unsigned long c)
{
	return c < 0x20 || (c >= 0x7f && c <= 0x9f) ||
	    c == 0x2028 || c == 0x2029 ||
	    c == 0x061c || c == 0x200e || c == 0x200f ||
	    (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

/*
 * Copies text that came from the server so that it cannot drive the
 * user's terminal: printable UTF-8 passes unchanged; every byte of an
 * unsafe character, and every byte that is not valid UTF-8, is written as
 * \xNN. A character whose copy would not fit is left out whole.
 */
void
make_printable(char *dst, size_t size, const char *src)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(src);
	size_t used = 0;

	if (size == 0)
		return;
	while (*p != '\0') {
		unsigned long c = 0;
		size_t len = utf8_decode(p, &c);
		int escape = len == 0 || unsafe_char(c);
		size_t n = len == 0 ? 1 : len;

		if (used + (escape ? 4 * n : n) >= size)
			break;
		for (size_t i = 0; i < n; i++) {
			if (escape) {
				dst[used++] = '\\';
				dst[used++] = 'x';
				dst[used++] = hexdigits[p[i] >> 4];
				dst[used++] = hexdigits[p[i] & 0x0f];
			} else {
				dst[used++] = static_cast<char>(p[i]);
			}
		}
		p += n;
	}
	dst[used] = '\0';
}
