// What the tests judge the program by, computed apart from the program's
// own code: the digests (libmd), the hex of bytes, and whether text is
// harmless on a terminal (the C library's UTF-8 decoder). The scripted
// server judges answers with them, and the tests and fuzz targets build
// and check what they expect with them.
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

// Lower-case hex of the bytes, two digits a byte.
std::string hex_bytes(const std::string &bytes);

// What makes text unsafe to show on a UTF-8 terminal, "" when nothing
// does: bytes that are not UTF-8, or a character that drives the terminal
// or changes how the text around it reads (C0 and C1 controls, DEL, the
// line and paragraph separators, the bidirectional embeddings, overrides
// and isolates).
std::string harm_in(const std::string &text);

#endif
