/* Layout of the link records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

CHECK_SIZE(VeskLinkAddArgs, 72);
CHECK_ALIGN(VeskLinkAddArgs, 8);
CHECK_OFFSET(VeskLinkAddArgs, link, 0);
CHECK_OFFSET(VeskLinkAddArgs, link_path, 16);
CHECK_OFFSET(VeskLinkAddArgs, source_path, 32);
CHECK_OFFSET(VeskLinkAddArgs, pin, 48);
CHECK_OFFSET(VeskLinkAddArgs, disable_branching, 64);

CHECK_SIZE(VeskLinkRemoveArgs, 16);
CHECK_ALIGN(VeskLinkRemoveArgs, 8);
CHECK_OFFSET(VeskLinkRemoveArgs, link_path, 0);

CHECK_SIZE(VeskLinkUpdateArgs, 32);
CHECK_ALIGN(VeskLinkUpdateArgs, 8);
CHECK_OFFSET(VeskLinkUpdateArgs, link_path, 0);
CHECK_OFFSET(VeskLinkUpdateArgs, pin, 16);
