/*
 * What the C library the client is built with says and numbers, for the
 * tests, which may run on another C library: built by the client's own
 * toolchain, it answers from the client's library.
 *   libc_probe                 "sigrtmin N", "sigrtmax N", then
 *                              "errno N TEXT" for each errno up to 200
 *   libc_probe getopt ARGV...  the option parser's diagnostics, on
 *                              standard error, for the client's options
 *                              with ARGV as argv, up to the first refused
 *   libc_probe service NAME    the tcp port getservbyname gives for NAME,
 *                              or "none"
 *   libc_probe protocol NAME   the number getprotobyname gives, or "none"
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* The client's option string (src/trellmox.cc), for the same reason. */
#ifdef __GLIBC__
#define OPTSTRING "+1dh:i:l:p:u:"
#else
#define OPTSTRING "1dh:i:l:p:u:"
#endif

int
main(int argc, char **argv)
{
	int ch;

	if (argc == 1) {
		printf("sigrtmin %d\nsigrtmax %d\n", SIGRTMIN, SIGRTMAX);
		for (int e = 1; e <= 200; e++)
			printf("errno %d %s\n", e, strerror(e));
		return 0;
	}
	if (strcmp(argv[1], "getopt") == 0 && argc >= 3) {
		opterr = 1;
		while ((ch = getopt(argc - 2, argv + 2, OPTSTRING)) != -1 &&
		    ch != '?')
			continue;
		return 0;
	}
	if (strcmp(argv[1], "service") == 0 && argc == 3) {
		struct servent *se = getservbyname(argv[2], "tcp");

		if (se == NULL)
			printf("none\n");
		else
			printf("%d\n", ntohs((unsigned short)se->s_port));
		return 0;
	}
	if (strcmp(argv[1], "protocol") == 0 && argc == 3) {
		struct protoent *pe = getprotobyname(argv[2]);

		if (pe == NULL)
			printf("none\n");
		else
			printf("%d\n", pe->p_proto);
		return 0;
	}
	fprintf(stderr,
	    "usage: libc_probe [getopt ARGV... | service NAME | "
	    "protocol NAME]\n");
	return 2;
}
