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
 *  for the duration of the callback that receives them, and their `data` is never null, also when
 *  `len` is 0. C has no templates: each element type has its own record with this layout
 *  (VeskStringViewArray, VeskU32Array, VeskCStringArray, ...), whose `data` has the element's type. */
typedef struct VeskArray {
  const void* data; /**< first element */
  size_t len;       /**< number of elements */
} VeskArray;

/** A list of string views; the layout of VeskArray. Typed lists keep that 16-byte layout: `data`
 *  at offset 0, `len` at offset 8. A null `data` is an empty list whatever `len` says. */
typedef struct VeskStringViewArray {
  const VeskStringView* data; /**< first element; null: an empty list */
  size_t len;                 /**< number of elements */
} VeskStringViewArray;

/** A list of u32 values (counts); the layout of VeskArray. */
typedef struct VeskU32Array {
  const uint32_t* data; /**< first element; null: an empty list */
  size_t len;           /**< number of elements */
} VeskU32Array;

/** A 16-byte identifier (repository, branch, partition, write context); printed as 32 lowercase
 *  hexadecimal digits. */
typedef struct VeskId {
  uint8_t bytes[16]; /**< the identifier's bytes */
} VeskId;

/** A 32-byte content address (a BLAKE3 hash), also the form of key-value store keys and values;
 *  printed as 64 lowercase hexadecimal digits. */
typedef struct VeskAddress {
  uint8_t bytes[32]; /**< the address's bytes */
} VeskAddress;

/** A content address with the 16-byte id it was written under (48 bytes); printed as the address's
 *  64 digits, "-" and the id's 32 digits. */
typedef struct VeskAddressWithId {
  VeskAddress address; /**< the content address */
  VeskId id;           /**< the id; all zero when none */
} VeskAddressWithId;

/** A string the library hands to the callback: `len` bytes at `ptr` followed by a NUL, owned by the
 *  library and valid only during the callback. An absent string is a null `ptr` with `len` 0. */
typedef struct VeskCString {
  const char* ptr; /**< first byte; null for an absent string */
  uint64_t len;    /**< number of bytes, without the terminating NUL */
} VeskCString;

/** A list of library strings. Lists the library hands out never have a null `data`, even when empty;
 *  entries of lists whose entries are optional may be absent strings. */
typedef struct VeskCStringArray {
  const VeskCString* data; /**< first element; never null in a list from the library */
  size_t len;              /**< number of elements */
} VeskCStringArray;

/** A list of 16-byte identifiers handed out by the library; `data` is never null. */
typedef struct VeskIdArray {
  const VeskId* data; /**< first element; never null */
  size_t len;         /**< number of elements */
} VeskIdArray;

/** An event passed to the callback: a 32-bit type at offset 0, the event's data from offset 8. The
 *  types and the records of their data are in vesk/events.h; read the data through a pointer to
 *  that record, e.g. `(const VeskLogEventData*)event->data.bytes`. */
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
  uint8_t reserved3;              /**< non-zero: content fetched from the server is also kept in the local store */
  uint8_t padding3[6];
} VeskCommonArgs;

/* Calling convention of every operation. Each operation is exported twice, as
 *   int32_t vesk_<family>_<operation>(const VeskCommonArgs* common, const Vesk<...>Args* args,
 *                                     void* context, VeskCallback callback);
 *   void vesk_<family>_<operation>_async(the same four arguments);
 * `common` must not be null; `args` is the operation's own record (NULL is accepted where the record
 * has no fields); `context` is passed back unchanged as the second argument of every callback;
 * `callback` may be null, and the call then delivers no events. Both forms copy both records, and
 * everything they point to except the data of storage put items, before they return: the caller may
 * free or reuse them at once.
 * The blocking form returns the call's result code (0 success, -1 internal error, 1 to 48 the error
 * kind) once the operation has finished and the callback has received every event of the call, the
 * result event (type 2) and the end event (type 5) included. Called from a callback (a library
 * thread), it fails at once.
 * The _async form returns at once and reports everything through the callback, ending with the
 * result event and the end event. */

#ifdef __cplusplus
}
#endif

#endif /* VESK_COMMON_H */
