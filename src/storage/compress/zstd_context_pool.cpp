/*
 * Keeps used zstd contexts on per-purpose stacks so that later work can reuse them instead of
 * building new ones. A take pops an idle context or creates one, and wraps it in a lease whose
 * destructor pushes it back or destroys it when the stack is full. Contexts get their memory
 * through the two callbacks here, which record each block's size because the tracked allocator
 * wants it again on release. The macro has to stand before zstd.h, which declares the
 * custom-memory functions only when it is set.
 */
#define ZSTD_STATIC_LINKING_ONLY
#include "storage/compress/zstd_context_pool.h"

#include <zstd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/allocator/allocator.h"
#include "base/runtime/compute_pool.h"

namespace vesk::storage {
namespace {

constexpr size_t kHeaderBytes = 8;
// Bounds the total with the header included, so the addition in zstd_alloc cannot wrap: the
// largest request served is 0x7FFFFFFFFFFFFFF0 bytes.
constexpr size_t kLargestRequest = 0x7FFFFFFFFFFFFFF8ULL;

// zstd's allocation callbacks: the block size is kept in the eight bytes before the address handed out.
void* zstd_alloc(void*, size_t size) {
  if (size > kLargestRequest - kHeaderBytes) return nullptr;
  size_t total = size + kHeaderBytes;
  auto* block = static_cast<uint8_t*>(base::tracked_alloc(total, kHeaderBytes));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(block) = total;
  return block + kHeaderBytes;
}

// Steps back over the header to the block's real start. The size read there already includes the
// header, as tracked_alloc was given it: a request of 100 bytes is released as 108.
void zstd_free(void*, void* address) {
  if (address == nullptr) return;
  auto* block = static_cast<uint8_t*>(address) - kHeaderBytes;
  base::tracked_dealloc(block, *reinterpret_cast<size_t*>(block), kHeaderBytes);
}

constexpr ZSTD_customMem kCustomMem{zstd_alloc, zstd_free, nullptr};

template <class Context>
struct ContextTraits;

template <>
struct ContextTraits<ZSTD_CCtx> {
  static ZSTD_CCtx* create() { return ZSTD_createCCtx_advanced(kCustomMem); }
  static void destroy(ZSTD_CCtx* context) { ZSTD_freeCCtx(context); }
};

template <>
struct ContextTraits<ZSTD_DCtx> {
  static ZSTD_DCtx* create() { return ZSTD_createDCtx_advanced(kCustomMem); }
  static void destroy(ZSTD_DCtx* context) { ZSTD_freeDCtx(context); }
};

// A bounded stack of idle contexts; the lock is held only to push or pop one pointer.
template <class Context>
class IdlePool {
 public:
  IdlePool() { idle_.reserve(zstd_pool_capacity()); }

  Context* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        // The context comes back as its last holder left it; nothing here resets its parameters.
        Context* context = idle_.back();
        idle_.pop_back();
        return context;
      }
    }
    // Runs outside the lock, so a slow creation holds up no other thread. A null result makes an
    // empty lease, which hands nothing back.
    return ContextTraits<Context>::create();
  }

  void give_back(Context* context) {
    {
      std::lock_guard lock(mutex_);
      // The constructor's reserve sets this bound, and pushes stop at it, so push_back never has
      // to reallocate.
      if (idle_.size() < idle_.capacity()) {
        idle_.push_back(context);
        return;
      }
    }
    ContextTraits<Context>::destroy(context);
  }

  size_t idle() {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Context*> idle_;
};

// What a pool of compression contexts serves.
enum class Use { Level, FastPass };

// Pools live until the process ends; their contexts are never freed before that.
template <class Context, Use kUse = Use::Level>
IdlePool<Context>& pool() {
  static auto* instance = new IdlePool<Context>();
  return *instance;
}

template <class Context, Use kUse = Use::Level>
void give_back(Context* context) {
  pool<Context, kUse>().give_back(context);
}

template <class Context, Use kUse = Use::Level>
ZstdContextLease<Context> take() {
  // The function pointer carries the pool's identity: a fast-pass context returns to the fast-pass
  // pool although both compression leases have the same type.
  return ZstdContextLease<Context>(pool<Context, kUse>().take(), &give_back<Context, kUse>);
}

}  // namespace

template <class Context>
ZstdContextLease<Context>::~ZstdContextLease() {
  if (context_ != nullptr) give_back_(context_);
}

// The lease's destructor is defined only in this source file, so both kinds must be instantiated
// here for other files to link.
template class ZstdContextLease<ZSTD_CCtx>;
template class ZstdContextLease<ZSTD_DCtx>;

CompressionContext take_compression_context() { return take<ZSTD_CCtx>(); }
CompressionContext take_fast_pass_context() { return take<ZSTD_CCtx, Use::FastPass>(); }
DecompressionContext take_decompression_context() { return take<ZSTD_DCtx>(); }

size_t zstd_pool_capacity() {
  static const size_t capacity = std::max<uint64_t>(base::compute_thread_count(), 1);
  return capacity;
}

size_t idle_compression_contexts() { return pool<ZSTD_CCtx>().idle(); }
size_t idle_decompression_contexts() { return pool<ZSTD_DCtx>().idle(); }

}  // namespace vesk::storage
