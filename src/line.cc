#include "line.h"

#include <limits.h>
#include <string.h>

void
chomp(char *string)
{
	string[strcspn(string, "\n")] = '\0';
	string[strcspn(string, "\r")] = '\0';
}

/* This writes value in decimal to the end of digits, and returns where
 * it starts. */
static const char *
decimal(char (&digits)[12], int value)
{
	unsigned int rest = value < 0 ? 0U - static_cast<unsigned int>(value) :
					static_cast<unsigned int>(value);
	char *at = digits + sizeof(digits);

	do {
		*--at = static_cast<char>('0' + rest % 10);
		rest /= 10;
	} while (rest > 0);
	if (value < 0)
		*--at = '-';
	return at;
}

/*
 * The lines hold only %s and %d, and are laid out by hand: the protocol's
 * lines are weighed before the prompt, where vsnprintf(), the run's first
 * formatting, cost 1,000 instructions and 32 KiB of peak memory, and each
 * line formatted by it cost 450 more.
 */
int
vformat_line(char *line, size_t size, const char *fmt, va_list ap)
{
	char digits[12];
	size_t len = 0;

	for (const char *p = fmt; *p != '\0'; p++) {
		const char *piece = p;
		size_t n = 1;

		if (*p == '%' && p[1] == 's') {
			piece = va_arg(ap, const char *);
			n = strlen(piece);
		} else if (*p == '%' && p[1] == 'd') {
			piece = decimal(digits, va_arg(ap, int));
			n = static_cast<size_t>(
			    digits + sizeof(digits) - piece);
		} else if (*p == '%')
			return -1;
		p += *p == '%';
		if (len + 1 < size)
			memcpy(line + len, piece,
			    n < size - 1 - len ? n : size - 1 - len);
		len += n;
	}
	if (size > 0)
		line[len < size ? len : size - 1] = '\0';
	return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}

int
format_line(char *line, size_t size, const char *fmt, ...)
{
	va_list ap;
	int len;

	va_start(ap, fmt);
	len = vformat_line(line, size, fmt, ap);
	va_end(ap);
	return len;
}
