/*
 * Shared helpers of trellmox: the response digest, line input and output
 * on the terminal and the connection, and the debug trace.
 */
#ifndef TRELLMOX_COMMON_H
#define TRELLMOX_COMMON_H

#include <stddef.h>

/* Every formatted or received line passes through a buffer this size. */
#define LINE_SIZE 256

/* hash() digests at most this many bytes of its text. */
#define HASH_TEXT_MAX (LINE_SIZE - 1)

/* Protocol versions, and the size in bytes of the digest each answers
 * with; the answer on the wire is two hex digits a byte. */
#define VERSION_MD5 1
#define VERSION_SHA1 2
#define MD5_SIZE 16
#define SHA1_SIZE 20

/* Room for a line of LINE_SIZE - 1 bytes with every byte escaped as \xNN. */
#define PRINTABLE_SIZE (4 * (LINE_SIZE - 1) + 1)

#define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))

extern int debug;
/* The error of the first write to standard output that failed, or 0. */
extern int stdout_errno;

const char *progname(const char *progpath);
void dbg(const char *fmt, ...) PRINTF_LIKE(1, 2);
void note_stdout_error(void);

size_t digest_size(int version);
char *hash(int version, const char *fmt, ...) PRINTF_LIKE(2, 3);
size_t do_md5(const char *string, unsigned char **digest);
size_t do_sha(const char *string, unsigned char **digest);

void send_sock(int fd, const char *fmt, ...) PRINTF_LIKE(2, 3);
int line_length(const char *fmt, ...) PRINTF_LIKE(1, 2);
char *recv_sock(int fd);
void chomp(char *string);
void make_printable(char *dst, size_t size, const char *src);

#endif
