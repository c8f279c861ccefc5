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

#ifdef __cplusplus
}
#endif

#endif /* VESK_LOCK_H */
