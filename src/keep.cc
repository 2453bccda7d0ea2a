#include "keep.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/*
 * A pointer to each kept block is held here to the end. A run makes at
 * most six: the user name, the alternate address, two replies, the
 * authentication string and the answer. The array is
 * volatile because the optimiser would otherwise drop stores that
 * nothing reads back, and the blocks with them.
 */
static char *volatile kept[8];
static size_t nkept;

char *
keep_until_exit(char *block)
{
	if (block != NULL && nkept < sizeof(kept) / sizeof(kept[0]))
		kept[nkept++] = block;
	return block;
}

/* strdup() would be one more import, bound at every start. */
char *
keep_copy(const char *text)
{
	const size_t size = strlen(text) + 1;
	char *copy = static_cast<char *>(malloc(size));

	if (copy != NULL)
		memcpy(copy, text, size);
	return keep_until_exit(copy);
}

void
release_kept(void)
{
	while (nkept > 0)
		free(kept[--nkept]);
}
