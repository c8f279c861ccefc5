/* Layout of the revision tree records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

/* Fixes three things at compile time for the revision tree interface: the argument records passed
   in, the event data records, and the numeric values of the event types, query statuses and node
   kinds. Constants matter as much as offsets, since a renumbered value would change its meaning
   without moving any field. Argument records are checked for size, alignment and offsets, while
   event data records are checked for size and offsets. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

CHECK_SIZE(VeskRevisionTree, 8);
CHECK_ALIGN(VeskRevisionTree, 8);
CHECK_OFFSET(VeskRevisionTree, handle_id, 0);

/* id takes the first eight bytes and handle the next eight, the same width as VeskRevisionTree.
   The other argument records that carry a handle keep both at these offsets and put their own
   fields from 16 on. */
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

/* The one argument record here without id and handle: it starts with store. revision_hash runs
   from 24 to the end at 56, which is 32 bytes. */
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

/* The revision-tree events: offsets are from the start of the event data, 8 bytes into the
 * VeskEvent record. */
_Static_assert(VESK_EVENT_REVISION_TREE_RESOLVE_PATH == 201 && VESK_EVENT_REVISION_TREE_CHILD == 202 &&
                   VESK_EVENT_REVISION_TREE_NODE_INFO == 203 && VESK_EVENT_REVISION_TREE_NODE_PATH == 204 &&
                   VESK_EVENT_REVISION_TREE_CLOSE == 212 && VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN == 213 &&
                   VESK_EVENT_REVISION_TREE_INFO == 214,
               "revision-tree event types");
/* The values are not consecutive, as FAILED is 3. Zero means OK, so a zeroed status reads as
   success. */
_Static_assert(VESK_REVISION_TREE_QUERY_OK == 0 && VESK_REVISION_TREE_QUERY_INVALID == 1 &&
                   VESK_REVISION_TREE_QUERY_FAILED == 3,
               "revision-tree query statuses");
/* Zero is a valid kind, directory, and cannot serve as a mark for "not set". */
_Static_assert(VESK_REVISION_TREE_NODE_DIRECTORY == 0 && VESK_REVISION_TREE_NODE_FILE == 1 &&
                   VESK_REVISION_TREE_NODE_LINK == 2,
               "revision-tree node kinds");

/* With the event data starting 8 bytes into VeskEvent, status at 8 here is byte 16 of the whole
   event. */
CHECK_SIZE(VeskRevisionTreeCloseEventData, 16);
CHECK_OFFSET(VeskRevisionTreeCloseEventData, id, 0);
CHECK_OFFSET(VeskRevisionTreeCloseEventData, status, 8);

/* Three 32-byte fields follow one another: revision at 24, parent at 56 and merge_parent at 88,
   ending where timestamp starts at 120. The last two fields share one eight-byte slot at 144 and
   148. */
CHECK_SIZE(VeskRevisionTreeInfoEventData, 152);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, id, 0);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, repository, 8);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, revision, 24);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, parent, 56);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, merge_parent, 88);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, timestamp, 120);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, created_by, 128);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, created_by_length, 136);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, metadata_key_count, 144);
CHECK_OFFSET(VeskRevisionTreeInfoEventData, status, 148);

/* node_id takes only four bytes, so repository starts at 12 and revision at 28. If revision is 32
   bytes as in the info event, it ends at 60, and name begins at the next multiple of 8, 64. */
CHECK_SIZE(VeskRevisionTreeNodeInfoEventData, 176);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, id, 0);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, node_id, 8);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, repository, 12);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, revision, 28);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, name, 64);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, name_length, 72);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, parent_node_id, 80);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, kind, 84);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, mode, 88);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, size, 96);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, address, 104);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, file_id, 152);
CHECK_OFFSET(VeskRevisionTreeNodeInfoEventData, status, 168);

/* Carries no node_id, so repository starts at 8 rather than at 12 as in the node info event. */
CHECK_SIZE(VeskRevisionTreeNodePathEventData, 80);
CHECK_OFFSET(VeskRevisionTreeNodePathEventData, id, 0);
CHECK_OFFSET(VeskRevisionTreeNodePathEventData, repository, 8);
CHECK_OFFSET(VeskRevisionTreeNodePathEventData, revision, 24);
CHECK_OFFSET(VeskRevisionTreeNodePathEventData, path, 56);
CHECK_OFFSET(VeskRevisionTreeNodePathEventData, path_length, 64);
CHECK_OFFSET(VeskRevisionTreeNodePathEventData, status, 72);

/* The first four fields have the same offsets as in the node info event. status then follows
   revision directly, 28 + 32 = 60, and ends the record at 64. */
CHECK_SIZE(VeskRevisionTreeResolvePathEventData, 64);
CHECK_OFFSET(VeskRevisionTreeResolvePathEventData, id, 0);
CHECK_OFFSET(VeskRevisionTreeResolvePathEventData, node_id, 8);
CHECK_OFFSET(VeskRevisionTreeResolvePathEventData, repository, 12);
CHECK_OFFSET(VeskRevisionTreeResolvePathEventData, revision, 28);
CHECK_OFFSET(VeskRevisionTreeResolvePathEventData, status, 60);

CHECK_SIZE(VeskRevisionTreeListChildrenEventData, 64);
CHECK_OFFSET(VeskRevisionTreeListChildrenEventData, id, 0);
CHECK_OFFSET(VeskRevisionTreeListChildrenEventData, repository, 8);
CHECK_OFFSET(VeskRevisionTreeListChildrenEventData, revision, 24);
CHECK_OFFSET(VeskRevisionTreeListChildrenEventData, status, 56);

/* The fields from name to address repeat the node info block 48 bytes earlier: name is at 16
   instead of 64 and address at 56 instead of 104. There is no repository, revision or file_id, so
   status comes right after the 48-byte address, at 104. */
CHECK_SIZE(VeskRevisionTreeChildEventData, 112);
CHECK_OFFSET(VeskRevisionTreeChildEventData, id, 0);
CHECK_OFFSET(VeskRevisionTreeChildEventData, node_id, 8);
CHECK_OFFSET(VeskRevisionTreeChildEventData, name, 16);
CHECK_OFFSET(VeskRevisionTreeChildEventData, name_length, 24);
CHECK_OFFSET(VeskRevisionTreeChildEventData, parent_node_id, 32);
CHECK_OFFSET(VeskRevisionTreeChildEventData, kind, 36);
CHECK_OFFSET(VeskRevisionTreeChildEventData, mode, 40);
CHECK_OFFSET(VeskRevisionTreeChildEventData, size, 48);
CHECK_OFFSET(VeskRevisionTreeChildEventData, address, 56);
CHECK_OFFSET(VeskRevisionTreeChildEventData, status, 104);
