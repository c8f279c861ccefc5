/* Process-wide exports: version, per-user directory, event type and the process-wide settings. */
#ifndef VESK_PROCESS_H
#define VESK_PROCESS_H

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The library's version, "0.8.5+312". The same static NUL-terminated text on every call; never free it. */
VESK_EXPORT const char* vesk_version(void);

/** The library's per-user configuration directory as a NUL-terminated UTF-8 path, computed at the
 *  first call and the same pointer for the life of the process; never free it. Empty when the platform
 *  gives no home directory or the path contains a NUL byte. The directory is not created. */
VESK_EXPORT const char* vesk_user_directory(void);

/** The type of an event (the u32 at its offset 0); 0 for a null event. */
VESK_EXPORT uint32_t vesk_event_type(const VeskEvent* event);

/** Makes the host's four callbacks the library's allocator for the life of the process. Takes effect
 *  only when called before the library allocated anything: returns 0 then, 1 otherwise (also on every
 *  later call, which keeps the first callbacks). Callbacks stored by a call that returned 1 still serve
 *  heap-boxed items when nothing used those yet. `alloc`, `alloc_zeroed` and `realloc` get the
 *  alignment (any power of two) first and return null on failure (`realloc` then leaves the old block
 *  valid); `free` is not told the size. The callbacks must be thread-safe. Allocates nothing. */
VESK_EXPORT int32_t vesk_set_allocator(void* (*alloc)(size_t alignment, size_t size),
                                       void* (*alloc_zeroed)(size_t alignment, size_t size),
                                       void* (*realloc)(void* ptr, size_t alignment, size_t new_size),
                                       void (*free)(void* ptr));

/** Caps the sum of the runtime's worker, blocking and compute threads for pools built afterwards
 *  (0: no cap; `VESK_MAX_THREADS` takes precedence). Returns 0 on the first call, whenever it comes,
 *  and 1 on every later call, which changes nothing. */
VESK_EXPORT int32_t vesk_set_thread_limit(uint64_t limit);

#ifdef __cplusplus
}
#endif

#endif /* VESK_PROCESS_H */
