/*
 * LD_PRELOAD shim for the tests: makes one allocation fail.
 *   FAILMALLOC_NTH=N    the N-th allocation fails (counting from 1)
 *   FAILMALLOC_SIZE=S   count only allocations of S bytes
 *   FAILMALLOC_LOG=F    at exit, F gets "injected" or "none"
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

static long nth = -1, only_size = -1, seen;
static int ready, injected;

static long
env_long(const char *name)
{
	const char *v = getenv(name);

	return v ? strtol(v, NULL, 10) : -1;
}

static int
should_fail(size_t size)
{
	if (!ready) {
		ready = 1;
		nth = env_long("FAILMALLOC_NTH");
		only_size = env_long("FAILMALLOC_SIZE");
	}
	if (nth < 0 || injected)
		return 0;
	if (only_size >= 0 && (long)size != only_size)
		return 0;
	if (++seen != nth)
		return 0;
	injected = 1;
	errno = ENOMEM;
	return 1;
}

void *
malloc(size_t size)
{
	return should_fail(size) ? NULL : __libc_malloc(size);
}

void *
calloc(size_t n, size_t size)
{
	return should_fail(n * size) ? NULL : __libc_calloc(n, size);
}

void *
realloc(void *p, size_t size)
{
	return should_fail(size) ? NULL : __libc_realloc(p, size);
}

__attribute__((destructor)) static void
report(void)
{
	const char *path = getenv("FAILMALLOC_LOG");
	const char *word = injected ? "injected\n" : "none\n";
	int fd;

	if (path == NULL || (fd = open(path, O_WRONLY | O_CREAT | O_TRUNC,
	    0600)) < 0)
		return;
	(void)!write(fd, word, strlen(word));
	close(fd);
}
