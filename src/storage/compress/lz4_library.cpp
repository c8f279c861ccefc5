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

struct Lz4Functions {
  VESK_LZ4_FUNCTIONS(VESK_LIBRARY_SLOT)
};

VESK_LIBRARY_RESOLVER(resolve_lz4, Lz4Functions, VESK_LZ4_FUNCTIONS)

const std::expected<Lz4Functions, std::string>& loaded_lz4_functions() {
  static const auto loaded = base::open_library_functions<Lz4Functions>("liblz4", sonames::kLiblz4, resolve_lz4);
  return loaded;
}

template <auto slot, class... Args>
auto call_lz4_library(Args... args) {
  return base::call_loaded<&loaded_lz4_functions, slot>(args...);
}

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
