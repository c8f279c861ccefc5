/* Layout of the revision records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

/* Pins the argument records of the revision operations while compiling, so that code built against
   one layout keeps agreeing with the headers. Every record gets a size, an alignment and one
   offset per listed field. The assertions are independent of each other, and a new field should
   bring its own offset check, because a small one can fit into tail padding without changing the
   size. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

CHECK_SIZE(VeskRevisionAmendArgs, 16);
CHECK_ALIGN(VeskRevisionAmendArgs, 8);
CHECK_OFFSET(VeskRevisionAmendArgs, message, 0);

/* The link fields at 16, 32 and 48 are mirrored by the layer fields at 64, 80 and 96, a constant
   48 bytes further on. stats follows at 112 and the alignment rounds the record up to 120. */
CHECK_SIZE(VeskRevisionCommitArgs, 120);
CHECK_ALIGN(VeskRevisionCommitArgs, 8);
CHECK_OFFSET(VeskRevisionCommitArgs, message, 0);
CHECK_OFFSET(VeskRevisionCommitArgs, link, 16);
CHECK_OFFSET(VeskRevisionCommitArgs, link_paths, 32);
CHECK_OFFSET(VeskRevisionCommitArgs, link_messages, 48);
CHECK_OFFSET(VeskRevisionCommitArgs, layer, 64);
CHECK_OFFSET(VeskRevisionCommitArgs, layer_paths, 80);
CHECK_OFFSET(VeskRevisionCommitArgs, layer_messages, 96);
CHECK_OFFSET(VeskRevisionCommitArgs, stats, 112);

CHECK_SIZE(VeskRevisionDiffArgs, 48);
CHECK_ALIGN(VeskRevisionDiffArgs, 8);
CHECK_OFFSET(VeskRevisionDiffArgs, revision_source, 0);
CHECK_OFFSET(VeskRevisionDiffArgs, revision_target, 16);
CHECK_OFFSET(VeskRevisionDiffArgs, paths, 32);

CHECK_SIZE(VeskRevisionFindArgs, 40);
CHECK_ALIGN(VeskRevisionFindArgs, 8);
CHECK_OFFSET(VeskRevisionFindArgs, key, 0);
CHECK_OFFSET(VeskRevisionFindArgs, value, 16);
CHECK_OFFSET(VeskRevisionFindArgs, number, 32);

/* date has the eight bytes from 32 to 40, then length and only_branch share the last eight at 40
   and 44. */
CHECK_SIZE(VeskRevisionHistoryArgs, 48);
CHECK_ALIGN(VeskRevisionHistoryArgs, 8);
CHECK_OFFSET(VeskRevisionHistoryArgs, revision, 0);
CHECK_OFFSET(VeskRevisionHistoryArgs, branch, 16);
CHECK_OFFSET(VeskRevisionHistoryArgs, date, 32);
CHECK_OFFSET(VeskRevisionHistoryArgs, length, 40);
CHECK_OFFSET(VeskRevisionHistoryArgs, only_branch, 44);

/* delta and metadata sit on neighbouring bytes, 16 and 17, and the alignment of 8 carries the
   record to 24. */
CHECK_SIZE(VeskRevisionInfoArgs, 24);
CHECK_ALIGN(VeskRevisionInfoArgs, 8);
CHECK_OFFSET(VeskRevisionInfoArgs, revision, 0);
CHECK_OFFSET(VeskRevisionInfoArgs, delta, 16);
CHECK_OFFSET(VeskRevisionInfoArgs, metadata, 17);

CHECK_SIZE(VeskRevisionMetadataGetArgs, 32);
CHECK_ALIGN(VeskRevisionMetadataGetArgs, 8);
CHECK_OFFSET(VeskRevisionMetadataGetArgs, key, 0);
CHECK_OFFSET(VeskRevisionMetadataGetArgs, revision, 16);

CHECK_SIZE(VeskRevisionMetadataListArgs, 16);
CHECK_ALIGN(VeskRevisionMetadataListArgs, 8);
CHECK_OFFSET(VeskRevisionMetadataListArgs, revision, 0);

/* Same offsets as VeskRepositoryMetadataSetArgs: keys, values and formats, 16 bytes apart. */
CHECK_SIZE(VeskRevisionMetadataSetArgs, 48);
CHECK_ALIGN(VeskRevisionMetadataSetArgs, 8);
CHECK_OFFSET(VeskRevisionMetadataSetArgs, keys, 0);
CHECK_OFFSET(VeskRevisionMetadataSetArgs, values, 16);
CHECK_OFFSET(VeskRevisionMetadataSetArgs, formats, 32);

CHECK_SIZE(VeskRevisionRestoreArgs, 16);
CHECK_ALIGN(VeskRevisionRestoreArgs, 8);
CHECK_OFFSET(VeskRevisionRestoreArgs, message, 0);

CHECK_SIZE(VeskRevisionRevertArgs, 40);
CHECK_ALIGN(VeskRevisionRevertArgs, 8);
CHECK_OFFSET(VeskRevisionRevertArgs, revision, 0);
CHECK_OFFSET(VeskRevisionRevertArgs, message, 16);
CHECK_OFFSET(VeskRevisionRevertArgs, no_commit, 32);

/* This record and the four after it have one and the same layout, a single 16-byte paths field.
   They are separate types, so each is checked by itself and a change to one is reported under its
   own name. */
CHECK_SIZE(VeskRevisionRevertResolveArgs, 16);
CHECK_ALIGN(VeskRevisionRevertResolveArgs, 8);
CHECK_OFFSET(VeskRevisionRevertResolveArgs, paths, 0);

CHECK_SIZE(VeskRevisionRevertResolveMineArgs, 16);
CHECK_ALIGN(VeskRevisionRevertResolveMineArgs, 8);
CHECK_OFFSET(VeskRevisionRevertResolveMineArgs, paths, 0);

CHECK_SIZE(VeskRevisionRevertResolveTheirsArgs, 16);
CHECK_ALIGN(VeskRevisionRevertResolveTheirsArgs, 8);
CHECK_OFFSET(VeskRevisionRevertResolveTheirsArgs, paths, 0);

CHECK_SIZE(VeskRevisionRevertRestartArgs, 16);
CHECK_ALIGN(VeskRevisionRevertRestartArgs, 8);
CHECK_OFFSET(VeskRevisionRevertRestartArgs, paths, 0);

CHECK_SIZE(VeskRevisionRevertUnresolveArgs, 16);
CHECK_ALIGN(VeskRevisionRevertUnresolveArgs, 8);
CHECK_OFFSET(VeskRevisionRevertUnresolveArgs, paths, 0);

/* From root_files on, the spacing matches the end of VeskRepositoryCloneArgs: 24, 40, 56 and 60
   here against 136, 152, 168 and 172 there, a constant difference of 112. */
CHECK_SIZE(VeskRevisionSyncArgs, 64);
CHECK_ALIGN(VeskRevisionSyncArgs, 8);
CHECK_OFFSET(VeskRevisionSyncArgs, revision, 0);
CHECK_OFFSET(VeskRevisionSyncArgs, forward_changes, 16);
CHECK_OFFSET(VeskRevisionSyncArgs, reset, 17);
CHECK_OFFSET(VeskRevisionSyncArgs, root_files, 24);
CHECK_OFFSET(VeskRevisionSyncArgs, dependency_tags, 40);
CHECK_OFFSET(VeskRevisionSyncArgs, dependency_recursive, 56);
CHECK_OFFSET(VeskRevisionSyncArgs, dependency_depth_limit, 60);
