// Reserved, never touched address space one byte longer than a metadata entry's 32-bit length field
// can count, for tests of the refusal of such keys and values: a setter must refuse it before it
// reads a byte of it, so no memory is ever committed.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "revision/metadata/metadata_blob.h"

namespace vesk::revision::testing {

class UntouchedOversizedBytes {
 public:
  static constexpr size_t kSize = kMetadataFieldLimit + 1;

  UntouchedOversizedBytes()
      : data_(::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
  ~UntouchedOversizedBytes() {
    if (data_ != MAP_FAILED) ::munmap(data_, kSize);
  }
  UntouchedOversizedBytes(const UntouchedOversizedBytes&) = delete;
  UntouchedOversizedBytes& operator=(const UntouchedOversizedBytes&) = delete;

  bool mapped() const { return data_ != MAP_FAILED; }
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), kSize}; }
  std::string_view text() const { return {static_cast<const char*>(data_), kSize}; }

 private:
  void* data_;
};

}  // namespace vesk::revision::testing
