#include "base/allocator/allocator.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <mimalloc.h>

#include "base/allocator/allocation_tracker.h"

namespace vesk::base {
namespace {

constexpr size_t kPlatformAlignment = 16;

// An alignment the plain malloc family honours for a block of `size` bytes.
bool is_small_alignment(size_t align, size_t size) {
  return align <= kPlatformAlignment && align <= size;
}

// The stateless tables are referenced with this non-null marker as their state.
char stateless_marker;

void* system_aligned(size_t align, size_t size) {
  void* ptr = nullptr;
  if (posix_memalign(&ptr, align < sizeof(void*) ? sizeof(void*) : align, size) != 0) return nullptr;
  return ptr;
}

void* system_alloc(void*, size_t align, size_t size) {
  return is_small_alignment(align, size) ? std::malloc(size) : system_aligned(align, size);
}

void* system_alloc_zeroed(void*, size_t align, size_t size) {
  if (is_small_alignment(align, size)) return std::calloc(size, 1);
  void* ptr = system_aligned(align, size);
  if (ptr != nullptr) std::memset(ptr, 0, size);
  return ptr;
}

void system_dealloc(void*, void* ptr, size_t, size_t) { std::free(ptr); }

void* system_realloc(void* state, void* ptr, size_t align, size_t old_size, size_t new_size) {
  if (align <= kPlatformAlignment && align <= new_size) return std::realloc(ptr, new_size);
  void* fresh = system_alloc(state, align, new_size);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, ptr, old_size < new_size ? old_size : new_size);
  std::free(ptr);
  return fresh;
}

constexpr AllocatorVtable kSystemTable{system_alloc, system_dealloc, system_alloc_zeroed, system_realloc};

// Small blocks of the general-purpose allocator are aligned only to their size, so its plain
// allocation serves an alignment only when the block is at least that large.
void* general_alloc(void*, size_t align, size_t size) {
  return is_small_alignment(align, size) ? mi_malloc(size) : mi_malloc_aligned(size, align);
}

void* general_alloc_zeroed(void*, size_t align, size_t size) {
  return is_small_alignment(align, size) ? mi_zalloc(size) : mi_zalloc_aligned(size, align);
}

void general_dealloc(void*, void* ptr, size_t, size_t) { mi_free(ptr); }

void* general_realloc(void*, void* ptr, size_t align, size_t, size_t new_size) {
  return mi_realloc_aligned(ptr, new_size, align);
}

constexpr AllocatorVtable kGeneralTable{general_alloc, general_dealloc, general_alloc_zeroed,
                                        general_realloc};

void* host_alloc(void* state, size_t align, size_t size) {
  return static_cast<HostAllocatorCallbacks*>(state)->alloc(align, size);
}

void* host_alloc_zeroed(void* state, size_t align, size_t size) {
  return static_cast<HostAllocatorCallbacks*>(state)->alloc_zeroed(align, size);
}

void host_dealloc(void* state, void* ptr, size_t, size_t) {
  static_cast<HostAllocatorCallbacks*>(state)->free(ptr);
}

void* host_realloc(void* state, void* ptr, size_t align, size_t, size_t new_size) {
  return static_cast<HostAllocatorCallbacks*>(state)->realloc(ptr, align, new_size);
}

constexpr AllocatorVtable kHostTable{host_alloc, host_dealloc, host_alloc_zeroed, host_realloc};

// The heap-item allocator's default: the general-purpose allocator behind one lock. Its private heaps
// cannot serve here: they may only allocate on the thread that created them and die with it, while
// heap items are taken and given back on any thread.
struct LockedHeap {
  std::mutex lock;
};

void* locked_heap_alloc(void* state, size_t align, size_t size) {
  void* ptr;
  {
    std::lock_guard guard(static_cast<LockedHeap*>(state)->lock);
    ptr = mi_malloc_aligned(size, align);
  }
  if (ptr != nullptr && tracking_enabled()) track_allocation(ptr, size);
  return ptr;
}

void* locked_heap_alloc_zeroed(void* state, size_t align, size_t size) {
  void* ptr;
  {
    std::lock_guard guard(static_cast<LockedHeap*>(state)->lock);
    ptr = mi_zalloc_aligned(size, align);
  }
  if (ptr != nullptr && tracking_enabled()) track_allocation(ptr, size);
  return ptr;
}

void locked_heap_dealloc(void* state, void* ptr, size_t, size_t) {
  if (ptr != nullptr && tracking_enabled()) track_deallocation(ptr);
  std::lock_guard guard(static_cast<LockedHeap*>(state)->lock);
  mi_free(ptr);
}

void* locked_heap_realloc(void* state, void* ptr, size_t align, size_t, size_t new_size) {
  void* fresh;
  {
    std::lock_guard guard(static_cast<LockedHeap*>(state)->lock);
    fresh = mi_realloc_aligned(ptr, new_size, align);
  }
  if (tracking_enabled()) track_reallocation(ptr, fresh, new_size);
  return fresh;
}

constexpr AllocatorVtable kLockedHeapTable{locked_heap_alloc, locked_heap_dealloc,
                                           locked_heap_alloc_zeroed, locked_heap_realloc};

// Process-wide slots, constant-initialised so that allocation works during static initialisation.
constinit std::once_flag global_once;
constinit AllocatorObject global_object;
constinit AllocatorKind global_kind = AllocatorKind::General;
constinit std::atomic<bool> tracking_flag{false};

constinit std::once_flag host_once;
constinit std::atomic<bool> host_stored{false};
constinit HostAllocatorCallbacks host_callbacks{};

constinit std::once_flag heap_item_once;
constinit AllocatorObject heap_item_object;
constinit AllocatorKind heap_item_kind = AllocatorKind::LockedHeap;

bool env_contains(const char* value, const char* word) {
  return value != nullptr && std::strstr(value, word) != nullptr;
}

void select_allocator_from_env() {
  const char* value = std::getenv("VESK_ALLOCATOR");
  if (env_contains(value, "tracking")) tracking_flag.store(true, std::memory_order_relaxed);
  if (env_contains(value, "system")) {
    global_object = {&stateless_marker, &kSystemTable};
    global_kind = AllocatorKind::System;
  } else {
    global_object = {&stateless_marker, &kGeneralTable};
    global_kind = AllocatorKind::General;
  }
}

const AllocatorObject& global_allocator() {
  std::call_once(global_once, select_allocator_from_env);
  return global_object;
}

void heap_item_allocator_init() {
  if (host_stored.load(std::memory_order_acquire)) {
    heap_item_object = {&host_callbacks, &kHostTable};
    heap_item_kind = AllocatorKind::Host;
  } else if (env_contains(std::getenv("VESK_ALLOCATOR"), "system")) {
    heap_item_object = {&stateless_marker, &kSystemTable};
    heap_item_kind = AllocatorKind::System;
  } else {
    static LockedHeap heap;
    heap_item_object = {&heap, &kLockedHeapTable};
    heap_item_kind = AllocatorKind::LockedHeap;
  }
}

void* checked(void* ptr, size_t size) {
  if (ptr == nullptr) allocation_failed(size);
  return ptr;
}

}  // namespace

void allocation_failed(size_t size) {
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::abort();
}

void* tracked_alloc(size_t size, size_t align) {
  void* ptr = checked(global_allocator().alloc(align, size == 0 ? 1 : size), size);
  if (tracking_enabled()) track_allocation(ptr, size);
  return ptr;
}

void* tracked_alloc_zeroed(size_t size, size_t align) {
  void* ptr = checked(global_allocator().alloc_zeroed(align, size == 0 ? 1 : size), size);
  if (tracking_enabled()) track_allocation(ptr, size);
  return ptr;
}

void* tracked_realloc(void* ptr, size_t old_size, size_t align, size_t new_size) {
  const auto& allocator = global_allocator();
  void* fresh = allocator.realloc(ptr, align, old_size, new_size == 0 ? 1 : new_size);
  if (tracking_enabled()) track_reallocation(ptr, fresh, new_size);
  return checked(fresh, new_size);
}

void tracked_dealloc(void* ptr, size_t size, size_t align) {
  if (ptr == nullptr) return;
  if (tracking_enabled()) track_deallocation(ptr);
  global_allocator().dealloc(ptr, align, size);
}

bool install_host_allocator(const HostAllocatorCallbacks& callbacks) {
  bool stored = false;
  std::call_once(host_once, [&] {
    host_callbacks = callbacks;
    host_stored.store(true, std::memory_order_release);
    stored = true;
  });
  if (!stored) return false;
  bool installed = false;
  std::call_once(global_once, [&] {
    global_object = {&host_callbacks, &kHostTable};
    global_kind = AllocatorKind::Host;
    installed = true;
  });
  return installed;
}

AllocatorKind global_allocator_kind() {
  global_allocator();
  return global_kind;
}

bool tracking_enabled() { return tracking_flag.load(std::memory_order_relaxed); }

const AllocatorObject& heap_item_allocator() {
  std::call_once(heap_item_once, heap_item_allocator_init);
  return heap_item_object;
}

AllocatorKind heap_item_allocator_kind() {
  heap_item_allocator();
  return heap_item_kind;
}

void collect_general_allocator() { mi_collect(true); }

void trim_system_heaps() { malloc_trim(0); }

namespace {

// A piece of the heap a thread reserves (a busy worker of a status of 100,000 files grows its heap to
// about 3 MB): below the C library's starting mapping threshold (128 KiB), which the C library only
// ever raises on its own, so that the pieces come from the thread's heap unless the host lowered the
// threshold, and then they are mapped and let go as the host's settings say. Either way no setting
// moves.
constexpr size_t kReservePieceBytes = size_t{120} << 10;

}  // namespace

void reserve_thread_heap(size_t pieces) {
  // The pieces come one after another from the top of the thread's heap; the last one is kept until the
  // thread ends, so that the freed run lies below it, apart from the top, and the C library gives none
  // of it back: giving it back would drop the few pages its headers touched and stop every other thread
  // of the process to flush its address translations. Only those pages are backed; the run serves the
  // thread's later allocations.
  std::array<void*, kWorkerHeapPieces> taken{};
  const size_t count = std::clamp<size_t>(pieces, 1, taken.size());
  for (size_t i = 0; i < count; ++i) {
    taken[i] = std::malloc(kReservePieceBytes);
    // Kept from being folded away with its free: the point is the heap the pieces open.
    asm volatile("" : : "g"(taken[i]) : "memory");
  }
  thread_local std::unique_ptr<void, decltype(&std::free)> kept_piece(nullptr, &std::free);
  kept_piece.reset(taken[count - 1]);
  for (size_t i = 0; i + 1 < count; ++i) std::free(taken[i]);
}

}  // namespace vesk::base
