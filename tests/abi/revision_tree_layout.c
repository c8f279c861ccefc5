/* Layout of the revision tree records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

CHECK_SIZE(VeskRevisionTree, 8);
CHECK_ALIGN(VeskRevisionTree, 8);
CHECK_OFFSET(VeskRevisionTree, handle_id, 0);

CHECK_SIZE(VeskRevisionTreeCloseArgs, 16);
CHECK_ALIGN(VeskRevisionTreeCloseArgs, 8);
CHECK_OFFSET(VeskRevisionTreeCloseArgs, id, 0);
CHECK_OFFSET(VeskRevisionTreeCloseArgs, handle, 8);

CHECK_SIZE(VeskRevisionTreeInfoArgs, 16);
CHECK_ALIGN(VeskRevisionTreeInfoArgs, 8);
CHECK_OFFSET(VeskRevisionTreeInfoArgs, id, 0);
CHECK_OFFSET(VeskRevisionTreeInfoArgs, handle, 8);

CHECK_SIZE(VeskRevisionTreeListChildrenArgs, 24);
CHECK_ALIGN(VeskRevisionTreeListChildrenArgs, 8);
CHECK_OFFSET(VeskRevisionTreeListChildrenArgs, id, 0);
CHECK_OFFSET(VeskRevisionTreeListChildrenArgs, handle, 8);
CHECK_OFFSET(VeskRevisionTreeListChildrenArgs, parent_node_id, 16);

CHECK_SIZE(VeskRevisionTreeLoadArgs, 56);
CHECK_ALIGN(VeskRevisionTreeLoadArgs, 8);
CHECK_OFFSET(VeskRevisionTreeLoadArgs, store, 0);
CHECK_OFFSET(VeskRevisionTreeLoadArgs, repository, 8);
CHECK_OFFSET(VeskRevisionTreeLoadArgs, revision_hash, 24);

CHECK_SIZE(VeskRevisionTreeNodeInfoArgs, 24);
CHECK_ALIGN(VeskRevisionTreeNodeInfoArgs, 8);
CHECK_OFFSET(VeskRevisionTreeNodeInfoArgs, id, 0);
CHECK_OFFSET(VeskRevisionTreeNodeInfoArgs, handle, 8);
CHECK_OFFSET(VeskRevisionTreeNodeInfoArgs, node_id, 16);

CHECK_SIZE(VeskRevisionTreeNodePathArgs, 24);
CHECK_ALIGN(VeskRevisionTreeNodePathArgs, 8);
CHECK_OFFSET(VeskRevisionTreeNodePathArgs, id, 0);
CHECK_OFFSET(VeskRevisionTreeNodePathArgs, handle, 8);
CHECK_OFFSET(VeskRevisionTreeNodePathArgs, node_id, 16);

CHECK_SIZE(VeskRevisionTreeResolvePathArgs, 32);
CHECK_ALIGN(VeskRevisionTreeResolvePathArgs, 8);
CHECK_OFFSET(VeskRevisionTreeResolvePathArgs, id, 0);
CHECK_OFFSET(VeskRevisionTreeResolvePathArgs, handle, 8);
CHECK_OFFSET(VeskRevisionTreeResolvePathArgs, path, 16);
