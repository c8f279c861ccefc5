#include "storage/compress/lz4_library.h"

#include <lz4.h>

#include "base/shared_library.h"
#include "library_sonames.h"

namespace vesk::storage {
namespace {

// The functions the codecs call.
#define VESK_LZ4_FUNCTIONS(X) \
  X(LZ4_compress_default)     \
  X(LZ4_decompress_safe)

VESK_LIBRARY_OPENED_WHEN_NEEDED(Lz4Functions, VESK_LZ4_FUNCTIONS, loaded_lz4_functions, call_lz4_library, "liblz4",
                                sonames::kLiblz4)

}  // namespace

std::expected<void, std::string> load_lz4_library() { return base::load_outcome(loaded_lz4_functions()); }

}  // namespace vesk::storage

// The forwarding functions, one per function of the list above; the first call opens the library.
using vesk::storage::call_lz4_library;
using vesk::storage::Lz4Functions;

int LZ4_compress_default(const char* src, char* dst, int src_size, int dst_capacity) {
  return call_lz4_library<&Lz4Functions::LZ4_compress_default>(src, dst, src_size, dst_capacity);
}

int LZ4_decompress_safe(const char* src, char* dst, int compressed_size, int dst_capacity) {
  return call_lz4_library<&Lz4Functions::LZ4_decompress_safe>(src, dst, compressed_size, dst_capacity);
}
