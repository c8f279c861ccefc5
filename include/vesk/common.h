/* Records shared by every operation of the library: string views, arrays, events, the callback and
 * the common argument record. Pure C; every size and offset is part of the interface. */
#ifndef VESK_COMMON_H
#define VESK_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_EXPORT __attribute__((visibility("default")))

/** A borrowed string: `len` bytes at `ptr`, no terminating NUL needed. `ptr` is not read when `len`
 *  is 0 and may then be null. The library copies every view before an export returns. */
typedef struct VeskStringView {
  const char* ptr; /**< first byte */
  size_t len;      /**< number of bytes */
} VeskStringView;

/** A list in either direction: `len` elements at `data`. A null `data` is an empty list whatever `len`
 *  says. Lists passed in are copied before the export returns; lists the library hands out live only
 *  for the duration of the callback that receives them. */
typedef struct VeskArray {
  const void* data; /**< first element */
  size_t len;       /**< number of elements */
} VeskArray;

/** An event passed to the callback: a 32-bit type at offset 0, the event's data from offset 8. */
typedef struct VeskEvent {
  uint32_t type;      /**< the event type; see vesk_event_type */
  uint32_t reserved;  /**< padding */
  union {
    uint8_t bytes[272];
    uint64_t align;
  } data;             /**< the event's data; its layout depends on `type` */
} VeskEvent;

/** Receives every event of one call, in order, on a library thread, never concurrently for one call.
 *  The event and everything it points to live only for the duration of the call. */
typedef void (*VeskCallback)(const VeskEvent* event, void* context);

/** The first argument of every operation. Flags are u8: 0 off, anything else on. */
typedef struct VeskCommonArgs {
  VeskStringView repository_path; /**< working-tree root the call acts on, absolute or relative to the current directory */
  VeskStringView call_id;         /**< identifier shown in every log line of the call; empty: a random UUID is made */
  VeskStringView identity;        /**< user identity to authenticate as; empty: the configured or stored one */
  uint8_t skip_filters;           /**< do not consult the path filters (ignore rules) */
  uint8_t offline;                /**< work without the server */
  uint8_t local;                  /**< local-only lookups and storage calls */
  uint8_t remote;                 /**< remote-only lookups and storage calls */
  uint8_t dry_run;                /**< leave out effects where the operation can, and report instead */
  uint8_t reserved1;              /**< copied, not read */
  uint8_t padding0[2];
  uint32_t connection_option;     /**< handed to every remote connection the call opens */
  uint32_t search_limit;          /**< bound on revision searches; 0: the operation's default */
  uint8_t search_nearest;         /**< accept the nearest revision when no exact metadata match is found */
  uint8_t unbounded_cache;        /**< storage open leaves capacity and eviction limits unset */
  uint8_t private_stores;         /**< create and clone give the repository stores of its own */
  uint8_t padding1[5];
  uint64_t file_parallel_count_limit; /**< process-wide limit on working-tree files handled at once; 0: 10000 */
  uint64_t reserved2;             /**< copied, not read */
  uint64_t compress_task_limit;   /**< process-wide limit on concurrent compression tasks; 0: no limit */
  uint8_t periodic_task;          /**< opening the repository also starts its periodic background task */
  uint8_t padding2[7];
  uint64_t periodic_interval;     /**< period of that task; 0 means 10 */
  uint8_t repository_task_flag;   /**< flag handed to the repository's background task */
  uint8_t reserved3;              /**< copied, not read */
  uint8_t padding3[6];
} VeskCommonArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_COMMON_H */
