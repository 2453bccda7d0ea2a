#include "tty_io.h"

#include "compat.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/*
 * This reads one byte: it returns 1, 0 at the end of input, LINE_FAILED,
 * LINE_SIGNALLED or LINE_CONTINUED. A descriptor left non-blocking is
 * waited on, and its flags are left alone. In the background the read is
 * made at once, because it brings SIGTTIN or an error where a wait for
 * input would sit silent; and a read is made only once the wait has seen
 * a byte, since a read that blocks would take the next byte even after
 * the terminal has changed hands.
 */
static int
read_byte(char *c, const struct found_signals *sigs)
{
	for (;;) {
		if (signal_noted())
			return LINE_SIGNALLED;
		if (continued_since())
			return LINE_CONTINUED;
		if (!in_background() &&
		    wait_for(STDIN_FILENO, POLLIN, sigs) < 0) {
			perror("ppoll()");
			return LINE_FAILED;
		}
		if (signal_noted())
			return LINE_SIGNALLED;
		if (continued_since())
			return LINE_CONTINUED;
		open_mask(sigs);
		ssize_t n = read(STDIN_FILENO, c, 1);
		int saved_errno = errno;
		close_mask(sigs);
		if (n >= 0)
			return static_cast<int>(n);
		if (saved_errno != EINTR && saved_errno != EAGAIN) {
			errno = saved_errno;
			perror("read()");
			return LINE_FAILED;
		}
	}
}

static int
is_key(char c, int key)
{
	return key >= 0 && static_cast<unsigned char>(c) == key;
}

/* The kernel's word erase takes letters, digits and underscores as a
 * word; bytes of UTF-8 characters count as letters here. */
static int
in_word(char c)
{
	const unsigned char u = static_cast<unsigned char>(c);

	return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
	    (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

/* This drops the last byte typed, and returns it, or -1 when that byte
 * was past the line's room and is not known. */
static int
drop_last(char *line, struct typed *t)
{
	if (t->over > 0) {
		t->over--;
		return -1;
	}
	t->len--;
	const unsigned char c = static_cast<unsigned char>(line[t->len]);
	line[t->len] = '\0';
	return c;
}

/*
 * The keys edit what was typed since the end-of-file key last handed it
 * over, as in the terminal's canonical mode: erase drops a character, a
 * whole UTF-8 one where the terminal says so; kill drops it all; word
 * erase drops what is not a word, then the word before it.
 */
static void
edit(char c, char *line, struct typed *t, const struct line_keys *k)
{
	int seen_word = 0, last;

	if (is_key(c, k->kill)) {
		while (t->len + t->over > t->pushed)
			drop_last(line, t);
	} else if (is_key(c, k->erase)) {
		while (t->len + t->over > t->pushed) {
			last = drop_last(line, t);
			if (!k->utf8 || last < 0x80 || last >= 0xc0)
				break;
		}
	} else {
		while (t->len + t->over > t->pushed) {
			last = t->over > 0 ?
			    'x' :
			    static_cast<unsigned char>(line[t->len - 1]);
			if (in_word(static_cast<char>(last)))
				seen_word = 1;
			else if (seen_word)
				break;
			drop_last(line, t);
		}
	}
}

/* In canonical mode only a line feed ends a line: the terminal's own
 * end-of-line characters are bytes of it, as fgets() takes them. On a
 * terminal left in raw mode, Enter gives a carriage return, which ends
 * the line too. */
static int
ends_line(char c, const struct line_keys *k)
{
	return c == '\n' || (c == '\r' && !k->editing);
}

/*
 * The first size - 1 bytes of the line are kept. The rest of a line too
 * long for the buffer is read and dropped: left in the terminal, the
 * user's shell would run it as a command and keep it in its history.
 * The terminal has already mapped the bytes by its input flags, so
 * nothing is mapped again. The end-of-file key on an empty line ends the
 * input; after typed bytes it hands them over, as the terminal's own
 * line does, so the line then ends at a second one, or at its line feed.
 */
int
read_line(char *line, size_t size, struct typed *t, const struct line_keys *k,
    const struct found_signals *sigs)
{
	char c = '\0';
	int got;

	for (;;) {
		if ((got = read_byte(&c, sigs)) <= 0)
			break;
		const int literal = t->literal;
		int edited = k->editing && !literal;
		t->literal = 0;
		if (t->ahead > 0) {
			t->ahead--;
			if (t->edited > 0) {
				t->edited--;
				edited = edited && c == '\0';
			}
			if (edited && c == '\0' && k->eof >= 0)
				c = static_cast<char>(k->eof);
		}
		if (edited && is_key(c, k->eof)) {
			if (t->len + t->over == t->pushed) {
				got = 0;
				break;
			}
			t->pushed = t->len + t->over;
			continue;
		}
		if (edited && is_key(c, k->lnext)) {
			t->literal = 1;
			continue;
		}
		if (edited &&
		    (is_key(c, k->erase) || is_key(c, k->kill) ||
			is_key(c, k->werase))) {
			edit(c, line, t, k);
			continue;
		}
		if (!literal && ends_line(c, k))
			break;
		if (t->len < size - 1)
			line[t->len++] = c;
		else
			t->over++;
	}
	explicit_bzero(&c, sizeof(c));
	line[t->len] = '\0';
	if (got < 0)
		return got;
	return got == 0 && t->len + t->over == 0 ? LINE_NONE : LINE_READ;
}

/*
 * The text goes straight to the descriptor, not through stdio, so that a
 * write that has to wait (a full pipe, a terminal stopped by Control-S, a
 * descriptor left non-blocking) waits like a read, and a signal can end
 * it without leaving a stream in error. A terminal without TOSTOP lets
 * a write through from the background, and the wait may be long enough
 * for the terminal to change hands, so whether the client is still in
 * front is checked after it, right before the write.
 */
size_t
write_all(int fd, const char *text, size_t len,
    const struct found_signals *sigs)
{
	size_t done = 0;

	while (done < len && !signal_noted()) {
		if (wait_for(fd, POLLOUT, sigs) < 0 || in_background())
			break;
		open_mask(sigs);
		ssize_t n =
		    signal_noted() ? 0 : write(fd, text + done, len - done);
		int saved_errno = errno;
		close_mask(sigs);
		if (n > 0)
			done += static_cast<size_t>(n);
		else if (n == 0 ||
		    (saved_errno != EINTR && saved_errno != EAGAIN))
			break;
	}
	return done;
}
