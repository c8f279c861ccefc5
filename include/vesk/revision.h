/* Revisions: commit, amend, history, information, find, diff, sync, restore, revert and revision
 * metadata.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_REVISION_H
#define VESK_REVISION_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"
#include "vesk/metadata.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Arguments of `vesk_revision_amend` and `vesk_revision_amend_async`. */
typedef struct VeskRevisionAmendArgs {
  VeskStringView message; /**< message of the amended revision */
} VeskRevisionAmendArgs;

/** Arguments of `vesk_revision_commit` and `vesk_revision_commit_async`.
 *  `link_paths` and `link_messages` are parallel, and so are `layer_paths` and `layer_messages`. */
typedef struct VeskRevisionCommitArgs {
  VeskStringView message;             /**< commit message */
  VeskStringView link;                /**< a link path */
  VeskStringViewArray link_paths;     /**< paths of links, parallel with `link_messages` */
  VeskStringViewArray link_messages;  /**< a commit message for each entry of `link_paths` */
  VeskStringView layer;               /**< a layer path */
  VeskStringViewArray layer_paths;    /**< paths of layers, parallel with `layer_messages` */
  VeskStringViewArray layer_messages; /**< a commit message for each entry of `layer_paths` */
  uint8_t stats;                      /**< report statistics */
  uint8_t padding0[7];
} VeskRevisionCommitArgs;

/** Arguments of `vesk_revision_diff` and `vesk_revision_diff_async`. */
typedef struct VeskRevisionDiffArgs {
  VeskStringView revision_source; /**< revision specifier of the source side */
  VeskStringView revision_target; /**< revision specifier of the target side */
  VeskStringViewArray paths;      /**< paths to compare, relative to the working-tree root or inside it */
} VeskRevisionDiffArgs;

/** Arguments of `vesk_revision_find` and `vesk_revision_find_async`. */
typedef struct VeskRevisionFindArgs {
  VeskStringView key;   /**< metadata key to match */
  VeskStringView value; /**< value the key must have */
  uint64_t number;      /**< revision number */
} VeskRevisionFindArgs;

/** Arguments of `vesk_revision_history` and `vesk_revision_history_async`. */
typedef struct VeskRevisionHistoryArgs {
  VeskStringView revision; /**< revision specifier to start from */
  VeskStringView branch;   /**< branch whose history is walked */
  uint64_t date;           /**< date bound of the history */
  uint32_t length;         /**< history length */
  uint8_t only_branch;     /**< only the given branch */
  uint8_t padding0[3];
} VeskRevisionHistoryArgs;

/** Arguments of `vesk_revision_info` and `vesk_revision_info_async`. */
typedef struct VeskRevisionInfoArgs {
  VeskStringView revision; /**< revision specifier */
  uint8_t delta;           /**< include the revision's delta */
  uint8_t metadata;        /**< include the revision's metadata */
  uint8_t padding0[6];
} VeskRevisionInfoArgs;

/** `vesk_revision_metadata_clear` and `vesk_revision_metadata_clear_async` take no arguments of
 *  their own: the record is never read and NULL may be passed. In C the type is left incomplete;
 *  C++ sees an empty struct. */
#ifdef __cplusplus
struct VeskRevisionMetadataClearArgs {};
#else
typedef struct VeskRevisionMetadataClearArgs VeskRevisionMetadataClearArgs;
#endif

/** Arguments of `vesk_revision_metadata_get` and `vesk_revision_metadata_get_async`. */
typedef struct VeskRevisionMetadataGetArgs {
  VeskStringView key;      /**< the key to read */
  VeskStringView revision; /**< revision specifier */
} VeskRevisionMetadataGetArgs;

/** Arguments of `vesk_revision_metadata_list` and `vesk_revision_metadata_list_async`. */
typedef struct VeskRevisionMetadataListArgs {
  VeskStringView revision; /**< revision specifier */
} VeskRevisionMetadataListArgs;

/** Arguments of `vesk_revision_metadata_set` and `vesk_revision_metadata_set_async`. */
typedef struct VeskRevisionMetadataSetArgs {
  VeskStringViewArray keys;        /**< keys to set */
  VeskStringViewArray values;      /**< value of each key, as text */
  VeskMetadataFormatArray formats; /**< format of each value (VeskMetadataFormat) */
} VeskRevisionMetadataSetArgs;

/** Arguments of `vesk_revision_restore` and `vesk_revision_restore_async`. */
typedef struct VeskRevisionRestoreArgs {
  VeskStringView message; /**< message of the restoring revision */
} VeskRevisionRestoreArgs;

/** `vesk_revision_revert_abort` and `vesk_revision_revert_abort_async` take no arguments of their
 *  own: the record is never read and NULL may be passed. In C the type is left incomplete; C++ sees
 *  an empty struct. */
#ifdef __cplusplus
struct VeskRevisionRevertAbortArgs {};
#else
typedef struct VeskRevisionRevertAbortArgs VeskRevisionRevertAbortArgs;
#endif

/** Arguments of `vesk_revision_revert` and `vesk_revision_revert_async`. */
typedef struct VeskRevisionRevertArgs {
  VeskStringView revision; /**< revision specifier of the revision to revert */
  VeskStringView message;  /**< message of the reverting revision */
  uint8_t no_commit;       /**< revert without committing */
  uint8_t padding0[7];
} VeskRevisionRevertArgs;

/** Arguments of `vesk_revision_revert_resolve` and `vesk_revision_revert_resolve_async`. */
typedef struct VeskRevisionRevertResolveArgs {
  VeskStringViewArray paths; /**< the paths to resolve */
} VeskRevisionRevertResolveArgs;

/** Arguments of `vesk_revision_revert_resolve_mine` and `vesk_revision_revert_resolve_mine_async`. */
typedef struct VeskRevisionRevertResolveMineArgs {
  VeskStringViewArray paths; /**< the paths to resolve as mine */
} VeskRevisionRevertResolveMineArgs;

/** Arguments of `vesk_revision_revert_resolve_theirs` and `vesk_revision_revert_resolve_theirs_async`. */
typedef struct VeskRevisionRevertResolveTheirsArgs {
  VeskStringViewArray paths; /**< the paths to resolve as theirs */
} VeskRevisionRevertResolveTheirsArgs;

/** Arguments of `vesk_revision_revert_restart` and `vesk_revision_revert_restart_async`. */
typedef struct VeskRevisionRevertRestartArgs {
  VeskStringViewArray paths; /**< the paths whose revert is restarted */
} VeskRevisionRevertRestartArgs;

/** Arguments of `vesk_revision_revert_unresolve` and `vesk_revision_revert_unresolve_async`. */
typedef struct VeskRevisionRevertUnresolveArgs {
  VeskStringViewArray paths; /**< the paths to unresolve */
} VeskRevisionRevertUnresolveArgs;

/** Arguments of `vesk_revision_sync` and `vesk_revision_sync_async`. */
typedef struct VeskRevisionSyncArgs {
  VeskStringView revision;             /**< revision specifier to sync to */
  uint8_t forward_changes;             /**< forward changes */
  uint8_t reset;                       /**< reset while syncing */
  uint8_t padding0[6];
  VeskStringViewArray root_files;      /**< root files of the sync */
  VeskStringViewArray dependency_tags; /**< dependency tags to follow from the root files */
  uint8_t dependency_recursive;        /**< follow dependencies recursively */
  uint8_t padding1[3];
  uint32_t dependency_depth_limit;     /**< depth limit of that recursion */
} VeskRevisionSyncArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_REVISION_H */
