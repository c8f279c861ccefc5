// The library's global allocator entry points and allocator tables. All of the library's own data
// goes through the four tracked_* functions, which forward to one allocator chosen once per process
// (VESK_ALLOCATOR or the host's callbacks). Everything here is thread-safe; a failed allocation stops
// the process with "memory allocation of {} bytes failed".
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::base {

void* tracked_alloc(size_t size, size_t align);
void* tracked_alloc_zeroed(size_t size, size_t align);
void* tracked_realloc(void* ptr, size_t old_size, size_t align, size_t new_size);
void tracked_dealloc(void* ptr, size_t size, size_t align);

// One allocator: a state pointer and its operations (alignment first, then sizes; null on failure).
struct AllocatorVtable {
  void* (*alloc)(void* state, size_t align, size_t size);
  void (*dealloc)(void* state, void* ptr, size_t align, size_t size);
  void* (*alloc_zeroed)(void* state, size_t align, size_t size);
  void* (*realloc)(void* state, void* ptr, size_t align, size_t old_size, size_t new_size);
};

struct AllocatorObject {
  void* state = nullptr;
  const AllocatorVtable* vtable = nullptr;

  void* alloc(size_t align, size_t size) const { return vtable->alloc(state, align, size); }
  void dealloc(void* ptr, size_t align, size_t size) const { vtable->dealloc(state, ptr, align, size); }
  void* alloc_zeroed(size_t align, size_t size) const { return vtable->alloc_zeroed(state, align, size); }
  void* realloc(void* ptr, size_t align, size_t old_size, size_t new_size) const {
    return vtable->realloc(state, ptr, align, old_size, new_size);
  }
};

enum class AllocatorKind : uint8_t { System, General, Host, LockedHeap };

// The four host callbacks of vesk_set_allocator, in its argument order.
struct HostAllocatorCallbacks {
  void* (*alloc)(size_t alignment, size_t size);
  void* (*alloc_zeroed)(size_t alignment, size_t size);
  void* (*realloc)(void* ptr, size_t alignment, size_t new_size);
  void (*free)(void* ptr);
};

// Stores the callbacks (first call only) and makes them the global allocator when none was chosen
// yet; true when this call made them the global allocator. Allocates nothing.
bool install_host_allocator(const HostAllocatorCallbacks& callbacks);

// The global allocator's kind, choosing it now if nothing has yet.
AllocatorKind global_allocator_kind();
// Whether allocation tracking is on (decided with the global allocator).
bool tracking_enabled();

// The allocator of heap-boxed items, chosen at the first call: the host callbacks when stored, else
// the C library's allocator for VESK_ALLOCATOR containing "system", else the locked heap.
const AllocatorObject& heap_item_allocator();
AllocatorKind heap_item_allocator_kind();

// Gives the general-purpose allocator's free caches back to the system (used at shutdown).
void collect_general_allocator();

// Gives the free pages of the C library allocator's heaps back to the system. Its heaps are one per
// thread and keep what was freed in them: the containers and task frames of an operation on a great
// many files, spread over every thread of the pools, leave each heap at its own highest use. May take
// a few milliseconds with the heaps' locks held, so it is for a blocking thread, now and then.
void trim_system_heaps();

// Opens the calling thread's C library heap for its first `pieces` times 120 KiB, as each thread of
// the pools starts (a worker or compute thread once it has run the work it was started for): four
// megabytes for a worker or compute thread, one for a blocking thread. Each thread gets a heap of
// its own, which the C library grows a page at a time as the thread first needs it: an mprotect per
// page, each taking the process's memory map for writing, so that the page faults of every other
// thread wait behind it. The reserve is pieces below the C library's mapping threshold, taken and
// freed but for the last, which is kept until the thread ends: one mprotect per piece where a busy
// thread made hundreds, no page backed but those its headers touch, and the freed run serves the
// thread's later allocations. A blocking thread, mostly short of work between system calls, grows
// its heap less: a status of the 10,000-file tree made 15 to 40 single-page mprotects on each, and
// the smaller reserve took 1 to 4 % off its processor time where the workers' size gave no more.
// The C library's settings (its mapping and trim thresholds) stay as the host had them.
inline constexpr size_t kWorkerHeapPieces = 32;
inline constexpr size_t kBlockingHeapPieces = 8;
void reserve_thread_heap(size_t pieces = kWorkerHeapPieces);

[[noreturn]] void allocation_failed(size_t size);

}  // namespace vesk::base
