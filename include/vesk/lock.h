/* File locks: locks held on the server for paths of a branch.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_LOCK_H
#define VESK_LOCK_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Arguments of `vesk_lock_file_acquire` and `vesk_lock_file_acquire_async`. */
typedef struct VeskLockFileAcquireArgs {
  VeskStringViewArray paths; /**< the paths to lock */
  VeskStringView branch;     /**< the branch the locks belong to */
} VeskLockFileAcquireArgs;

/** Arguments of `vesk_lock_file_query` and `vesk_lock_file_query_async`. */
typedef struct VeskLockFileQueryArgs {
  VeskStringView branch; /**< the branch the locks belong to */
  VeskStringView owner;  /**< owner to select */
  VeskStringView path;   /**< path to select */
} VeskLockFileQueryArgs;

/** Arguments of `vesk_lock_file_release` and `vesk_lock_file_release_async`. */
typedef struct VeskLockFileReleaseArgs {
  VeskStringViewArray paths; /**< the paths to unlock */
  VeskStringView branch;     /**< the branch the locks belong to */
  VeskStringView owner;      /**< owner of the locks */
  VeskStringView owner_id;   /**< id of that owner */
} VeskLockFileReleaseArgs;

/** Arguments of `vesk_lock_file_status` and `vesk_lock_file_status_async`. */
typedef struct VeskLockFileStatusArgs {
  VeskStringViewArray paths; /**< the paths to report on */
  VeskStringView branch;     /**< the branch the locks belong to */
} VeskLockFileStatusArgs;

/* The exports of this family: each blocking form returns the call's result code; each _async
 * form returns at once (see VeskCommonArgs for the calling convention). */

/** Locks paths of a branch on the server. */
VESK_EXPORT int32_t vesk_lock_file_acquire(const VeskCommonArgs* common,
                                           const VeskLockFileAcquireArgs* args, void* context,
                                           VeskCallback callback);
/** The asynchronous form of vesk_lock_file_acquire. */
VESK_EXPORT void vesk_lock_file_acquire_async(const VeskCommonArgs* common,
                                              const VeskLockFileAcquireArgs* args, void* context,
                                              VeskCallback callback);

/** Queries the locks of a branch. */
VESK_EXPORT int32_t vesk_lock_file_query(const VeskCommonArgs* common,
                                         const VeskLockFileQueryArgs* args, void* context,
                                         VeskCallback callback);
/** The asynchronous form of vesk_lock_file_query. */
VESK_EXPORT void vesk_lock_file_query_async(const VeskCommonArgs* common,
                                            const VeskLockFileQueryArgs* args, void* context,
                                            VeskCallback callback);

/** Releases locks of paths of a branch. */
VESK_EXPORT int32_t vesk_lock_file_release(const VeskCommonArgs* common,
                                           const VeskLockFileReleaseArgs* args, void* context,
                                           VeskCallback callback);
/** The asynchronous form of vesk_lock_file_release. */
VESK_EXPORT void vesk_lock_file_release_async(const VeskCommonArgs* common,
                                              const VeskLockFileReleaseArgs* args, void* context,
                                              VeskCallback callback);

/** Reports the lock status of paths of a branch. */
VESK_EXPORT int32_t vesk_lock_file_status(const VeskCommonArgs* common,
                                          const VeskLockFileStatusArgs* args, void* context,
                                          VeskCallback callback);
/** The asynchronous form of vesk_lock_file_status. */
VESK_EXPORT void vesk_lock_file_status_async(const VeskCommonArgs* common,
                                             const VeskLockFileStatusArgs* args, void* context,
                                             VeskCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* VESK_LOCK_H */
