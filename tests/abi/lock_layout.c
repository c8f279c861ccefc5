/* Layout of the lock records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

/* Fixes the layout of the lock argument records at compile time, so a field that moves, grows or
   changes alignment breaks the build. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

CHECK_SIZE(VeskLockFileAcquireArgs, 32);
CHECK_ALIGN(VeskLockFileAcquireArgs, 8);
CHECK_OFFSET(VeskLockFileAcquireArgs, paths, 0);
CHECK_OFFSET(VeskLockFileAcquireArgs, branch, 16);

/* branch leads and path comes last here, whereas the other lock records start with paths. */
CHECK_SIZE(VeskLockFileQueryArgs, 48);
CHECK_ALIGN(VeskLockFileQueryArgs, 8);
CHECK_OFFSET(VeskLockFileQueryArgs, branch, 0);
CHECK_OFFSET(VeskLockFileQueryArgs, owner, 16);
CHECK_OFFSET(VeskLockFileQueryArgs, path, 32);

/* Keeps the paths and branch offsets of VeskLockFileAcquireArgs and appends owner and owner_id, so
   4 * 16 = 64. */
CHECK_SIZE(VeskLockFileReleaseArgs, 64);
CHECK_ALIGN(VeskLockFileReleaseArgs, 8);
CHECK_OFFSET(VeskLockFileReleaseArgs, paths, 0);
CHECK_OFFSET(VeskLockFileReleaseArgs, branch, 16);
CHECK_OFFSET(VeskLockFileReleaseArgs, owner, 32);
CHECK_OFFSET(VeskLockFileReleaseArgs, owner_id, 48);

CHECK_SIZE(VeskLockFileStatusArgs, 32);
CHECK_ALIGN(VeskLockFileStatusArgs, 8);
CHECK_OFFSET(VeskLockFileStatusArgs, paths, 0);
CHECK_OFFSET(VeskLockFileStatusArgs, branch, 16);
