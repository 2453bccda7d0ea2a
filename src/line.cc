#include "line.h"

#include <string.h>

void
chomp(char *string)
{
	string[strcspn(string, "\n")] = '\0';
	string[strcspn(string, "\r")] = '\0';
}
