#include "printable.h"

static const char hexdigits[] = "0123456789abcdef";

/*
 * This returns the length of the valid UTF-8 sequence that starts at s
 * and stores its code point. It returns 0 when the bytes there are not
 * valid UTF-8: a stray or missing continuation byte, an overlong form, a
 * surrogate, or a code point beyond U+10FFFF. The decoding is done by
 * hand because the locale is never set, so mbrtowc() would not do.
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
	/* Only the lead byte's payload bits are kept. A code point below
	 * least would be an overlong form. */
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

/* A character is unsafe when it drives a terminal or changes how the
 * text around it reads: the C0 and C1 controls, DEL, the line and
 * paragraph separators, and every bidirectional control (the marks LRM,
 * RLM and ALM, the embeddings, the overrides and the isolates). */
static int
unsafe_char(unsigned long c)
{
	return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 ||
	    c == 0x2029 || c == 0x061c || c == 0x200e || c == 0x200f ||
	    (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

/*
 * This copies text that came from the server so that it cannot drive the
 * user's terminal. Printable UTF-8 passes unchanged; every byte of an
 * unsafe character, and every byte that is not valid UTF-8, is written as
 * \xNN. A character whose copy would not fit is left out whole, so that
 * the terminal never sees half of one.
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
