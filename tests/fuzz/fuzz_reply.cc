// Bytes from the server, written at once and then closed: each read takes
// the next LINE_SIZE - 1 bytes, and the reply is that piece up to its first
// NUL, cut at its first line feed and then at its first carriage return.
// Escaped for the terminal, it keeps every byte, as it came or as \xNN,
// and is harmless text.
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "common.h"

static std::string expected_reply(const std::string &piece) {
  std::string line = piece.c_str();
  line = line.substr(0, line.find('\n'));
  return line.substr(0, line.find('\r'));
}

// Printable ASCII passes unchanged; any other byte passes or is written
// as \xNN; nothing is left out (SAFE_SIZE holds a line all escaped).
static void check_escaped(const char *reply, const char *safe) {
  static const char digits[] = "0123456789abcdef";
  for (; *reply != '\0'; reply++) {
    unsigned char c = static_cast<unsigned char>(*reply);
    if (*safe == *reply) {
      safe++;
      continue;
    }
    if ((c >= 0x20 && c < 0x7f) || safe[0] != '\\' || safe[1] != 'x' ||
        safe[2] != digits[c >> 4] || safe[3] != digits[c & 0x0f])
      abort();
    safe += 4;
  }
  if (*safe != '\0') abort();
}

// What reaches the terminal is valid UTF-8, read by the C library's own
// decoder, with no control character (C0, DEL, C1) and no line or
// paragraph separator or bidirectional formatting character.
static void check_harmless(const char *safe) {
  mbstate_t state{};
  size_t left = strlen(safe);
  while (left > 0) {
    wchar_t c;
    size_t n = mbrtowc(&c, safe, left, &state);
    if (n == 0 || n > left) abort();
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
        (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069))
      abort();
    safe += n;
    left -= n;
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    fputs("fuzz_reply: no C.UTF-8 locale to decode with\n", stderr);
    exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd[2];
  if (size == 0 || size > 4096 ||
      socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
    return 0;
  debug = data[0] & 1;
  std::string sent(reinterpret_cast<const char *>(data + 1), size - 1);
  if (write(fd[1], sent.data(), sent.size()) !=
      static_cast<ssize_t>(sent.size()))
    abort();
  close(fd[1]);
  for (size_t at = 0; at < sent.size(); at += LINE_SIZE - 1) {
    char *reply = recv_sock(fd[0]);
    if (reply == nullptr ||
        expected_reply(sent.substr(at, LINE_SIZE - 1)) != reply)
      abort();
    char safe[SAFE_SIZE];
    escape_ctl(safe, sizeof(safe), reply);
    check_escaped(reply, safe);
    check_harmless(safe);
    free(reply);
  }
  if (recv_sock(fd[0]) != nullptr) abort();
  close(fd[0]);
  debug = 0;
  return 0;
}
