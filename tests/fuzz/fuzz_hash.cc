// Any authentication string, any version: the digest of at most the first
// HASH_TEXT_MAX bytes of the text, in lowercase hexadecimal, two digits a
// byte in digest order; none for a version without a digest.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common.h"

static size_t raw_digest(int version, const char *text, unsigned char **out) {
  if (version == VERSION_MD5) return do_md5(text, out);
  if (version == VERSION_SHA1) return do_sha(text, out);
  *out = nullptr;
  return 0;
}

static void check_hex(const char *hex, const unsigned char *raw, size_t size) {
  static const char digits[] = "0123456789abcdef";
  if (strlen(hex) != 2 * size) abort();
  for (size_t i = 0; i < size; i++)
    if (hex[2 * i] != digits[raw[i] >> 4] ||
        hex[2 * i + 1] != digits[raw[i] & 0x0f])
      abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  int version = data[0] % 4;
  const size_t expect = version == VERSION_MD5    ? MD5_SIZE
                        : version == VERSION_SHA1 ? SHA1_SIZE
                                                  : 0;
  if (digest_size(version) != expect) abort();

  char *hex = hash(version, "%s", text.c_str());
  if ((hex == nullptr) != (expect == 0)) abort();
  if (hex == nullptr) return 0;
  std::string digested = std::string(text.c_str()).substr(0, HASH_TEXT_MAX);
  unsigned char *raw = nullptr;
  if (raw_digest(version, digested.c_str(), &raw) != expect) abort();
  check_hex(hex, raw, expect);
  free(raw);
  free(hex);
  return 0;
}
