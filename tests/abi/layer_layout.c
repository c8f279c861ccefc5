/* Layout of the layer records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

CHECK_SIZE(VeskLayerAddArgs, 64);
CHECK_ALIGN(VeskLayerAddArgs, 8);
CHECK_OFFSET(VeskLayerAddArgs, target_path, 0);
CHECK_OFFSET(VeskLayerAddArgs, source_repository, 16);
CHECK_OFFSET(VeskLayerAddArgs, source_path, 32);
CHECK_OFFSET(VeskLayerAddArgs, metadata, 48);

CHECK_SIZE(VeskLayerRemoveArgs, 40);
CHECK_ALIGN(VeskLayerRemoveArgs, 8);
CHECK_OFFSET(VeskLayerRemoveArgs, target_path, 0);
CHECK_OFFSET(VeskLayerRemoveArgs, source_repository, 16);
CHECK_OFFSET(VeskLayerRemoveArgs, purge, 32);
