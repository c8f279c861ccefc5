/* Layout of the shared store records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

CHECK_SIZE(VeskSharedStoreCreateArgs, 40);
CHECK_ALIGN(VeskSharedStoreCreateArgs, 8);
CHECK_OFFSET(VeskSharedStoreCreateArgs, remote_url, 0);
CHECK_OFFSET(VeskSharedStoreCreateArgs, path, 16);
CHECK_OFFSET(VeskSharedStoreCreateArgs, make_default, 32);

CHECK_SIZE(VeskSharedStoreSetUseAutomaticallyArgs, 8);
CHECK_ALIGN(VeskSharedStoreSetUseAutomaticallyArgs, 1);
CHECK_OFFSET(VeskSharedStoreSetUseAutomaticallyArgs, enabled, 0);
