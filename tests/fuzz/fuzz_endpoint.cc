// This target holds the line-length checks and the choice of port to any
// command-line texts. The input is a flags byte, the operand, and after a
// NUL byte the alternate address. The operand is split at its first "@"
// here, as the command line splits it, into the user name and the host
// text.
#include "endpoint.h"

#include <netdb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "digest.h"
#include "exchange.h"
#include "line.h"

static bool one_protocol_line(const char *field) {
  return field == nullptr || strpbrk(field, "\r\n") == nullptr;
}

// "USER <name> <digit>\n" and "IPERMIT <address> <digest>\n" each hold at
// most LINE_SIZE - 1 bytes; the digest is 32 hex digits of MD5 or 40 of
// SHA-1.
static bool expect_fit(const struct settings *s) {
  size_t digest_digits = s->version == VERSION_MD5 ? 32 : 40;
  if (!one_protocol_line(s->user) || !one_protocol_line(s->alt_ip))
    return false;
  if (strlen("USER ") + strlen(s->user) + strlen(" 2\n") > LINE_SIZE - 1)
    return false;
  return s->alt_ip == nullptr ||
         strlen("IPERMIT ") + strlen(s->alt_ip) + 1 + digest_digits + 1 <=
             LINE_SIZE - 1;
}

// The host loses its last colon and what follows. A plain decimal suffix
// that is no service name is the port, and is refused above 65535.
// Without a suffix, -p's text, here 7, is the port, or the services entry
// is when -p is absent.
static void check_port(const std::string &host, const char *typed) {
  std::string cut = host;
  struct endpoint ep = {};
  int chosen = choose_endpoint(&ep, &cut[0], typed);
  size_t colon = host.rfind(':');
  if (strcmp(cut.c_str(), host.substr(0, colon).c_str()) != 0) abort();
  if (ep.host != &cut[0]) abort();
  if (colon == std::string::npos) {
    if (typed != nullptr && (chosen != 0 || ep.port != 7)) abort();
    return;
  }
  std::string suffix = host.substr(colon + 1);
  if (suffix.empty() || suffix.size() > 6 ||
      suffix.find_first_not_of("0123456789") != std::string::npos ||
      getservbyname(suffix.c_str(), "tcp") != nullptr)
    return;
  int number = atoi(suffix.c_str());
  if (number > 65535 && chosen != -1) abort();
  if (number > 0 && number <= 65535 && (chosen != 0 || ep.port != number))
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string operand = rest.substr(0, nul);
  std::string alt_ip;
  if (nul != std::string::npos) alt_ip = rest.substr(nul + 1).c_str();

  struct settings s = {};
  s.version = (data[0] & 1) ? VERSION_MD5 : VERSION_SHA1;
  if (nul != std::string::npos) s.alt_ip = &alt_ip[0];
  size_t at = operand.find('@');
  std::string user = at != std::string::npos ? operand.substr(0, at) : "fuzz";
  std::string host = at != std::string::npos ? operand.substr(at + 1) : operand;
  s.user = &user[0];
  if ((lines_fit(&s) != 0) != expect_fit(&s)) abort();
  check_port(host, (data[0] & 2) ? nullptr : "7");
  return 0;
}
