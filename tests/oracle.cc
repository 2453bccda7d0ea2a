/*
 * Digests text in one library call and returns the hex as a string.
 */
#include "oracle.h"

#include <md5.h>
#include <sha1.h>

#include <cstdint>

std::string digest_hex(int version, const std::string &text) {
  // SHA-1 needs 41 bytes with its NUL, MD5 33.
  char hex[SHA1_DIGEST_STRING_LENGTH];
  static_assert(sizeof(hex) >= MD5_DIGEST_STRING_LENGTH, "room for MD5");
  const auto *data = reinterpret_cast<const uint8_t *>(text.data());
  if (version == 1) return MD5Data(data, text.size(), hex);
  return SHA1Data(data, text.size(), hex);
}
