// Process-wide pools of idle zstd contexts, one for compression and one for decompression. A lease
// owns its context until it is dropped; the pool then keeps it for reuse while it has room and frees
// it otherwise. Contexts allocate through the library allocator. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace vesk::storage {

template <class Context>
class ZstdContextLease {
 public:
  ZstdContextLease() = default;
  explicit ZstdContextLease(Context* context) : context_(context) {}
  ZstdContextLease(ZstdContextLease&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }
  ZstdContextLease& operator=(ZstdContextLease&&) = delete;
  ~ZstdContextLease();

  Context* get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }

 private:
  Context* context_ = nullptr;
};

using CompressionContext = ZstdContextLease<ZSTD_CCtx_s>;
using DecompressionContext = ZstdContextLease<ZSTD_DCtx_s>;

// An empty lease when a context cannot be created.
CompressionContext take_compression_context();
DecompressionContext take_decompression_context();

// How many idle contexts of each kind are kept (at least one).
size_t zstd_pool_capacity();
size_t idle_compression_contexts();
size_t idle_decompression_contexts();

}  // namespace vesk::storage
