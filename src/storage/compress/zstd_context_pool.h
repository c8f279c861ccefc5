// Process-wide pools of idle zstd contexts: one for compression at the process level, one for the
// fast pass that looks at a leaf first, and one for decompression. A lease owns its context until it
// is dropped; its pool then keeps it for reuse while it has room and frees it otherwise. Contexts
// allocate through the library allocator. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace vesk::storage {

template <class Context>
class ZstdContextLease {
 public:
  // Hands an idle context back to the pool it came from.
  using GiveBack = void (*)(Context*);

  ZstdContextLease() = default;
  ZstdContextLease(Context* context, GiveBack give_back) : context_(context), give_back_(give_back) {}
  ZstdContextLease(ZstdContextLease&& other) noexcept : context_(other.context_), give_back_(other.give_back_) {
    other.context_ = nullptr;
  }
  ZstdContextLease& operator=(ZstdContextLease&&) = delete;
  ~ZstdContextLease();

  Context* get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }

 private:
  Context* context_ = nullptr;
  GiveBack give_back_ = nullptr;
};

using CompressionContext = ZstdContextLease<ZSTD_CCtx_s>;
using DecompressionContext = ZstdContextLease<ZSTD_DCtx_s>;

// An empty lease when a context cannot be created. The fast pass has contexts of its own, so that a
// context never switches between levels: zstd would clear its tables at every switch and resize
// its memory after a run of the smaller level.
CompressionContext take_compression_context();
CompressionContext take_fast_pass_context();
DecompressionContext take_decompression_context();

// How many idle contexts of each kind are kept (at least one).
size_t zstd_pool_capacity();
size_t idle_compression_contexts();
size_t idle_decompression_contexts();

}  // namespace vesk::storage
