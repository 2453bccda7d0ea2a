#include "oracle.h"

#include <locale.h>
#include <md5.h>
#include <sha1.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

std::string digest_hex(int version, const std::string &text) {
  char hex[SHA1_DIGEST_STRING_LENGTH];
  static_assert(sizeof(hex) >= MD5_DIGEST_STRING_LENGTH, "room for MD5");
  const auto *data = reinterpret_cast<const uint8_t *>(text.data());
  if (version == 1) return MD5Data(data, text.size(), hex);
  return SHA1Data(data, text.size(), hex);
}

std::string hex_bytes(const std::string &bytes) {
  std::string out;
  for (char c : bytes) {
    char two[3];
    snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(c));
    out += two;
  }
  return out;
}

namespace {

bool harmful(wchar_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e ||
         c == 0x200f || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

std::string first_harm(const std::string &text) {
  std::mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t c;
    size_t n = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    if (n == 0) n = 1;  // This is a NUL byte, which harmful() names.
    if (n > text.size() - at)
      return "bytes that are not UTF-8 at byte " + std::to_string(at);
    if (harmful(c)) {
      char code[16];
      snprintf(code, sizeof(code), "U+%04X", static_cast<unsigned>(c));
      return std::string(code) + " at byte " + std::to_string(at);
    }
    at += n;
  }
  return "";
}

}  // namespace

// The text is decoded in a locale set for this thread alone, so that the
// process's own locale, which the program under test never sets, is left
// as it is.
std::string harm_in(const std::string &text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return "no C.UTF-8 locale to decode with";
  locale_t old = uselocale(utf8);
  std::string why = first_harm(text);
  uselocale(old);
  return why;
}
