/* Layout of the branch records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
/* Alignment is checked apart from size, since a record can keep its size and offsets and still
   change alignment, which would move it inside an enclosing struct. */
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
/* The stringized names join into one literal, for example "VeskBranchInfoArgs.branch offset", so a
   failure names the field. */
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

CHECK_SIZE(VeskBranchArchiveArgs, 16);
CHECK_ALIGN(VeskBranchArchiveArgs, 8);
CHECK_OFFSET(VeskBranchArchiveArgs, branch, 0);

CHECK_SIZE(VeskBranchCreateArgs, 48);
CHECK_ALIGN(VeskBranchCreateArgs, 8);
CHECK_OFFSET(VeskBranchCreateArgs, branch, 0);
CHECK_OFFSET(VeskBranchCreateArgs, category, 16);
CHECK_OFFSET(VeskBranchCreateArgs, id, 32);

/* auto_resolve begins at 48 after three 16-byte slots, and alignment 8 rounds the size up to 56. */
CHECK_SIZE(VeskBranchDiffArgs, 56);
CHECK_ALIGN(VeskBranchDiffArgs, 8);
CHECK_OFFSET(VeskBranchDiffArgs, source, 0);
CHECK_OFFSET(VeskBranchDiffArgs, target, 16);
CHECK_OFFSET(VeskBranchDiffArgs, path, 32);
CHECK_OFFSET(VeskBranchDiffArgs, auto_resolve, 48);

CHECK_SIZE(VeskBranchInfoArgs, 16);
CHECK_ALIGN(VeskBranchInfoArgs, 8);
CHECK_OFFSET(VeskBranchInfoArgs, branch, 0);

/* The one record here without 8-byte alignment: nothing pads it, so its size stays 1. */
CHECK_SIZE(VeskBranchListArgs, 1);
CHECK_ALIGN(VeskBranchListArgs, 1);
CHECK_OFFSET(VeskBranchListArgs, archived, 0);

CHECK_SIZE(VeskBranchMergeAbortArgs, 24);
CHECK_ALIGN(VeskBranchMergeAbortArgs, 8);
CHECK_OFFSET(VeskBranchMergeAbortArgs, link, 0);
CHECK_OFFSET(VeskBranchMergeAbortArgs, ignore_links, 16);

/* Four 16-byte slots end at 64, where ignore_links begins; rounding to a multiple of 8 gives 72. */
CHECK_SIZE(VeskBranchMergeIntoArgs, 72);
CHECK_ALIGN(VeskBranchMergeIntoArgs, 8);
CHECK_OFFSET(VeskBranchMergeIntoArgs, branch, 0);
CHECK_OFFSET(VeskBranchMergeIntoArgs, branch_id, 16);
CHECK_OFFSET(VeskBranchMergeIntoArgs, message, 32);
CHECK_OFFSET(VeskBranchMergeIntoArgs, link, 48);
CHECK_OFFSET(VeskBranchMergeIntoArgs, ignore_links, 64);

/* This record and the mine, theirs, restart and unresolve ones share one shape but are separate
   types, so each is checked by itself. */
CHECK_SIZE(VeskBranchMergeResolveArgs, 16);
CHECK_ALIGN(VeskBranchMergeResolveArgs, 8);
CHECK_OFFSET(VeskBranchMergeResolveArgs, paths, 0);

CHECK_SIZE(VeskBranchMergeResolveMineArgs, 16);
CHECK_ALIGN(VeskBranchMergeResolveMineArgs, 8);
CHECK_OFFSET(VeskBranchMergeResolveMineArgs, paths, 0);

CHECK_SIZE(VeskBranchMergeResolveTheirsArgs, 16);
CHECK_ALIGN(VeskBranchMergeResolveTheirsArgs, 8);
CHECK_OFFSET(VeskBranchMergeResolveTheirsArgs, paths, 0);

CHECK_SIZE(VeskBranchMergeRestartArgs, 16);
CHECK_ALIGN(VeskBranchMergeRestartArgs, 8);
CHECK_OFFSET(VeskBranchMergeRestartArgs, paths, 0);

CHECK_SIZE(VeskBranchMergeStartArgs, 64);
CHECK_ALIGN(VeskBranchMergeStartArgs, 8);
CHECK_OFFSET(VeskBranchMergeStartArgs, branch, 0);
CHECK_OFFSET(VeskBranchMergeStartArgs, message, 16);
/* no_commit sits between two 8-aligned fields, so link cannot follow it directly and starts at 40,
   the next multiple of 8. Moving the flag would shift link and break existing callers. */
CHECK_OFFSET(VeskBranchMergeStartArgs, no_commit, 32);
CHECK_OFFSET(VeskBranchMergeStartArgs, link, 40);
CHECK_OFFSET(VeskBranchMergeStartArgs, ignore_links, 56);

CHECK_SIZE(VeskBranchMergeUnresolveArgs, 16);
CHECK_ALIGN(VeskBranchMergeUnresolveArgs, 8);
CHECK_OFFSET(VeskBranchMergeUnresolveArgs, paths, 0);

CHECK_SIZE(VeskBranchMetadataClearArgs, 32);
CHECK_ALIGN(VeskBranchMetadataClearArgs, 8);
CHECK_OFFSET(VeskBranchMetadataClearArgs, branch, 0);
CHECK_OFFSET(VeskBranchMetadataClearArgs, keys, 16);

CHECK_SIZE(VeskBranchMetadataGetArgs, 32);
CHECK_ALIGN(VeskBranchMetadataGetArgs, 8);
CHECK_OFFSET(VeskBranchMetadataGetArgs, branch, 0);
CHECK_OFFSET(VeskBranchMetadataGetArgs, key, 16);

/* Four slots of 16 bytes, 4 * 16 = 64, with no gap between them and no tail padding. */
CHECK_SIZE(VeskBranchMetadataSetArgs, 64);
CHECK_ALIGN(VeskBranchMetadataSetArgs, 8);
CHECK_OFFSET(VeskBranchMetadataSetArgs, branch, 0);
CHECK_OFFSET(VeskBranchMetadataSetArgs, keys, 16);
CHECK_OFFSET(VeskBranchMetadataSetArgs, values, 32);
CHECK_OFFSET(VeskBranchMetadataSetArgs, formats, 48);

CHECK_SIZE(VeskBranchProtectArgs, 16);
CHECK_ALIGN(VeskBranchProtectArgs, 8);
CHECK_OFFSET(VeskBranchProtectArgs, branch, 0);

CHECK_SIZE(VeskBranchPushArgs, 24);
CHECK_ALIGN(VeskBranchPushArgs, 8);
CHECK_OFFSET(VeskBranchPushArgs, branch, 0);
CHECK_OFFSET(VeskBranchPushArgs, fast_forward_merge, 16);

/* revision comes before branch here, while VeskBranchSwitchArgs has branch first. Both fields take
   16 bytes, so a swap would leave the size at 32 and only the offset checks would notice it. */
CHECK_SIZE(VeskBranchResetArgs, 32);
CHECK_ALIGN(VeskBranchResetArgs, 8);
CHECK_OFFSET(VeskBranchResetArgs, revision, 0);
CHECK_OFFSET(VeskBranchResetArgs, branch, 16);

CHECK_SIZE(VeskBranchSwitchArgs, 40);
CHECK_ALIGN(VeskBranchSwitchArgs, 8);
CHECK_OFFSET(VeskBranchSwitchArgs, branch, 0);
CHECK_OFFSET(VeskBranchSwitchArgs, revision, 16);
/* The two flags are neighbours at 32 and 33 and share the last 8 bytes, which keeps the size at
   40. */
CHECK_OFFSET(VeskBranchSwitchArgs, reset, 32);
CHECK_OFFSET(VeskBranchSwitchArgs, bare, 33);

CHECK_SIZE(VeskBranchUnprotectArgs, 16);
CHECK_ALIGN(VeskBranchUnprotectArgs, 8);
CHECK_OFFSET(VeskBranchUnprotectArgs, branch, 0);
