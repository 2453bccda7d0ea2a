// Any authentication string, any version: a digest of the right length
// in lowercase hexadecimal, or none for an unknown version.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  int version = data[0] % 4;
  char *hex = hash(version, "%s", text.c_str());
  size_t expect = version == 1 ? 32 : version == 2 ? 40 : 0;
  if ((hex == nullptr) != (expect == 0)) abort();
  if (hex != nullptr) {
    if (strlen(hex) != expect || strspn(hex, "0123456789abcdef") != expect)
      abort();
    free(hex);
  }
  return 0;
}
