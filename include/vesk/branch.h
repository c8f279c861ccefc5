/* Branches: create, switch, reset, protect, archive, list, diff, push, metadata, and merging one
 * branch into another.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_BRANCH_H
#define VESK_BRANCH_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"
#include "vesk/metadata.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Arguments of `vesk_branch_archive` and `vesk_branch_archive_async`. */
typedef struct VeskBranchArchiveArgs {
  VeskStringView branch; /**< the branch to archive, by name or id */
} VeskBranchArchiveArgs;

/** Arguments of `vesk_branch_create` and `vesk_branch_create_async`. */
typedef struct VeskBranchCreateArgs {
  VeskStringView branch;   /**< name of the new branch */
  VeskStringView category; /**< category recorded in the new branch's metadata */
  /** optional id of the new branch as 32 hexadecimal digits; any other text gives no id */
  VeskStringView id;
} VeskBranchCreateArgs;

/** Arguments of `vesk_branch_diff` and `vesk_branch_diff_async`. */
typedef struct VeskBranchDiffArgs {
  VeskStringView source; /**< source branch of the comparison */
  VeskStringView target; /**< target branch of the comparison */
  VeskStringView path;   /**< repository path the comparison is given */
  uint8_t auto_resolve;  /**< automatic resolution */
  uint8_t padding0[7];
} VeskBranchDiffArgs;

/** Arguments of `vesk_branch_info` and `vesk_branch_info_async`. */
typedef struct VeskBranchInfoArgs {
  VeskStringView branch; /**< the branch to report on, by name or id */
} VeskBranchInfoArgs;

/** Arguments of `vesk_branch_list` and `vesk_branch_list_async`.
 *  One byte long: the library reads exactly one byte. */
typedef struct VeskBranchListArgs {
  uint8_t archived; /**< archived branches */
} VeskBranchListArgs;

/** Arguments of `vesk_branch_merge_abort` and `vesk_branch_merge_abort_async`. */
typedef struct VeskBranchMergeAbortArgs {
  VeskStringView link;  /**< path of a link */
  uint8_t ignore_links; /**< leave linked repositories out */
  uint8_t padding0[7];
} VeskBranchMergeAbortArgs;

/** Arguments of `vesk_branch_merge_into` and `vesk_branch_merge_into_async`. */
typedef struct VeskBranchMergeIntoArgs {
  VeskStringView branch;  /**< the branch to merge into */
  VeskId branch_id;       /**< 16-byte id of that branch */
  VeskStringView message; /**< message of the merge revision */
  VeskStringView link;    /**< path of a link */
  uint8_t ignore_links;   /**< leave linked repositories out */
  uint8_t padding0[7];
} VeskBranchMergeIntoArgs;

/** Arguments of `vesk_branch_merge_resolve` and `vesk_branch_merge_resolve_async`. */
typedef struct VeskBranchMergeResolveArgs {
  VeskStringViewArray paths; /**< the paths to resolve */
} VeskBranchMergeResolveArgs;

/** Arguments of `vesk_branch_merge_resolve_mine` and `vesk_branch_merge_resolve_mine_async`. */
typedef struct VeskBranchMergeResolveMineArgs {
  VeskStringViewArray paths; /**< the paths to resolve as mine */
} VeskBranchMergeResolveMineArgs;

/** Arguments of `vesk_branch_merge_resolve_theirs` and `vesk_branch_merge_resolve_theirs_async`. */
typedef struct VeskBranchMergeResolveTheirsArgs {
  VeskStringViewArray paths; /**< the paths to resolve as theirs */
} VeskBranchMergeResolveTheirsArgs;

/** Arguments of `vesk_branch_merge_restart` and `vesk_branch_merge_restart_async`. */
typedef struct VeskBranchMergeRestartArgs {
  VeskStringViewArray paths; /**< the paths whose merge is restarted */
} VeskBranchMergeRestartArgs;

/** Arguments of `vesk_branch_merge_start` and `vesk_branch_merge_start_async`. */
typedef struct VeskBranchMergeStartArgs {
  VeskStringView branch;  /**< the branch to merge into the current branch */
  VeskStringView message; /**< message of the merge revision */
  uint8_t no_commit;      /**< merge without committing */
  uint8_t padding0[7];
  VeskStringView link;    /**< path of a link */
  uint8_t ignore_links;   /**< leave linked repositories out */
  uint8_t padding1[7];
} VeskBranchMergeStartArgs;

/** Arguments of `vesk_branch_merge_unresolve` and `vesk_branch_merge_unresolve_async`. */
typedef struct VeskBranchMergeUnresolveArgs {
  VeskStringViewArray paths; /**< the paths to unresolve */
} VeskBranchMergeUnresolveArgs;

/** Arguments of `vesk_branch_metadata_clear` and `vesk_branch_metadata_clear_async`. */
typedef struct VeskBranchMetadataClearArgs {
  VeskStringView branch;    /**< the branch whose metadata is cleared */
  VeskStringViewArray keys; /**< the metadata keys to clear */
} VeskBranchMetadataClearArgs;

/** Arguments of `vesk_branch_metadata_get` and `vesk_branch_metadata_get_async`. */
typedef struct VeskBranchMetadataGetArgs {
  VeskStringView branch; /**< the branch whose metadata is read */
  VeskStringView key;    /**< the metadata key to read */
} VeskBranchMetadataGetArgs;

/** Arguments of `vesk_branch_metadata_set` and `vesk_branch_metadata_set_async`.
 *  `keys`, `values` and `formats` are parallel lists. */
typedef struct VeskBranchMetadataSetArgs {
  VeskStringView branch;           /**< the branch whose metadata is set */
  VeskStringViewArray keys;        /**< keys to set */
  VeskStringViewArray values;      /**< value of each key, as text */
  /** format of each value (VeskMetadataFormat); a binary value names a file */
  VeskMetadataFormatArray formats;
} VeskBranchMetadataSetArgs;

/** Arguments of `vesk_branch_protect` and `vesk_branch_protect_async`. */
typedef struct VeskBranchProtectArgs {
  VeskStringView branch; /**< the branch to protect, by name or id */
} VeskBranchProtectArgs;

/** Arguments of `vesk_branch_push` and `vesk_branch_push_async`. */
typedef struct VeskBranchPushArgs {
  VeskStringView branch;      /**< the branch to push */
  uint8_t fast_forward_merge; /**< fast-forward merge on push */
  uint8_t padding0[7];
} VeskBranchPushArgs;

/** Arguments of `vesk_branch_reset` and `vesk_branch_reset_async`. */
typedef struct VeskBranchResetArgs {
  VeskStringView revision; /**< revision specifier to reset to */
  VeskStringView branch;   /**< the branch to reset */
} VeskBranchResetArgs;

/** Arguments of `vesk_branch_switch` and `vesk_branch_switch_async`. */
typedef struct VeskBranchSwitchArgs {
  VeskStringView branch;   /**< the branch to switch to */
  VeskStringView revision; /**< revision specifier on that branch to switch to */
  uint8_t reset;           /**< reset while switching */
  uint8_t bare;            /**< bare switch */
  uint8_t padding0[6];
} VeskBranchSwitchArgs;

/** Arguments of `vesk_branch_unprotect` and `vesk_branch_unprotect_async`. */
typedef struct VeskBranchUnprotectArgs {
  VeskStringView branch; /**< the branch to unprotect, by name or id */
} VeskBranchUnprotectArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_BRANCH_H */
