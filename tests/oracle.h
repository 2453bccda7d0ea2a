// The digests the tests expect, computed apart from the program's own
// hash(): the scripted server judges answers with them and the tests
// build the wire lines they expect from them.
#ifndef TRELLMOX_TESTS_ORACLE_H
#define TRELLMOX_TESTS_ORACLE_H

#include <string>

// Lower-case hex of the MD5 (version 1) or SHA-1 (any other) digest.
std::string digest_hex(int version, const std::string &text);
inline std::string md5_hex(const std::string &text) {
  return digest_hex(1, text);
}
inline std::string sha1_hex(const std::string &text) {
  return digest_hex(2, text);
}

#endif
