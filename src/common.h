/*
 * Shared helpers of trellmox: the response digest, line input and output
 * on the terminal and the connection, and the debug trace.
 */
#ifndef TRELLMOX_COMMON_H
#define TRELLMOX_COMMON_H

#include <stddef.h>

/* Every formatted or received line passes through a buffer this size. */
#define LINE_SIZE 256

/* Room for a line of LINE_SIZE - 1 bytes with every byte escaped as \xNN. */
#define SAFE_SIZE (4 * (LINE_SIZE - 1) + 1)

#define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))

extern int debug;

const char *progname(const char *progpath);
void dbg(const char *fmt, ...) PRINTF_LIKE(1, 2);

char *hash(int version, const char *fmt, ...) PRINTF_LIKE(2, 3);
size_t do_md5(const char *string, unsigned char **digest);
size_t do_sha(const char *string, unsigned char **digest);

int send_sock(int fd, const char *fmt, ...) PRINTF_LIKE(2, 3);
char *recv_sock(int fd);
char *ask_user(const char *question);
void chomp(char *string);
void escape_ctl(char *dst, size_t size, const char *src);

#endif
