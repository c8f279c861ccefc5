/* Revision trees: a revision's tree loaded under a handle and walked node by node.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_REVISION_TREE_H
#define VESK_REVISION_TREE_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"
#include "vesk/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A revision-tree handle, as `vesk_revision_tree_load` reports it in its event. */
typedef struct VeskRevisionTree {
  uint64_t handle_id; /**< the handle's number, as `vesk_revision_tree_load` reported it */
} VeskRevisionTree;

/** Arguments of `vesk_revision_tree_close` and `vesk_revision_tree_close_async`. */
typedef struct VeskRevisionTreeCloseArgs {
  uint64_t id;             /**< request number carried back in the events */
  VeskRevisionTree handle; /**< the tree to close */
} VeskRevisionTreeCloseArgs;

/** Arguments of `vesk_revision_tree_info` and `vesk_revision_tree_info_async`. */
typedef struct VeskRevisionTreeInfoArgs {
  uint64_t id;             /**< request number carried back in the events */
  VeskRevisionTree handle; /**< the tree to report on */
} VeskRevisionTreeInfoArgs;

/** Arguments of `vesk_revision_tree_list_children` and `vesk_revision_tree_list_children_async`.
 *  Read in full, the 4 bytes after the node id included: pass a whole record. */
typedef struct VeskRevisionTreeListChildrenArgs {
  uint64_t id;             /**< request number carried back in the events */
  VeskRevisionTree handle; /**< the tree */
  uint32_t parent_node_id; /**< the node whose children are listed */
  uint8_t padding0[4];
} VeskRevisionTreeListChildrenArgs;

/** Arguments of `vesk_revision_tree_load` and `vesk_revision_tree_load_async`. */
typedef struct VeskRevisionTreeLoadArgs {
  VeskStore store;           /**< the open storage handle to load from */
  VeskId repository;         /**< the repository's 16-byte id (the partition of the store) */
  VeskAddress revision_hash; /**< the 32-byte hash of the revision whose tree is loaded */
} VeskRevisionTreeLoadArgs;

/** Arguments of `vesk_revision_tree_node_info` and `vesk_revision_tree_node_info_async`.
 *  Read in full, the 4 bytes after the node id included: pass a whole record. */
typedef struct VeskRevisionTreeNodeInfoArgs {
  uint64_t id;             /**< request number carried back in the events */
  VeskRevisionTree handle; /**< the tree */
  uint32_t node_id;        /**< the node to report on */
  uint8_t padding0[4];
} VeskRevisionTreeNodeInfoArgs;

/** Arguments of `vesk_revision_tree_node_path` and `vesk_revision_tree_node_path_async`.
 *  Read in full, the 4 bytes after the node id included: pass a whole record. */
typedef struct VeskRevisionTreeNodePathArgs {
  uint64_t id;             /**< request number carried back in the events */
  VeskRevisionTree handle; /**< the tree */
  uint32_t node_id;        /**< the node whose path is built */
  uint8_t padding0[4];
} VeskRevisionTreeNodePathArgs;

/** Arguments of `vesk_revision_tree_resolve_path` and `vesk_revision_tree_resolve_path_async`. */
typedef struct VeskRevisionTreeResolvePathArgs {
  uint64_t id;             /**< request number carried back in the events */
  VeskRevisionTree handle; /**< the tree */
  VeskStringView path;     /**< the path to resolve to a node */
} VeskRevisionTreeResolvePathArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_REVISION_TREE_H */
