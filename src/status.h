/*
 * These exit statuses are the program's contract with scripts. Status 4
 * is never used.
 *
 * EXIT_USAGE means a problem of the caller's own, found before the
 * server is asked. This is the one list of its causes; the manual's EXIT
 * STATUS gives the same causes in the same words, and tests/docs.sh
 * holds it to them.
 *
 * Status 1 causes:
 *   - a usage error: an unknown option, an option without its argument,
 *     or more than one operand
 *   - a user name or -i address that holds a line break or is too long
 *     for its protocol line
 *   - an -i address that cannot be resolved
 *   - no password read: end of input at the prompt, or a read error
 *   - a user name and password (and -i address) too long together for
 *     the answer to cover the whole password
 *   - no memory for the user name
 *   - a closed standard descriptor that cannot be pointed at /dev/null
 *   - --help or --version whose output cannot be written
 * End of the status 1 causes.
 */
#ifndef TRELLMOX_STATUS_H
#define TRELLMOX_STATUS_H

enum {
	EXIT_PERMITTED = 0,
	EXIT_USAGE = 1,
	EXIT_NO_USER = 2,
	EXIT_NO_ECHO_CONTROL = 3,
	EXIT_NO_CONNECTION = 5,
	EXIT_BAD_REPLY = 6,
	EXIT_DENIED = 7,
	EXIT_NO_MEMORY = 8,
};

#endif
