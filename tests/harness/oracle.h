// These functions compute what the tests judge the program by, apart from
// the program's own code, so that a fault in that code cannot hide in the
// check as well. The digests come from libmd, and whether text is harmless
// on a terminal comes from the C library's UTF-8 decoder. The scripted
// server judges answers with them, and the tests and fuzz targets build
// and check what they expect with them.
#ifndef TRELLMOX_TESTS_ORACLE_H
#define TRELLMOX_TESTS_ORACLE_H

#include <string>

// This gives the lower-case hex of the MD5 digest for version 1, and of
// the SHA-1 digest for any other version.
std::string digest_hex(int version, const std::string &text);
inline std::string md5_hex(const std::string &text) {
  return digest_hex(1, text);
}
inline std::string sha1_hex(const std::string &text) {
  return digest_hex(2, text);
}

// This gives the bytes in lower-case hex, two digits a byte.
std::string hex_bytes(const std::string &bytes);

// harm_in() says what makes text unsafe to show on a UTF-8 terminal, or
// gives "" when nothing does. Bytes that are not UTF-8 are unsafe, and so
// is any character that drives the terminal or changes how the text around
// it reads: the C0 and C1 controls, DEL, the line and paragraph
// separators, and the bidirectional embeddings, overrides and isolates.
std::string harm_in(const std::string &text);

#endif
