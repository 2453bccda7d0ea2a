/*
 * Builds the exact strings the tests compare with the client's output and with what the scripted
 * server received, the longer ones composed from the shorter.
 */
#include "wire.h"

#include "oracle.h"

std::string not_a_terminal() {
  return "tcgetattr(): " + libc_strerror(ENOTTY) +
         "\nThe password must be typed at a terminal; standard input is "
         "not one.\n";
}

std::string after_prompt(const std::string &text) { return kPromptLine + text; }

std::string granted_to(const std::string &address) {
  return after_prompt("OK access granted to " + address + "\n");
}

// The result is still plain text; permit() and ipermit() digest it.
std::string auth(const auth_parts &parts) {
  std::string text = parts.user + ":";
  // An empty ip drops its colon too: "alice:" is then followed directly by the challenge, not by
  // "::".
  if (!parts.ip.empty()) text += parts.ip + ":";
  return text + parts.challenge + ":" + parts.password;
}

std::string user_line(const std::string &user, int version) {
  return "USER " + user + " " + std::to_string(version) + "\n";
}

std::string permit(const std::string &auth, int version) {
  return "PERMIT " + digest_hex(version, auth) + "\n";
}

// The caller must have put the same ip into auth, since nothing here checks that the two agree.
std::string ipermit(const std::string &ip, const std::string &auth,
                    int version) {
  return "IPERMIT " + ip + " " + digest_hex(version, auth) + "\n";
}

std::string logs_in(const std::string &user, const std::string &auth,
                    int version) {
  return user_line(user, version) + permit(auth, version);
}

std::string logs_in_for(const std::string &user, const std::string &ip,
                        const std::string &auth, int version) {
  return user_line(user, version) + ipermit(ip, auth, version);
}

std::string tried(const std::string &host, const std::string &port) {
  return "No connection to the permit server '" + host + "' at port " + port +
         "\n";
}
