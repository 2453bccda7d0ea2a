#include "keep.h"

#include <stddef.h>
#include <stdlib.h>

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

void
release_kept(void)
{
	while (nkept > 0)
		free(kept[--nkept]);
}
