// Command-line texts: the operand split, the line-length checks and the
// choice of port, over any bytes.
#define main trellmox_main
#include "trellmox.cc"
#undef main

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string operand(reinterpret_cast<const char *>(data + 1), size - 1);
  struct settings s = {nullptr, default_host, DEFAULT_PORT,
                       (data[0] & 1) ? 1 : 2, nullptr, nullptr};
  if (split_operand(&s, operand.data()) != 0) return 0;
  // "USER " + name + " " + version digit + "\n" must fit in 255 bytes.
  if (s.user != nullptr && lines_fit(&s) != (strlen(s.user) <= 247)) abort();
  const char *service = (data[0] & 2) ? SERVICE_NAME : nullptr;
  std::string host = s.host;
  find_port(host.data(), service, DEFAULT_PORT);
  if (host.size() > strlen(s.host)) abort();
  free(s.user);
  return 0;
}
