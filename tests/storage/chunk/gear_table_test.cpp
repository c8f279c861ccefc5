// Recomputes the committed gear table with OpenSSL's MD5. The storage tests do not link OpenSSL, so
// its digest function is looked up in the system's libcrypto at run time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "storage/chunk/gear_table.h"

namespace vesk::storage {
namespace {

using DigestFn = int (*)(const void*, size_t, unsigned char*, unsigned int*, const void*, void*);
using Md5Fn = const void* (*)();

struct OpenSslMd5 {
  OpenSslMd5() {
    library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    digest = reinterpret_cast<DigestFn>(dlsym(library, "EVP_Digest"));
    md5 = reinterpret_cast<Md5Fn>(dlsym(library, "EVP_md5"));
  }
  ~OpenSslMd5() {
    if (library != nullptr) dlclose(library);
  }
  bool ready() const { return digest != nullptr && md5 != nullptr; }

  uint64_t prefix_of_repeated_byte(uint8_t value) const {
    std::array<uint8_t, 64> input;
    input.fill(value);
    std::array<unsigned char, 64> out{};
    unsigned int length = 0;
    EXPECT_EQ(digest(input.data(), input.size(), out.data(), &length, md5(), nullptr), 1);
    EXPECT_EQ(length, 16u);
    uint64_t prefix = 0;
    for (int i = 0; i < 8; ++i) prefix = (prefix << 8) | out[i];
    return prefix;
  }

  void* library = nullptr;
  DigestFn digest = nullptr;
  Md5Fn md5 = nullptr;
};

TEST(GearTable, IsTheMd5OfRepeatedBytes) {
  OpenSslMd5 md5;
  ASSERT_TRUE(md5.ready()) << "libcrypto.so.3 (libssl3) is needed to check the gear table";
  for (int i = 0; i < 256; ++i) {
    uint64_t expected = md5.prefix_of_repeated_byte(static_cast<uint8_t>(i));
    ASSERT_EQ(kGear[i], expected) << i;
    ASSERT_EQ(kGearShifted[i], expected << 1) << i;
  }
}

}  // namespace
}  // namespace vesk::storage
