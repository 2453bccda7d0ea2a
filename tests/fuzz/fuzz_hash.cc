// For any range of bytes and any version, hash() must give the digest of
// at most the first HASH_TEXT_MAX bytes of the range, in
// lowercase hexadecimal, as libmd computes it for the test oracle, and no
// digest for a version that has none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "digest.h"
#include "keep.h"
#include "oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  int version = data[0] % 4;
  const size_t expect = version == VERSION_MD5    ? MD5_SIZE
                        : version == VERSION_SHA1 ? SHA1_SIZE
                                                  : 0;
  if (digest_size(version) != expect) abort();

  char *got = hash(version, text.data(), text.size());
  if ((got == nullptr) != (expect == 0)) abort();
  if (got == nullptr) return 0;
  std::string digested = text.substr(0, HASH_TEXT_MAX);
  if (digest_hex(version, digested) != got) abort();
  release_kept();
  return 0;
}
