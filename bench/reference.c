/*
 * The bench's yardstick: a plain C client that does what trellmox does on
 * the bench's runs, and no more, written the way one would write it in C
 * without a thought for its cost. make bench builds it with the release
 * build's flags and libraries and holds trellmox's figures to its own.
 *
 * It does, as trellmox does:
 *   - check that descriptors 0 to 2 are open, parse the options with
 *     getopt() ("+1dh:i:l:p:u:"), print the same usage on standard output
 *     and end with status 1 on a usage error;
 *   - take the user from the operand, else getlogin(), else the effective
 *     user's name, and refuse a line break or a line too long;
 *   - choose the port with the same lookups: a suffix after the host's
 *     last colon as a tcp service, then as a number; then the services
 *     entry "trellmox" unless -p names another port; then -p or 2002;
 *   - resolve a name with gethostbyname(), take the protocol with
 *     getprotobyname("tcp") and connect;
 *   - forbid core dumps, turn ICANON and ECHO off (VMIN 1, VTIME 0) and
 *     take each key as typed, with the terminal's erase, kill and end of
 *     input; catch every signal whose default ends or stops the process,
 *     put the terminal and the dispositions back, send the signal again,
 *     and after a stop ask afresh, as readpassphrase(3) does;
 *   - enter a seccomp filter once connected (a short list of refused
 *     calls, written out, as trellmox's first sandbox was);
 *   - run the same four lines, digest with libmd, wipe every copy of the
 *     password, print the same verdict, made safe to print, and end with
 *     the same status.
 *   - touch the terminal only in front: in the background, wait for the
 *     shell to bring the process there (a read stops it for terminal
 *     input), and discard what waits to be read before a fresh prompt;
 * It leaves out the debug trace (-d is taken and traces nothing), the
 * discard of what waits to be read on a way out, and the choice of where
 * a fresh prompt goes (here always standard output).
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <md5.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sha1.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#ifdef __x86_64__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#endif

#define LINE 256
#define DEFAULT_PORT 2002

static volatile sig_atomic_t noted[NSIG];

static void
note(int sig)
{
	noted[sig] = 1;
}

static int
usage(const char *argv0)
{
	const char *slash = strrchr(argv0, '/');

	printf("Usage: %s [options] [[<user>@]host[:<port>]]\n"
	       "  Options:\n"
	       "    -1     : switch to version 1 (MD5) protocol\n"
	       "    -d     : enable debug messages\n"
	       "    -l user: specify user name if different from current\n"
	       "    -i ip  : specity alternate hostname or IP to open\n"
	       "  Deprecated options:\n"
	       "    -h host: specify host other than %s\n"
	       "    -p port: use port other than %d\n"
	       "    -u user: same as -l\n"
	       "\n",
	    slash ? slash + 1 : argv0, "localhost", DEFAULT_PORT);
	return 1;
}

static int
is_address(const char *text, struct in_addr *addr)
{
	return text[strcspn(text, " \t\n\v\f\r")] == '\0' &&
	    inet_aton(text, addr);
}

static int
is_ipv6(const char *text)
{
	struct in6_addr addr;
	char bare[INET6_ADDRSTRLEN];
	size_t len = strlen(text);

	if (inet_pton(AF_INET6, text, &addr) == 1)
		return 1;
	if (len < 2 || len - 2 >= sizeof(bare) || text[0] != '[' ||
	    text[len - 1] != ']')
		return 0;
	memcpy(bare, text + 1, len - 2);
	bare[len - 2] = '\0';
	return inet_pton(AF_INET6, bare, &addr) == 1;
}

static void
ipv6_hint(void)
{
	fputs("IPv6 is not spoken: use an IPv4 address or a name with an IPv4 "
	      "address.\n",
	    stderr);
}

static int
resolve(const char *name, struct in_addr *addr)
{
	struct hostent *he;

	if (is_address(name, addr))
		return 0;
	he = gethostbyname(name);
	if (he == NULL || he->h_addrtype != AF_INET || he->h_length != 4 ||
	    he->h_addr_list[0] == NULL)
		return -1;
	memcpy(addr, he->h_addr_list[0], 4);
	return 0;
}

static int
service(const char *name)
{
	struct servent *se = getservbyname(name, "tcp");

	return se ? ntohs((uint16_t)se->s_port) : -1;
}

static long
number(const char *text)
{
	return strtol(text, NULL, 10);
}

static int
in_range(const char *text, int *port)
{
	long n = number(text);

	if (n < 0 || n > 65535) {
		fprintf(stderr, "Port %s is out of range (0 to 65535)\n", text);
		return -1;
	}
	*port = (int)n;
	return 0;
}

static int
choose_port(char *host, const char *port, int *out)
{
	char *colon = strrchr(host, ':');
	int found;

	if (colon) {
		*colon = '\0';
		if ((found = service(colon + 1)) >= 0) {
			*out = found;
			return 0;
		}
		if (number(colon + 1) > 0)
			return in_range(colon + 1, out);
	}
	if ((port == NULL || number(port) == DEFAULT_PORT) &&
	    (found = service("trellmox")) >= 0) {
		*out = found;
		return 0;
	}
	if (port == NULL) {
		*out = DEFAULT_PORT;
		return 0;
	}
	return in_range(port, out);
}

/* Every signal whose default ends or stops the process. */
static int
way_out(int sig)
{
	return sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD &&
	    sig != SIGCONT && sig != SIGURG && sig != SIGWINCH;
}

static int
is_fault(int sig)
{
	return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE ||
	    sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
}

/* This returns the length read, -1 at the end of input before a key, or
 * -2 on a signal or an error. */
static int
read_keys(char *buf, size_t size, const struct termios *t)
{
	size_t len = 0, since_eof = 0;
	ssize_t n;
	char c;

	for (;;) {
		n = read(STDIN_FILENO, &c, 1);
		if (n < 0 && errno == EINTR)
			return -2;
		if (n < 0) {
			perror("read()");
			return -2;
		}
		if (n == 0 || c == '\n' || c == '\r')
			break;
		if (c == (char)t->c_cc[VEOF]) {
			if (since_eof == 0)
				break;
			since_eof = 0;
		} else if (c == (char)t->c_cc[VERASE]) {
			len -= len > 0;
		} else if (c == (char)t->c_cc[VKILL]) {
			len = 0;
		} else if (len < size - 1) {
			buf[len++] = c;
			since_eof++;
		}
	}
	buf[len] = '\0';
	return n == 0 && len == 0 ? -1 : (int)len;
}

/* This returns what read_keys() returns, or -3 when the terminal cannot
 * be quieted. */
static int
ask(const char *prompt, char *buf, size_t size)
{
	struct sigaction sa, found[NSIG];
	char caught[NSIG];
	struct termios was, quiet;
	struct rlimit none = { 0, 0 };
	ssize_t shown;
	pid_t front;
	int got, again, sig, fresh;
	char c;

	setrlimit(RLIMIT_CORE, &none);
	prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
	fflush(stdout);
	fresh = 0;
	do {
		/* Only the process group in front may use the terminal. */
		while ((front = tcgetpgrp(STDIN_FILENO)) >= 0 &&
		    front != getpgrp())
			if (read(STDIN_FILENO, &c, 0) < 0 && errno != EINTR) {
				perror("read()");
				return -2;
			}
		memset(&sa, 0, sizeof(sa));
		sa.sa_handler = note;
		for (sig = 1; sig < NSIG; sig++) {
			caught[sig] = 0;
			noted[sig] = 0;
			if (!way_out(sig))
				continue;
			sa.sa_flags = is_fault(sig) ? (int)SA_RESETHAND : 0;
			if (sigaction(sig, &sa, &found[sig]) != 0)
				continue;
			if (found[sig].sa_handler == SIG_IGN)
				sigaction(sig, &found[sig], NULL);
			else
				caught[sig] = 1;
		}
		got = -3;
		if (tcgetattr(STDIN_FILENO, &was) != 0)
			perror("tcgetattr()");
		else {
			quiet = was;
			quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON);
			quiet.c_cc[VMIN] = 1;
			quiet.c_cc[VTIME] = 0;
			if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
				/* A stop from the background is noted. */
				if (errno == EINTR)
					got = -2;
				else
					perror("tcsetattr()");
			} else {
				/* Only what is typed after a fresh prompt counts. */
				if (fresh)
					tcflush(STDIN_FILENO, TCIFLUSH);
				shown = write(STDOUT_FILENO, prompt,
				    strlen(prompt));
				got = read_keys(buf, size, &was);
				if (got != -2 && shown > 0)
					shown = write(STDOUT_FILENO, "\n", 1);
				tcsetattr(STDIN_FILENO, TCSANOW, &was);
			}
		}
		for (sig = 1; sig < NSIG; sig++)
			if (caught[sig])
				sigaction(sig, &found[sig], NULL);
		again = 0;
		for (sig = 1; sig < NSIG; sig++) {
			if (!noted[sig])
				continue;
			raise(sig);
			again |=
			    sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
		}
		if (again)
			explicit_bzero(buf, size);
		fresh = 1;
	} while (again);
	return got;
}

/* Bytes that would drive the terminal, and bytes that are not UTF-8,
 * are shown as \xNN. */
static void
printable(char *dst, size_t size, const char *src)
{
	static const char hex[] = "0123456789abcdef";
	const unsigned char *p = (const unsigned char *)src;
	size_t used = 0, n, i;
	unsigned long c, least;
	int bad;

	while (*p) {
		c = *p;
		n = c < 0x80		   ? 1 :
		    c >= 0xc2 && c <= 0xdf ? 2 :
		    c >= 0xe0 && c <= 0xef ? 3 :
		    c >= 0xf0 && c <= 0xf4 ? 4 :
					     0;
		bad = n == 0;
		if (n > 1) {
			c &= 0x7fUL >> n;
			least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
			for (i = 1; i < n && !bad; i++) {
				bad = (p[i] & 0xc0) != 0x80;
				c = c << 6 | (p[i] & 0x3f);
			}
			bad = bad || c < least || c > 0x10ffff ||
			    (c >= 0xd800 && c <= 0xdfff);
		}
		if (bad)
			n = 1;
		bad = bad || c < 0x20 || (c >= 0x7f && c <= 0x9f) ||
		    c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
		    c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
		    (c >= 0x2066 && c <= 0x2069);
		if (used + (bad ? 4 * n : n) >= size)
			break;
		for (i = 0; i < n; i++) {
			if (bad) {
				dst[used++] = '\\';
				dst[used++] = 'x';
				dst[used++] = hex[p[i] >> 4];
				dst[used++] = hex[p[i] & 0x0f];
			} else
				dst[used++] = (char)p[i];
		}
		p += n;
	}
	dst[used] = '\0';
}

/* One read is one reply, cut at its first line feed, then at its first
 * carriage return. */
static int
receive(int fd, char *line)
{
	ssize_t n = read(fd, line, LINE - 1);

	if (n <= 0) {
		if (n < 0)
			perror("read()");
		else
			fputs("read(): EOF on socket.\n", stderr);
		printf("Server closed connection instead of responding\n");
		return -1;
	}
	line[n] = '\0';
	line[strcspn(line, "\n")] = '\0';
	line[strcspn(line, "\r")] = '\0';
	return 0;
}

static void
sandbox(void)
{
#ifdef __x86_64__
	static struct sock_filter program[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
		    offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 15),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
		    offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x40000000U, 13, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 8, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 11, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 10, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 9, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_connect, 8, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 7, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_enter, 6, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_register, 5,
		    0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
		    offsetof(struct seccomp_data, args[1])),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 2, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
	};
	struct sock_fprog prog = { sizeof(program) / sizeof(program[0]),
		program };

	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
		prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
#endif
}

/* A frame laid over what libmd left of the text below the caller. */
__attribute__((noinline)) static void
scrub(void)
{
	unsigned char frames[1024];

	explicit_bzero(frames, sizeof(frames));
}

/* The answer to the challenge, as hex in answer; the password is wiped. */
static int
respond(int version, const char *user, const char *alt_ip,
    const char *challenge, char *pass, char *answer)
{
	static const char hex[] = "0123456789abcdef";
	size_t lu = strlen(user), la = alt_ip ? strlen(alt_ip) + 1 : 0;
	size_t lc = strlen(challenge), lp = strlen(pass);
	size_t len = lu + la + lc + lp + 2, i, size;
	unsigned char digest[SHA1_DIGEST_LENGTH];
	char *auth, *at;
	MD5_CTX md5;
	SHA1_CTX sha1;

	if (len > LINE - 1) {
		explicit_bzero(pass, lp);
		fputs("Server's challenge too long: the answer would not cover "
		      "the whole password; no answer was sent.\n",
		    stderr);
		return 6;
	}
	if ((auth = malloc(len + 1)) == NULL) {
		explicit_bzero(pass, lp);
		fputs("Unable to malloc() space for auth string.\n", stderr);
		return 8;
	}
	at = auth;
	memcpy(at, user, lu);
	at += lu;
	*at++ = ':';
	if (alt_ip) {
		memcpy(at, alt_ip, la - 1);
		at += la - 1;
		*at++ = ':';
	}
	memcpy(at, challenge, lc);
	at += lc;
	*at++ = ':';
	memcpy(at, pass, lp + 1);
	explicit_bzero(pass, lp);
	if (version == 1) {
		MD5Init(&md5);
		MD5Update(&md5, (const uint8_t *)auth, len);
		MD5Final(digest, &md5);
		size = MD5_DIGEST_LENGTH;
	} else {
		SHA1Init(&sha1);
		SHA1Update(&sha1, (const uint8_t *)auth, len);
		SHA1Final(digest, &sha1);
		size = SHA1_DIGEST_LENGTH;
	}
	scrub();
	explicit_bzero(auth, len + 1);
	explicit_bzero(&md5, sizeof(md5));
	explicit_bzero(&sha1, sizeof(sha1));
	free(auth);
	for (i = 0; i < size; i++) {
		answer[2 * i] = hex[digest[i] >> 4];
		answer[2 * i + 1] = hex[digest[i] & 0x0f];
	}
	answer[2 * size] = '\0';
	return 0;
}

static int
refuse_break(const char *field, const char *what)
{
	if (field == NULL || field[strcspn(field, "\r\n")] == '\0')
		return 0;
	fprintf(stderr,
	    "%s holds a line break; a protocol line cannot carry it\n", what);
	return 1;
}

static int
finish(int status)
{
	if (fflush(stdout) != 0 || ferror(stdout)) {
		perror("write()");
		return status ? status : 1;
	}
	return status;
}

int
main(int argc, char *argv[])
{
	char host_default[] = "localhost", pass[LINE], line[LINE], safe[LINE];
	char answer[2 * SHA1_DIGEST_LENGTH + 1], *user = NULL, *at;
	char *host = host_default, *alt_ip = NULL;
	const char *port_text = NULL;
	struct sockaddr_in sin;
	struct protoent *pe;
	struct passwd *pw;
	size_t typed_len, cut;
	int ch, fd, version = 2, port, got, status, unresolved, v6;

	for (fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
		    open("/dev/null", O_RDWR) < 0) {
			perror("open()");
			return 1;
		}
	if (argc == 2 && strcmp(argv[1], "--help") == 0)
		return finish(usage(argv[0]) - 1);
	if (argc == 2 && strcmp(argv[1], "--version") == 0) {
		printf("trellmox %s\n", TRELLMOX_VERSION);
		return finish(0);
	}
	while ((ch = getopt(argc, argv, "+1dh:i:l:p:u:")) != -1) {
		switch (ch) {
		case '1':
			version = 1;
			break;
		case 'd':
			break;
		case 'h':
		case 'p':
		case 'u':
			fprintf(stderr,
			    "WARNING: The use of -%c is deprecated\n", ch);
			if (ch == 'h')
				host = optarg;
			else if (ch == 'p')
				port_text = optarg;
			else
				user = optarg;
			break;
		case 'i':
			alt_ip = optarg;
			break;
		case 'l':
			user = optarg;
			break;
		default:
			return usage(argv[0]);
		}
	}
	if (argc - optind > 1)
		return usage(argv[0]);
	if (argc - optind == 1) {
		host = argv[optind];
		if ((at = strchr(host, '@')) != NULL) {
			*at = '\0';
			user = host;
			host = at + 1;
		}
	}
	if (user == NULL && (user = getlogin()) == NULL &&
	    (pw = getpwuid(geteuid())) != NULL)
		user = pw->pw_name;
	if (user == NULL) {
		fputs("Cannot determine username; please use -l\n", stderr);
		return 2;
	}
	if (alt_ip) {
		if (version == 1)
			fputs("WARNING: Alternative IP unsupported with old "
			      "protocol\n",
			    stderr);
		if (refuse_break(alt_ip, "Alternate address"))
			return 1;
		if (!is_address(alt_ip, &sin.sin_addr)) {
			if (resolve(alt_ip, &sin.sin_addr) < 0) {
				fprintf(stderr,
				    "Cannot resolve '%s' to an IP address\n",
				    alt_ip);
				if (is_ipv6(alt_ip))
					ipv6_hint();
				return 1;
			}
			alt_ip = strdup(inet_ntoa(sin.sin_addr));
		}
	}
	if (refuse_break(user, "User name"))
		return 1;
	if (strlen(user) + 8 >= LINE) {
		fprintf(stderr,
		    "User name too long: a protocol line holds at most %d "
		    "bytes\n",
		    LINE - 1);
		return 1;
	}
	if (alt_ip &&
	    strlen(alt_ip) + 10 + (version == 1 ? 32U : 40U) >= LINE) {
		fprintf(stderr,
		    "Alternate address too long: a protocol line holds at "
		    "most %d bytes\n",
		    LINE - 1);
		return 1;
	}
	typed_len = strlen(host);
	if (choose_port(host, port_text, &port) < 0)
		return 5;

	got = ask("Your password: ", pass, sizeof(pass));
	if (got < 0) {
		explicit_bzero(pass, sizeof(pass));
		if (got == -1)
			fputs("No password read; nothing was sent.\n", stderr);
		return got == -3 ? 3 : 1;
	}
	if (strlen(user) + (alt_ip ? strlen(alt_ip) + 1 : 0) + 2 + (size_t)got >
	    LINE - 1) {
		explicit_bzero(pass, sizeof(pass));
		fprintf(stderr,
		    "%s too long together: the answer would not cover the "
		    "whole password; nothing was sent.\n",
		    alt_ip ? "User name, alternate address and password" :
			     "User name and password");
		return 1;
	}

	memset(&sin, 0, sizeof(sin));
	fd = -1;
	if ((unresolved = resolve(host, &sin.sin_addr) < 0))
		fprintf(stderr, "Unable to determine address of '%s'\n", host);
	else if ((pe = getprotobyname("tcp")) == NULL)
		fputs("getprotobyname(\"tcp\") failed!\n", stderr);
	else if ((fd = socket(AF_INET, SOCK_STREAM, pe->p_proto)) < 0)
		perror("socket()");
	else {
		sin.sin_family = AF_INET;
		sin.sin_port = htons((uint16_t)port);
		if (connect(fd, (struct sockaddr *)&sin, sizeof(sin)) < 0) {
			perror("connect()");
			close(fd);
			fd = -1;
		}
	}
	if (fd < 0) {
		explicit_bzero(pass, sizeof(pass));
		fprintf(stderr,
		    "No connection to the permit server '%s' at port %d\n",
		    host, port);
		if (unresolved) {
			/* The host as typed counts too, with its port. */
			cut = strlen(host);
			if (cut < typed_len)
				host[cut] = ':';
			v6 = is_ipv6(host);
			host[cut] = '\0';
			if (v6 || is_ipv6(host))
				ipv6_hint();
		}
		return 5;
	}
	sandbox();

	snprintf(line, sizeof(line), "USER %s %d\n", user, version);
	send(fd, line, strlen(line), MSG_NOSIGNAL);
	if (receive(fd, line) < 0) {
		explicit_bzero(pass, sizeof(pass));
		return finish(6);
	}
	if (strncmp(line, "AUTH ", 5) != 0) {
		explicit_bzero(pass, sizeof(pass));
		printable(safe, sizeof(safe), line);
		printf("Server responded incorrectly: '%s'\n", safe);
		return finish(6);
	}
	status = respond(version, user, alt_ip, line + 5, pass, answer);
	if (status != 0)
		return finish(status);
	if (alt_ip)
		snprintf(line, sizeof(line), "IPERMIT %s %s\n", alt_ip, answer);
	else
		snprintf(line, sizeof(line), "PERMIT %s\n", answer);
	send(fd, line, strlen(line), MSG_NOSIGNAL);
	if (receive(fd, line) < 0)
		return finish(6);
	printable(safe, sizeof(safe), line);
	if (strncmp(line, "OK ", 3) != 0) {
		printf("Server reports an error: '%s'\n", safe);
		return finish(7);
	}
	printf("%s\n", safe);
	return finish(0);
}
