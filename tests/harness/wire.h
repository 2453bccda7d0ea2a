// These are what the tests expect the client to say and send: its prompt
// and messages, and the lines of a login as the scripted server reads
// them, with the answers digested by the oracle.
#ifndef TRELLMOX_TESTS_WIRE_H
#define TRELLMOX_TESTS_WIRE_H

#include <cerrno>
#include <cstring>
#include <string>

#include "account.h"
#include "libc.h"

// This names the test account at the scripted server, with {port} as in
// scenarios.
inline const std::string kAlice = kUser + "@127.0.0.1:{port}";

// The client asks for the password with this prompt, and ends its line
// once the password is read.
inline const std::string kPrompt = "Your password: ";
inline const std::string kPromptLine = kPrompt + "\n";
// A name that never resolves and never leaves this machine: the C
// library sends no DNS query for a name with an empty label.
inline const std::string kUnresolvable = "nosuch..invalid";
// This is the last line after a failed lookup of an IPv6 address.
inline const std::string kNoIpv6 =
    "IPv6 is not spoken: use an IPv4 address or a name with an IPv4 "
    "address.\n";
// Standard error says this when standard input is not a terminal. It
// asks the client's C library, so it is a function: a constant would
// run the probe when the program starts, in every suite that includes
// this header, the unit suites behind an emulator too.
std::string not_a_terminal();
// after_prompt() gives what standard output shows: the prompt's line,
// then text.
std::string after_prompt(const std::string &text);
// granted_to() gives the prompt's line, then the grant of access to
// address.
std::string granted_to(const std::string &address = "127.0.0.1");
// The client digests user, the alternate address when there is one,
// challenge and password, joined by colons. Each part is the test
// account's unless the caller says otherwise.
struct auth_parts {
  std::string user = kUser;
  std::string ip = "";
  std::string challenge = kChallenge;
  std::string password = kPassword;
};
std::string auth(const auth_parts &parts = {});
std::string user_line(const std::string &user, int version = 2);
std::string permit(const std::string &auth, int version = 2);
std::string ipermit(const std::string &ip, const std::string &auth,
                    int version = 2);
// logs_in() gives the wire of a whole login: the USER line, then the
// PERMIT line.
std::string logs_in(const std::string &user, const std::string &auth,
                    int version = 2);
// logs_in_for() gives the USER line, then the IPERMIT line for ip.
std::string logs_in_for(const std::string &user, const std::string &ip,
                        const std::string &auth, int version = 2);
// tried() gives the line the client says after every failed connect,
// naming what it tried.
std::string tried(const std::string &host, const std::string &port);

#endif
