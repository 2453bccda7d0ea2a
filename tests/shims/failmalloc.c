/*
 * The tests preload this shim to make one allocation fail, so that each
 * way out of a failed allocation can be tried.
 *   FAILMALLOC_NTH=N      The N-th allocation fails, counting from 1.
 *   FAILMALLOC_PROGRAM=1  Only allocations the program asks for itself
 *                         (malloc, calloc, realloc, strdup called from
 *                         its own code) count, not the C library's own.
 *   FAILMALLOC_LOG=F      At exit, F gets "injected" or "none". F is
 *                         opened when the shim is loaded, since the
 *                         client's sandbox refuses open.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void *(*real_malloc)(size_t);
static void *(*real_calloc)(size_t, size_t);
static void *(*real_realloc)(void *, size_t);
static long nth = -1, program_only, seen;
static int ready, injected;
static uintptr_t program_start, program_end;

static long
env_long(const char *name)
{
	const char *v = getenv(name);

	return v ? strtol(v, NULL, 10) : -1;
}

/* The first object listed is the program itself. */
static int
find_program(struct dl_phdr_info *info, size_t size, void *data)
{
	(void)size;
	(void)data;
	for (int i = 0; i < info->dlpi_phnum; i++) {
		const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
		uintptr_t lo = info->dlpi_addr + ph->p_vaddr;

		if (ph->p_type != PT_LOAD)
			continue;
		if (program_start == 0 || lo < program_start)
			program_start = lo;
		if (lo + ph->p_memsz > program_end)
			program_end = lo + ph->p_memsz;
	}
	return 1;
}

/*
 * The C library's own functions, looked up at the first call. An
 * allocation made by dlsym itself while they are looked up (neither
 * glibc's nor musl's makes one) gets no memory rather than a loop.
 */
static int resolving;

static int
resolve(void)
{
	if (real_malloc != NULL)
		return 1;
	if (resolving)
		return 0;
	resolving = 1;
	*(void **)&real_calloc = dlsym(RTLD_NEXT, "calloc");
	*(void **)&real_realloc = dlsym(RTLD_NEXT, "realloc");
	*(void **)&real_malloc = dlsym(RTLD_NEXT, "malloc");
	resolving = 0;
	return real_malloc != NULL;
}

static int
should_fail(const void *caller)
{
	if (!ready) {
		ready = 1;
		nth = env_long("FAILMALLOC_NTH");
		program_only = env_long("FAILMALLOC_PROGRAM") == 1;
		if (program_only)
			dl_iterate_phdr(find_program, NULL);
	}
	if (nth < 0 || injected)
		return 0;
	if (program_only &&
	    ((uintptr_t)caller < program_start ||
		(uintptr_t)caller >= program_end))
		return 0;
	if (++seen != nth)
		return 0;
	injected = 1;
	errno = ENOMEM;
	return 1;
}

#define CALLER __builtin_return_address(0)

void *
malloc(size_t size)
{
	if (!resolve())
		return NULL;
	return should_fail(CALLER) ? NULL : real_malloc(size);
}

void *
calloc(size_t n, size_t size)
{
	if (!resolve())
		return NULL;
	return should_fail(CALLER) ? NULL : real_calloc(n, size);
}

void *
realloc(void *p, size_t size)
{
	if (!resolve())
		return NULL;
	return should_fail(CALLER) ? NULL : real_realloc(p, size);
}

char *
strdup(const char *s)
{
	size_t size = strlen(s) + 1;
	char *copy;

	if (!resolve())
		return NULL;
	if (should_fail(CALLER))
		return NULL;
	if ((copy = real_malloc(size)) != NULL)
		memcpy(copy, s, size);
	return copy;
}

static int log_fd = -1;

__attribute__((constructor)) static void
open_log(void)
{
	const char *path = getenv("FAILMALLOC_LOG");

	if (path != NULL)
		log_fd =
		    open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

__attribute__((destructor)) static void
report(void)
{
	const char *word = injected ? "injected\n" : "none\n";

	if (log_fd < 0)
		return;
	(void)!write(log_fd, word, strlen(word));
	close(log_fd);
}
