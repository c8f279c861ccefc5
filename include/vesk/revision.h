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

/* The exports of this family: each blocking form returns the call's result code; each _async
 * form returns at once (see VeskCommonArgs for the calling convention). */

/** Amends the latest revision. */
VESK_EXPORT int32_t vesk_revision_amend(const VeskCommonArgs* common,
                                        const VeskRevisionAmendArgs* args, void* context,
                                        VeskCallback callback);
/** The asynchronous form of vesk_revision_amend. */
VESK_EXPORT void vesk_revision_amend_async(const VeskCommonArgs* common,
                                           const VeskRevisionAmendArgs* args, void* context,
                                           VeskCallback callback);

/** Commits the staged changes as a new revision. */
VESK_EXPORT int32_t vesk_revision_commit(const VeskCommonArgs* common,
                                         const VeskRevisionCommitArgs* args, void* context,
                                         VeskCallback callback);
/** The asynchronous form of vesk_revision_commit. */
VESK_EXPORT void vesk_revision_commit_async(const VeskCommonArgs* common,
                                            const VeskRevisionCommitArgs* args, void* context,
                                            VeskCallback callback);

/** Compares two revisions. */
VESK_EXPORT int32_t vesk_revision_diff(const VeskCommonArgs* common,
                                       const VeskRevisionDiffArgs* args, void* context,
                                       VeskCallback callback);
/** The asynchronous form of vesk_revision_diff. */
VESK_EXPORT void vesk_revision_diff_async(const VeskCommonArgs* common,
                                          const VeskRevisionDiffArgs* args, void* context,
                                          VeskCallback callback);

/** Finds revisions by metadata or number. */
VESK_EXPORT int32_t vesk_revision_find(const VeskCommonArgs* common,
                                       const VeskRevisionFindArgs* args, void* context,
                                       VeskCallback callback);
/** The asynchronous form of vesk_revision_find. */
VESK_EXPORT void vesk_revision_find_async(const VeskCommonArgs* common,
                                          const VeskRevisionFindArgs* args, void* context,
                                          VeskCallback callback);

/** Walks the revision history. */
VESK_EXPORT int32_t vesk_revision_history(const VeskCommonArgs* common,
                                          const VeskRevisionHistoryArgs* args, void* context,
                                          VeskCallback callback);
/** The asynchronous form of vesk_revision_history. */
VESK_EXPORT void vesk_revision_history_async(const VeskCommonArgs* common,
                                             const VeskRevisionHistoryArgs* args, void* context,
                                             VeskCallback callback);

/** Reports on one revision. */
VESK_EXPORT int32_t vesk_revision_info(const VeskCommonArgs* common,
                                       const VeskRevisionInfoArgs* args, void* context,
                                       VeskCallback callback);
/** The asynchronous form of vesk_revision_info. */
VESK_EXPORT void vesk_revision_info_async(const VeskCommonArgs* common,
                                          const VeskRevisionInfoArgs* args, void* context,
                                          VeskCallback callback);

/** Removes the metadata of the revision. The record is not read: NULL may be passed. */
VESK_EXPORT int32_t vesk_revision_metadata_clear(const VeskCommonArgs* common,
                                                 const VeskRevisionMetadataClearArgs* args,
                                                 void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_metadata_clear. */
VESK_EXPORT void vesk_revision_metadata_clear_async(const VeskCommonArgs* common,
                                                    const VeskRevisionMetadataClearArgs* args,
                                                    void* context, VeskCallback callback);

/** Reads one metadata entry of a revision. */
VESK_EXPORT int32_t vesk_revision_metadata_get(const VeskCommonArgs* common,
                                               const VeskRevisionMetadataGetArgs* args,
                                               void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_metadata_get. */
VESK_EXPORT void vesk_revision_metadata_get_async(const VeskCommonArgs* common,
                                                  const VeskRevisionMetadataGetArgs* args,
                                                  void* context, VeskCallback callback);

/** Lists the metadata of a revision. */
VESK_EXPORT int32_t vesk_revision_metadata_list(const VeskCommonArgs* common,
                                                const VeskRevisionMetadataListArgs* args,
                                                void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_metadata_list. */
VESK_EXPORT void vesk_revision_metadata_list_async(const VeskCommonArgs* common,
                                                   const VeskRevisionMetadataListArgs* args,
                                                   void* context, VeskCallback callback);

/** Sets metadata entries of the revision. */
VESK_EXPORT int32_t vesk_revision_metadata_set(const VeskCommonArgs* common,
                                               const VeskRevisionMetadataSetArgs* args,
                                               void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_metadata_set. */
VESK_EXPORT void vesk_revision_metadata_set_async(const VeskCommonArgs* common,
                                                  const VeskRevisionMetadataSetArgs* args,
                                                  void* context, VeskCallback callback);

/** Restores the working tree to a revision as a new revision. */
VESK_EXPORT int32_t vesk_revision_restore(const VeskCommonArgs* common,
                                          const VeskRevisionRestoreArgs* args, void* context,
                                          VeskCallback callback);
/** The asynchronous form of vesk_revision_restore. */
VESK_EXPORT void vesk_revision_restore_async(const VeskCommonArgs* common,
                                             const VeskRevisionRestoreArgs* args, void* context,
                                             VeskCallback callback);

/** Aborts the revert in progress. The record is not read: NULL may be passed. */
VESK_EXPORT int32_t vesk_revision_revert_abort(const VeskCommonArgs* common,
                                               const VeskRevisionRevertAbortArgs* args,
                                               void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_revert_abort. */
VESK_EXPORT void vesk_revision_revert_abort_async(const VeskCommonArgs* common,
                                                  const VeskRevisionRevertAbortArgs* args,
                                                  void* context, VeskCallback callback);

/** Reverts a revision. */
VESK_EXPORT int32_t vesk_revision_revert(const VeskCommonArgs* common,
                                         const VeskRevisionRevertArgs* args, void* context,
                                         VeskCallback callback);
/** The asynchronous form of vesk_revision_revert. */
VESK_EXPORT void vesk_revision_revert_async(const VeskCommonArgs* common,
                                            const VeskRevisionRevertArgs* args, void* context,
                                            VeskCallback callback);

/** Marks conflicting paths of the revert in progress as resolved. */
VESK_EXPORT int32_t vesk_revision_revert_resolve(const VeskCommonArgs* common,
                                                 const VeskRevisionRevertResolveArgs* args,
                                                 void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_revert_resolve. */
VESK_EXPORT void vesk_revision_revert_resolve_async(const VeskCommonArgs* common,
                                                    const VeskRevisionRevertResolveArgs* args,
                                                    void* context, VeskCallback callback);

/** Resolves conflicting paths of the revert in progress with this side's content. */
VESK_EXPORT int32_t vesk_revision_revert_resolve_mine(const VeskCommonArgs* common,
                                                      const VeskRevisionRevertResolveMineArgs* args,
                                                      void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_revert_resolve_mine. */
VESK_EXPORT void vesk_revision_revert_resolve_mine_async(const VeskCommonArgs* common,
                                                         const VeskRevisionRevertResolveMineArgs* args,
                                                         void* context, VeskCallback callback);

/** Resolves conflicting paths of the revert in progress with the other side's content. */
VESK_EXPORT int32_t vesk_revision_revert_resolve_theirs(const VeskCommonArgs* common,
                                                        const VeskRevisionRevertResolveTheirsArgs* args,
                                                        void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_revert_resolve_theirs. */
VESK_EXPORT void vesk_revision_revert_resolve_theirs_async(const VeskCommonArgs* common,
                                                           const VeskRevisionRevertResolveTheirsArgs* args,
                                                           void* context, VeskCallback callback);

/** Restarts the revert of the given paths. */
VESK_EXPORT int32_t vesk_revision_revert_restart(const VeskCommonArgs* common,
                                                 const VeskRevisionRevertRestartArgs* args,
                                                 void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_revert_restart. */
VESK_EXPORT void vesk_revision_revert_restart_async(const VeskCommonArgs* common,
                                                    const VeskRevisionRevertRestartArgs* args,
                                                    void* context, VeskCallback callback);

/** Marks resolved paths of the revert in progress as conflicting again. */
VESK_EXPORT int32_t vesk_revision_revert_unresolve(const VeskCommonArgs* common,
                                                   const VeskRevisionRevertUnresolveArgs* args,
                                                   void* context, VeskCallback callback);
/** The asynchronous form of vesk_revision_revert_unresolve. */
VESK_EXPORT void vesk_revision_revert_unresolve_async(const VeskCommonArgs* common,
                                                      const VeskRevisionRevertUnresolveArgs* args,
                                                      void* context, VeskCallback callback);

/** Syncs the working tree to a revision. */
VESK_EXPORT int32_t vesk_revision_sync(const VeskCommonArgs* common,
                                       const VeskRevisionSyncArgs* args, void* context,
                                       VeskCallback callback);
/** The asynchronous form of vesk_revision_sync. */
VESK_EXPORT void vesk_revision_sync_async(const VeskCommonArgs* common,
                                          const VeskRevisionSyncArgs* args, void* context,
                                          VeskCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* VESK_REVISION_H */
