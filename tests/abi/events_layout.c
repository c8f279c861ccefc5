/* Layout of the records the library hands to the callback: results, trace entries, metadata entries
 * and the event data of vesk/events.h. Offsets within event data are from offset 8 of the event. */
#include <stddef.h>

#include "vesk/vesk.h"

/* Every check here runs in the compiler: a source that includes vesk/vesk.h compiles only while
   the record sizes, field offsets and event numbers listed below still hold, and it leaves no code
   to run. Three macros do the layout work, one for total size, one for a field's position and one
   for fitting a payload into the data member of VeskEvent, while plain assertions hold the event
   numbers. The checks share no state and do not depend on order, so each failure stands alone and
   names its type or group. Changing an expected number here means a caller built against the old
   layout reads the wrong bytes. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
/* The field may be a nested path such as value.flag, because offsetof accepts dotted members, and
   the # operator puts the same text in the message. A shift of that member would be reported as
   "VeskMetadataEntry.value.flag offset". */
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")
/* The null pointer is never followed: sizeof only looks at the type of its operand, so this reads
   the capacity of data without needing a VeskEvent object. A payload exactly as large as data
   still passes. */
#define CHECK_FITS(type) _Static_assert(sizeof(type) <= sizeof(((VeskEvent*)0)->data), #type " fits an event")

/* The two text fields take 16 bytes each, at 0 and 24, and the two positions between them share
   the eight bytes from 16 to 24. The total of 40 leaves no room after message, so an added field
   always changes the size. */
CHECK_SIZE(VeskTraceEntry, 40);
CHECK_OFFSET(VeskTraceEntry, file, 0);
CHECK_OFFSET(VeskTraceEntry, line, 16);
CHECK_OFFSET(VeskTraceEntry, column, 20);
CHECK_OFFSET(VeskTraceEntry, message, 24);

CHECK_SIZE(VeskTraceEntryArray, 16);
CHECK_OFFSET(VeskTraceEntryArray, data, 0);
CHECK_OFFSET(VeskTraceEntryArray, len, 8);

/* trace fills the last 16 bytes, 24 to 40, which is the size asserted for VeskTraceEntryArray. The
   space between code and message includes padding if code is narrower than eight bytes. */
CHECK_SIZE(VeskCallResult, 40);
CHECK_OFFSET(VeskCallResult, code, 0);
CHECK_OFFSET(VeskCallResult, message, 8);
CHECK_OFFSET(VeskCallResult, trace, 24);

CHECK_SIZE(VeskMetadataFormatArray, 16);
CHECK_OFFSET(VeskMetadataFormatArray, data, 0);
CHECK_OFFSET(VeskMetadataFormatArray, len, 8);
/* Elements of this type sit 4 bytes apart in an array, so index 3 begins at byte 12. A wider
   underlying type would break any caller that steps through such an array with the old stride. */
CHECK_SIZE(VeskMetadataFormat, 4);

CHECK_SIZE(VeskMetadataEntry, 72);
CHECK_OFFSET(VeskMetadataEntry, key, 0);
CHECK_OFFSET(VeskMetadataEntry, kind, 16);
CHECK_OFFSET(VeskMetadataEntry, value, 24);
/* All the members of value start at 24 because they overlap as alternatives, so only one is
   meaningful at a time. They share the 48 bytes from 24 to 72; a new alternative larger than that
   would grow the whole entry and fail the size check. */
CHECK_OFFSET(VeskMetadataEntry, value.address_with_id, 24);
CHECK_OFFSET(VeskMetadataEntry, value.flag, 24);
CHECK_OFFSET(VeskMetadataEntry, value.id, 24);
CHECK_OFFSET(VeskMetadataEntry, value.address, 24);
CHECK_OFFSET(VeskMetadataEntry, value.number, 24);
CHECK_OFFSET(VeskMetadataEntry, value.text, 24);
CHECK_FITS(VeskMetadataEntry);

CHECK_SIZE(VeskErrorEventData, 24);
CHECK_OFFSET(VeskErrorEventData, code, 0);
CHECK_OFFSET(VeskErrorEventData, message, 8);

/* The nested result starts at 8 and takes 40 bytes, the size asserted for VeskCallResult, which
   gives 48. Growing VeskCallResult therefore breaks this payload too, and both numbers have to
   move together. */
CHECK_SIZE(VeskResultEventData, 48);
CHECK_OFFSET(VeskResultEventData, code, 0);
CHECK_OFFSET(VeskResultEventData, result, 8);

/* The named reserved field covers bytes 4 to 8, which the compiler would otherwise fill with
   unnamed padding to align time. Since payload offsets count from byte 8 of the event, message at
   32 is found at byte 40 of the whole event. */
CHECK_SIZE(VeskLogEventData, 48);
CHECK_OFFSET(VeskLogEventData, level, 0);
CHECK_OFFSET(VeskLogEventData, reserved, 4);
CHECK_OFFSET(VeskLogEventData, time, 8);
CHECK_OFFSET(VeskLogEventData, target, 16);
CHECK_OFFSET(VeskLogEventData, message, 32);

CHECK_SIZE(VeskEndEventData, 4);
CHECK_SIZE(VeskZeroEventData, 4);
CHECK_SIZE(VeskCountEventData, 8);

/* automerged sits at 24 while the size is 32, so the end of the item is mostly padding when the
   flag is a single byte. That tail keeps the next item in an array aligned. */
CHECK_SIZE(VeskBranchDiffItem, 32);
CHECK_OFFSET(VeskBranchDiffItem, action, 0);
CHECK_OFFSET(VeskBranchDiffItem, path, 8);
CHECK_OFFSET(VeskBranchDiffItem, automerged, 24);

/* This is two 32 byte diff items back to back: second begins where first ends, and 2 * 32 gives
   64. Any growth of VeskBranchDiffItem moves second and doubles its effect on the total. */
CHECK_SIZE(VeskBranchDiffConflictEventData, 64);
CHECK_OFFSET(VeskBranchDiffConflictEventData, first, 0);
CHECK_OFFSET(VeskBranchDiffConflictEventData, second, 32);
CHECK_FITS(VeskBranchDiffConflictEventData);

CHECK_SIZE(VeskPathFilteredEventData, 24);
CHECK_OFFSET(VeskPathFilteredEventData, second_filter, 0);
CHECK_OFFSET(VeskPathFilteredEventData, path, 8);
CHECK_SIZE(VeskBranchListBeginEventData, 4);
/* parent takes 16 bytes and branch_point the remaining 32, with no padding. Entries in an array
   are therefore 48 bytes apart. */
CHECK_SIZE(VeskBranchStackEntry, 48);
CHECK_OFFSET(VeskBranchStackEntry, parent, 0);
CHECK_OFFSET(VeskBranchStackEntry, branch_point, 16);
/* id can start at 4 only because its type needs no more than 4 byte alignment. It does not reach
   name directly if it is 16 bytes long: it would end at 20, and name then waits until 24 for its
   own alignment. The two flags at 128 and 129 are followed by padding up to 136. */
CHECK_SIZE(VeskBranchListEntryEventData, 136);
CHECK_OFFSET(VeskBranchListEntryEventData, id, 4);
CHECK_OFFSET(VeskBranchListEntryEventData, name, 24);
CHECK_OFFSET(VeskBranchListEntryEventData, category, 40);
CHECK_OFFSET(VeskBranchListEntryEventData, latest, 56);
CHECK_OFFSET(VeskBranchListEntryEventData, stack, 88);
CHECK_OFFSET(VeskBranchListEntryEventData, creator, 104);
CHECK_OFFSET(VeskBranchListEntryEventData, created, 120);
CHECK_OFFSET(VeskBranchListEntryEventData, current, 128);
CHECK_OFFSET(VeskBranchListEntryEventData, archived, 129);
CHECK_SIZE(VeskBranchListEndEventData, 16);
CHECK_OFFSET(VeskBranchListEndEventData, count, 8);
CHECK_SIZE(VeskStageNodeEventData, 40);
CHECK_OFFSET(VeskStageNodeEventData, source, 0);
CHECK_OFFSET(VeskStageNodeEventData, path, 16);
CHECK_OFFSET(VeskStageNodeEventData, action, 32);
CHECK_SIZE(VeskVerifyFinishedEventData, 32);

CHECK_SIZE(VeskPathEventData, 16);
/* The 32 byte revision fields and the eight byte numbers keep each other aligned, for example
   revision_local from 184 to 216 and its number from 216 to 224. The last two flags are four bytes
   apart, at 264 and 268, unlike the neighbouring single byte flags in other payloads, so a reader
   must not assume one width for every flag. */
CHECK_SIZE(VeskRepositoryStatusRevisionEventData, 272);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, branch, 16);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, branch_name, 32);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, revision, 48);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, revision_number, 80);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, revision_staged, 88);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, revision_merged, 120);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, revision_merged_parent_branch, 152);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, revision_local, 184);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, revision_local_number, 216);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, revision_remote, 224);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, revision_remote_number, 256);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, is_local_ahead, 264);
CHECK_OFFSET(VeskRepositoryStatusRevisionEventData, remote_branch_exist, 268);
/* The bytes from 32 up to 40 are a packed run that begins with staged and ends with dirty at 39,
   directly before from_path. The run is full: one more single byte flag ahead of dirty would push
   dirty to 40, from_path to 48 and the size to 64. */
CHECK_SIZE(VeskRepositoryStatusChangeEventData, 56);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, size, 16);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, action, 24);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, kind, 28);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, staged, 32);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, dirty, 39);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, from_path, 40);
CHECK_SIZE(VeskRepositoryStatusSizeEventData, 16);
CHECK_SIZE(VeskRepositoryStatusSummaryEventData, 40);
/* Checking the last counter also guards the ones before it, since widening or inserting any of
   them would move copied away from 32. */
CHECK_OFFSET(VeskRepositoryStatusSummaryEventData, copied, 32);

/* An odd size of 17 is possible only when the struct has 1 byte alignment, because a size is
   always a multiple of the alignment. The fields must therefore stay made of bytes; adding a 4
   byte integer would bring in padding and round the size up. Callers must not assume that this
   payload ends on an aligned boundary. */
CHECK_SIZE(VeskUploadFinishedEventData, 17);
CHECK_OFFSET(VeskUploadFinishedEventData, fragment, 0);
CHECK_OFFSET(VeskUploadFinishedEventData, existed, 16);

CHECK_SIZE(VeskRepositoryConfigGetEventData, 32);
CHECK_OFFSET(VeskRepositoryConfigGetEventData, key, 0);
CHECK_OFFSET(VeskRepositoryConfigGetEventData, value, 16);

CHECK_SIZE(VeskNotificationLoopEventData, 16);
CHECK_SIZE(VeskStorageOpenEventData, 8);
CHECK_SIZE(VeskRevisionTreeLoadEventData, 8);

/* The storage payloads that follow mostly share one shape: eight leading bytes, a 48 byte address
   from 8 to 56, then the fields specific to the event from 56 on. Resizing the address would shift
   status, size, offset, code and flags in all of them at once. */
CHECK_SIZE(VeskStoragePutResultEventData, 64);
CHECK_OFFSET(VeskStoragePutResultEventData, address, 8);
CHECK_OFFSET(VeskStoragePutResultEventData, status, 56);
CHECK_SIZE(VeskStorageGetHeaderEventData, 64);
CHECK_OFFSET(VeskStorageGetHeaderEventData, size, 56);
CHECK_SIZE(VeskStorageGetDataEventData, 80);
CHECK_OFFSET(VeskStorageGetDataEventData, offset, 56);
CHECK_OFFSET(VeskStorageGetDataEventData, data, 64);
CHECK_OFFSET(VeskStorageGetDataEventData, length, 72);
CHECK_SIZE(VeskStorageGetResultEventData, 64);
CHECK_OFFSET(VeskStorageGetResultEventData, code, 56);
/* size_payload has only the four bytes from 60 to 64 here, while size_content has eight. In
   VeskRepositoryStoreImmutableQueryEventData the field of the same name starts at 64 and has eight
   bytes before the next one, so offsets and widths cannot be carried over between the two. */
CHECK_SIZE(VeskStorageGetMetadataEventData, 80);
CHECK_OFFSET(VeskStorageGetMetadataEventData, flags, 56);
CHECK_OFFSET(VeskStorageGetMetadataEventData, size_payload, 60);
CHECK_OFFSET(VeskStorageGetMetadataEventData, size_content, 64);
CHECK_OFFSET(VeskStorageGetMetadataEventData, code, 72);
/* Two 16 byte partitions come first, then the 48 byte source_address from 40 to 88 and the 16 byte
   target_context. The target is described by its partition and context, and code closes the record
   at 104. */
CHECK_SIZE(VeskStorageCopyEventData, 112);
CHECK_OFFSET(VeskStorageCopyEventData, source_partition, 8);
CHECK_OFFSET(VeskStorageCopyEventData, target_partition, 24);
CHECK_OFFSET(VeskStorageCopyEventData, source_address, 40);
CHECK_OFFSET(VeskStorageCopyEventData, target_context, 88);
CHECK_OFFSET(VeskStorageCopyEventData, code, 104);
/* Bytes 56 to 59 form a run from local_done to remote_skipped, and status follows at 60 on its 4
   byte boundary. The run is full, so a fifth single byte flag would move status to 64 and enlarge
   the payload. */
CHECK_SIZE(VeskStorageObliterateResultEventData, 64);
CHECK_OFFSET(VeskStorageObliterateResultEventData, local_done, 56);
CHECK_OFFSET(VeskStorageObliterateResultEventData, remote_skipped, 59);
CHECK_OFFSET(VeskStorageObliterateResultEventData, status, 60);
CHECK_SIZE(VeskStorageUploadResultEventData, 64);
CHECK_OFFSET(VeskStorageUploadResultEventData, skipped, 56);
CHECK_OFFSET(VeskStorageUploadResultEventData, status, 60);
/* value takes the 32 bytes from 8 to 40. The list entry further down places key in that same
   position and its own value after it, at 40, so the two records cannot be read through one
   layout. */
CHECK_SIZE(VeskStorageMutableValueEventData, 48);
CHECK_OFFSET(VeskStorageMutableValueEventData, value, 8);
CHECK_OFFSET(VeskStorageMutableValueEventData, code, 40);
CHECK_SIZE(VeskStorageMutableCodeEventData, 16);
CHECK_OFFSET(VeskStorageMutableCodeEventData, code, 8);
CHECK_SIZE(VeskStorageMutableListEntryEventData, 72);
CHECK_OFFSET(VeskStorageMutableListEntryEventData, key, 8);
CHECK_OFFSET(VeskStorageMutableListEntryEventData, value, 40);
/* current is a 32 byte field from 64 to 96, not a flag like the current member of
   VeskBranchListEntryEventData, which takes a single byte at 128. */
CHECK_SIZE(VeskRepositoryInstanceEventData, 104);
CHECK_OFFSET(VeskRepositoryInstanceEventData, path, 16);
CHECK_OFFSET(VeskRepositoryInstanceEventData, branch_name, 32);
CHECK_OFFSET(VeskRepositoryInstanceEventData, branch_id, 48);
CHECK_OFFSET(VeskRepositoryInstanceEventData, current, 64);
CHECK_OFFSET(VeskRepositoryInstanceEventData, stale, 96);
CHECK_SIZE(VeskBranchInstancesEventData, 48);
CHECK_OFFSET(VeskBranchInstancesEventData, ids, 16);
CHECK_OFFSET(VeskBranchInstancesEventData, paths, 32);

CHECK_SIZE(VeskRepositoryCreateEventData, 48);
CHECK_OFFSET(VeskRepositoryCreateEventData, name, 16);
CHECK_OFFSET(VeskRepositoryCreateEventData, root, 32);
CHECK_SIZE(VeskCloneProgressEventData, 72);
CHECK_OFFSET(VeskCloneProgressEventData, bytes_found, 56);
CHECK_OFFSET(VeskCloneProgressEventData, finished, 64);
CHECK_SIZE(VeskCloneBeginEventData, 80);
CHECK_OFFSET(VeskCloneBeginEventData, branch, 16);
CHECK_OFFSET(VeskCloneBeginEventData, revision, 32);
CHECK_OFFSET(VeskCloneBeginEventData, root, 64);
/* progress starts at 16 and 72 bytes remain, the size asserted for VeskCloneProgressEventData. A
   counter added to the progress record would therefore change both payloads. */
CHECK_SIZE(VeskCloneEndEventData, 88);
CHECK_OFFSET(VeskCloneEndEventData, progress, 16);
CHECK_SIZE(VeskCloneCountEventData, 8);
CHECK_SIZE(VeskCloneDependencyEventData, 48);
CHECK_OFFSET(VeskCloneDependencyEventData, dependency, 16);
CHECK_OFFSET(VeskCloneDependencyEventData, tags, 32);
CHECK_SIZE(VeskRepositoryListEntryEventData, 32);
CHECK_OFFSET(VeskRepositoryListEntryEventData, name, 16);

CHECK_SIZE(VeskRepositoryDumpBeginEventData, 48);
CHECK_OFFSET(VeskRepositoryDumpBeginEventData, revision, 16);
CHECK_SIZE(VeskRepositoryDumpRevisionEventData, 80);
CHECK_OFFSET(VeskRepositoryDumpRevisionEventData, revision, 8);
CHECK_OFFSET(VeskRepositoryDumpRevisionEventData, tree, 40);
CHECK_OFFSET(VeskRepositoryDumpRevisionEventData, tree_value, 72);
CHECK_SIZE(VeskRepositoryDumpEndEventData, 4);
/* node, parent, sibling and mode are packed four bytes apart from 16 to 32, so size lands on an 8
   byte boundary without padding. Inserting one more 4 byte field there would push size to 40. */
CHECK_SIZE(VeskRepositoryStateDumpEventData, 64);
CHECK_OFFSET(VeskRepositoryStateDumpEventData, node, 16);
CHECK_OFFSET(VeskRepositoryStateDumpEventData, parent, 20);
CHECK_OFFSET(VeskRepositoryStateDumpEventData, sibling, 24);
CHECK_OFFSET(VeskRepositoryStateDumpEventData, mode, 28);
CHECK_OFFSET(VeskRepositoryStateDumpEventData, size, 32);
CHECK_OFFSET(VeskRepositoryStateDumpEventData, flags, 40);
CHECK_OFFSET(VeskRepositoryStateDumpEventData, detail, 48);

/* has_payload and nested use bytes 56 and 57, and flags starts at 60, which leaves two bytes that
   no check names. A caller should not rely on the content of those bytes, since padding has no
   defined value. */
CHECK_SIZE(VeskRepositoryStoreImmutableQueryEventData, 80);
CHECK_OFFSET(VeskRepositoryStoreImmutableQueryEventData, remote, 48);
CHECK_OFFSET(VeskRepositoryStoreImmutableQueryEventData, status, 52);
CHECK_OFFSET(VeskRepositoryStoreImmutableQueryEventData, has_payload, 56);
CHECK_OFFSET(VeskRepositoryStoreImmutableQueryEventData, nested, 57);
CHECK_OFFSET(VeskRepositoryStoreImmutableQueryEventData, flags, 60);
CHECK_OFFSET(VeskRepositoryStoreImmutableQueryEventData, size_payload, 64);
CHECK_OFFSET(VeskRepositoryStoreImmutableQueryEventData, size_content, 72);

/* parent and merge_parent are 32 bytes each and end the record exactly at 120, so both are always
   present in the layout, whether or not a revision has a second parent. */
CHECK_SIZE(VeskRevisionInfoEventData, 120);
CHECK_OFFSET(VeskRevisionInfoEventData, revision, 16);
CHECK_OFFSET(VeskRevisionInfoEventData, revision_number, 48);
CHECK_OFFSET(VeskRevisionInfoEventData, parent, 56);
CHECK_OFFSET(VeskRevisionInfoEventData, merge_parent, 88);
CHECK_SIZE(VeskRevisionInfoNodeEventData, 32);
CHECK_OFFSET(VeskRevisionInfoNodeEventData, size, 16);
CHECK_OFFSET(VeskRevisionInfoNodeEventData, action, 24);
CHECK_OFFSET(VeskRevisionInfoNodeEventData, modified, 28);
CHECK_OFFSET(VeskRevisionInfoNodeEventData, merged, 29);
CHECK_OFFSET(VeskRevisionInfoNodeEventData, is_file, 30);
/* From byte 22 on, the addresses and ids follow each other without alignment: 22 + 32 = 54, 54 +
   16 = 70, 70 + 32 = 102, and 102 + 16 = 118, padded to 120. They have to be copied or compared as
   bytes, because reading them through a pointer to a wider integer would be misaligned. */
CHECK_SIZE(VeskRevisionDiffChangeEventData, 120);
CHECK_OFFSET(VeskRevisionDiffChangeEventData, action, 16);
CHECK_OFFSET(VeskRevisionDiffChangeEventData, source_is_file, 20);
CHECK_OFFSET(VeskRevisionDiffChangeEventData, target_is_file, 21);
CHECK_OFFSET(VeskRevisionDiffChangeEventData, source_address, 22);
CHECK_OFFSET(VeskRevisionDiffChangeEventData, source_id, 54);
CHECK_OFFSET(VeskRevisionDiffChangeEventData, target_address, 70);
CHECK_OFFSET(VeskRevisionDiffChangeEventData, target_id, 102);
CHECK_SIZE(VeskRevisionFindEventData, 32);
CHECK_SIZE(VeskRevisionHistoryBranchEventData, 32);
CHECK_OFFSET(VeskRevisionHistoryBranchEventData, branch, 16);
CHECK_SIZE(VeskRevisionHistoryEntryEventData, 104);
CHECK_OFFSET(VeskRevisionHistoryEntryEventData, revision_number, 32);
CHECK_OFFSET(VeskRevisionHistoryEntryEventData, parent, 40);
CHECK_OFFSET(VeskRevisionHistoryEntryEventData, merge_parent, 72);
/* signature has 16 bytes here, from 32 to 48, not the 32 that revision fields take in the
   neighbouring payloads. Treating it as such a field would run into revision_number. */
CHECK_SIZE(VeskRevisionLookupEventData, 64);
CHECK_OFFSET(VeskRevisionLookupEventData, branch, 16);
CHECK_OFFSET(VeskRevisionLookupEventData, signature, 32);
CHECK_OFFSET(VeskRevisionLookupEventData, revision_number, 48);
CHECK_OFFSET(VeskRevisionLookupEventData, remote, 56);
CHECK_OFFSET(VeskRevisionLookupEventData, local, 57);
/* The offsets from action to is_link and the total of 40 match those of
   VeskBranchMergeIntoFileEventData. A change to one record makes the two differ, which matters to
   a caller that handles both with the same code. */
CHECK_SIZE(VeskRevisionRestoreFileEventData, 40);
CHECK_OFFSET(VeskRevisionRestoreFileEventData, action, 16);
CHECK_OFFSET(VeskRevisionRestoreFileEventData, size, 24);
CHECK_OFFSET(VeskRevisionRestoreFileEventData, is_file, 32);
CHECK_OFFSET(VeskRevisionRestoreFileEventData, is_directory, 33);
CHECK_OFFSET(VeskRevisionRestoreFileEventData, is_link, 34);
/* The current and target sides repeat one pattern, a 32 byte revision followed by its eight byte
   number: 64 and 96 for the first, 104 and 136 for the second. The distance between the sides is
   thus 40 bytes. */
CHECK_SIZE(VeskRevisionSyncBeginEventData, 152);
CHECK_OFFSET(VeskRevisionSyncBeginEventData, repository, 16);
CHECK_OFFSET(VeskRevisionSyncBeginEventData, branch, 32);
CHECK_OFFSET(VeskRevisionSyncBeginEventData, branch_name, 48);
CHECK_OFFSET(VeskRevisionSyncBeginEventData, current_revision, 64);
CHECK_OFFSET(VeskRevisionSyncBeginEventData, current_revision_number, 96);
CHECK_OFFSET(VeskRevisionSyncBeginEventData, target_revision, 104);
CHECK_OFFSET(VeskRevisionSyncBeginEventData, target_revision_number, 136);
CHECK_OFFSET(VeskRevisionSyncBeginEventData, target_is_branch_latest, 144);
CHECK_OFFSET(VeskRevisionSyncBeginEventData, target_is_local, 145);
CHECK_SIZE(VeskRevisionSyncEndEventData, 64);
CHECK_OFFSET(VeskRevisionSyncEndEventData, revision, 16);
CHECK_OFFSET(VeskRevisionSyncEndEventData, revision_number, 48);
CHECK_OFFSET(VeskRevisionSyncEndEventData, merge_pending, 56);
CHECK_OFFSET(VeskRevisionSyncEndEventData, has_conflicts, 57);

CHECK_SIZE(VeskSharedStoreInfoEventData, 56);
CHECK_OFFSET(VeskSharedStoreInfoEventData, remotes, 8);
CHECK_OFFSET(VeskSharedStoreInfoEventData, paths, 24);
CHECK_OFFSET(VeskSharedStoreInfoEventData, found, 40);

CHECK_SIZE(VeskAuthUserInfoEventData, 32);
CHECK_OFFSET(VeskAuthUserInfoEventData, display_name, 16);
/* The flag at 64 is alone in its eight byte slot because expires_at has to start at 72. In
   VeskAuthIdentityEventData the order differs: expires_at comes before token, so the two records
   need separate readers. */
CHECK_SIZE(VeskAuthUserTokenEventData, 80);
CHECK_OFFSET(VeskAuthUserTokenEventData, name, 16);
CHECK_OFFSET(VeskAuthUserTokenEventData, token, 32);
CHECK_OFFSET(VeskAuthUserTokenEventData, preferred_username, 48);
CHECK_OFFSET(VeskAuthUserTokenEventData, is_service_account, 64);
CHECK_OFFSET(VeskAuthUserTokenEventData, expires_at, 72);
CHECK_SIZE(VeskAuthIdentityEventData, 88);
CHECK_OFFSET(VeskAuthIdentityEventData, repository, 16);
CHECK_OFFSET(VeskAuthIdentityEventData, user_id, 32);
CHECK_OFFSET(VeskAuthIdentityEventData, acceptable_root_domains, 48);
CHECK_OFFSET(VeskAuthIdentityEventData, expires_at, 64);
CHECK_OFFSET(VeskAuthIdentityEventData, token, 72);

CHECK_SIZE(VeskNotificationBranchCreatedEventData, 16);
CHECK_SIZE(VeskNotificationBranchDeletedEventData, 16);
CHECK_SIZE(VeskNotificationBranchPushedEventData, 72);
CHECK_OFFSET(VeskNotificationBranchPushedEventData, revision_number, 32);
CHECK_OFFSET(VeskNotificationBranchPushedEventData, branch, 40);
CHECK_OFFSET(VeskNotificationBranchPushedEventData, user_id, 56);
/* branch and resources each take 16 bytes after a leading 16 byte field. The unlocked payload is
   held only to the same total of 48. */
CHECK_SIZE(VeskNotificationLockedEventData, 48);
CHECK_OFFSET(VeskNotificationLockedEventData, branch, 16);
CHECK_OFFSET(VeskNotificationLockedEventData, resources, 32);
CHECK_SIZE(VeskNotificationUnlockedEventData, 48);

/* Event numbers are as much a part of the binary contract as offsets, since a compiled caller has
   them built in as constants. Inserting an enumerator in the middle of an implicitly numbered run
   would renumber those after it and fail here. The conditions are joined, so a failure names the
   group and not the value that moved. */
_Static_assert(VESK_EVENT_ERROR == 1 && VESK_EVENT_RESULT == 2 && VESK_EVENT_METADATA_ENTRY == 3 &&
               VESK_EVENT_LOG == 4 && VESK_EVENT_END == 5, "frame event types");
_Static_assert(VESK_EVENT_STORAGE_OPEN == 191 && VESK_EVENT_REVISION_TREE_LOAD == 200 &&
               VESK_EVENT_COMPACTION_FINISHED == 225, "catalogue event types");
_Static_assert(VESK_EVENT_REPOSITORY_CREATE == 131 && VESK_EVENT_REPOSITORY_DUMP_BEGIN == 140 &&
               VESK_EVENT_REPOSITORY_DUMP_END == 141 && VESK_EVENT_REPOSITORY_LIST_ENTRY == 142 &&
               VESK_EVENT_REPOSITORY_DUMP_START_NODE == 149 && VESK_EVENT_STATE_DUMP_NODE == 150 &&
               VESK_EVENT_STORE_IMMUTABLE_QUERY == 155 && VESK_EVENT_SHARED_STORE_INFO == 189,
               "repository event types");
/* For notifications only 181 and 185 are compared. These two ends catch an insertion that shifts
   the run, but a swap of two values strictly between them would not be noticed here. */
_Static_assert(VESK_EVENT_AUTH_USER_INFO == 8 && VESK_EVENT_AUTH_USER_TOKEN == 9 && VESK_EVENT_AUTH_IDENTITY == 10 &&
               VESK_EVENT_NOTIFY_BRANCH_CREATED == 181 && VESK_EVENT_NOTIFY_UNLOCKED == 185,
               "authentication and notification event types");
_Static_assert(VESK_EVENT_REVISION_INFO == 160 && VESK_EVENT_REVISION_INFO_CHANGE == 161 &&
               VESK_EVENT_REVISION_DIFF == 162 && VESK_EVENT_REVISION_FIND == 163 &&
               VESK_EVENT_REVISION_HISTORY_BEGIN == 164 && VESK_EVENT_REVISION_HISTORY_ENTRY == 165 &&
               VESK_EVENT_REVISION_RESOLVED == 175, "revision event types");

/* Some of the lock payloads are held by size and others by offset alone. Where only offsets are
   listed, inserting a field before a checked one fails, while appending one after locked_at does
   not. */
CHECK_SIZE(VeskLockFileAcquireBeginEventData, 16);
CHECK_OFFSET(VeskLockFileReleaseBeginEventData, unaffected, 8);
CHECK_SIZE(VeskLockFileAcquirePathEventData, 16);
CHECK_SIZE(VeskLockFileReleasePathEventData, 16);
CHECK_SIZE(VeskLockFileStatusBeginEventData, 8);
CHECK_SIZE(VeskLockFileQueryBeginEventData, 8);
CHECK_OFFSET(VeskLockFileStatusEntryEventData, owner, 16);
CHECK_OFFSET(VeskLockFileStatusEntryEventData, locked_at, 32);
/* The query entry carries path at 16, which moves owner and locked_at 16 bytes further than in the
   status entry: 32 and 48 instead of 16 and 32. */
CHECK_OFFSET(VeskLockFileQueryEntryEventData, path, 16);
CHECK_OFFSET(VeskLockFileQueryEntryEventData, owner, 32);
CHECK_OFFSET(VeskLockFileQueryEntryEventData, locked_at, 48);
/* local_latest, remote_latest and branch_point take 32 bytes each, while parent takes 16. stack
   has 16 bytes from 184, too few for even one 48 byte VeskBranchStackEntry, so the entries
   themselves are not stored inline. */
CHECK_OFFSET(VeskBranchInfoEventData, name, 16);
CHECK_OFFSET(VeskBranchInfoEventData, category, 32);
CHECK_OFFSET(VeskBranchInfoEventData, local_latest, 48);
CHECK_OFFSET(VeskBranchInfoEventData, remote_latest, 80);
CHECK_OFFSET(VeskBranchInfoEventData, parent, 112);
CHECK_OFFSET(VeskBranchInfoEventData, branch_point, 128);
CHECK_OFFSET(VeskBranchInfoEventData, creator, 160);
CHECK_OFFSET(VeskBranchInfoEventData, created, 176);
CHECK_OFFSET(VeskBranchInfoEventData, stack, 184);
CHECK_OFFSET(VeskBranchInfoEventData, branch_flag, 200);
CHECK_SIZE(VeskBranchInfoEventData, 208);
CHECK_OFFSET(VeskRepositoryInfoEventData, repository_id, 16);
CHECK_OFFSET(VeskRepositoryInfoEventData, name, 32);
CHECK_OFFSET(VeskRepositoryInfoEventData, description, 48);
CHECK_OFFSET(VeskRepositoryInfoEventData, default_branch, 64);
CHECK_OFFSET(VeskRepositoryInfoEventData, default_branch_name, 80);
CHECK_OFFSET(VeskRepositoryInfoEventData, creator, 96);
CHECK_OFFSET(VeskRepositoryInfoEventData, created, 112);
CHECK_SIZE(VeskRepositoryInfoEventData, 120);

/* The three operations do not number their steps in the same order, so one number cannot be
   derived from another. From conflict to resolve file the step is 29 to 42 for a branch merge, 50
   to 53 for a cherry pick, and 61 back to 59 for a revert. Each value has to be matched by its own
   name. */
_Static_assert(VESK_EVENT_BRANCH_MERGE_CONFLICT == 29 && VESK_EVENT_BRANCH_MERGE_UNRESOLVE_FILE == 31 &&
               VESK_EVENT_BRANCH_MERGE_UNRESOLVE_END == 32 && VESK_EVENT_BRANCH_MERGE_RESOLVE_FILE == 42 &&
               VESK_EVENT_BRANCH_MERGE_RESOLVE_END == 43 && VESK_EVENT_CHERRY_PICK_CONFLICT == 50 &&
               VESK_EVENT_CHERRY_PICK_UNRESOLVE_FILE == 51 && VESK_EVENT_CHERRY_PICK_UNRESOLVE_END == 52 &&
               VESK_EVENT_CHERRY_PICK_RESOLVE_FILE == 53 && VESK_EVENT_CHERRY_PICK_RESOLVE_END == 54 &&
               VESK_EVENT_REVERT_RESOLVE_FILE == 59 && VESK_EVENT_REVERT_RESOLVE_END == 60 &&
               VESK_EVENT_REVERT_CONFLICT == 61 && VESK_EVENT_REVERT_UNRESOLVE_FILE == 62 &&
               VESK_EVENT_REVERT_UNRESOLVE_END == 63,
               "merge resolve cycle event types");
CHECK_SIZE(VeskMergePathEventData, 16);
CHECK_OFFSET(VeskMergePathEventData, path, 0);
CHECK_SIZE(VeskBranchMergeResolveFileEventData, 16);
CHECK_SIZE(VeskBranchMergeUnresolveFileEventData, 16);
/* A 16 byte repository_id and a 32 byte staged_state make up 48. The two end events below are held
   to the same total, so a field added to just one of them is caught. */
CHECK_SIZE(VeskMergeStagedEventData, 48);
CHECK_OFFSET(VeskMergeStagedEventData, repository_id, 0);
CHECK_OFFSET(VeskMergeStagedEventData, staged_state, 16);
CHECK_SIZE(VeskBranchMergeResolveEndEventData, 48);
CHECK_SIZE(VeskBranchMergeUnresolveEndEventData, 48);
CHECK_FITS(VeskMergeStagedEventData);
_Static_assert(VESK_EVENT_BRANCH_MERGE_ABORT_BEGIN == 17 && VESK_EVENT_BRANCH_MERGE_ABORT_END == 18 &&
               VESK_EVENT_BRANCH_MERGE_START_BEGIN == 44 && VESK_EVENT_BRANCH_MERGE_START_END == 45 &&
               VESK_EVENT_CHERRY_PICK_ABORT_BEGIN == 48 && VESK_EVENT_CHERRY_PICK_ABORT_END == 49,
               "merge start and abort event types");
/* The begin payload of a revert, checked further down, has the same positions: 16 bytes of branch,
   32 of revision, then the number at 48. */
CHECK_OFFSET(VeskBranchMergeStartBeginEventData, source_branch, 0);
CHECK_OFFSET(VeskBranchMergeStartBeginEventData, source_revision, 16);
CHECK_OFFSET(VeskBranchMergeStartBeginEventData, source_revision_number, 48);
CHECK_SIZE(VeskBranchMergeStartBeginEventData, 56);
/* realization is a nested record that fills the first 72 bytes. Anything added to it moves
   staged_state and conflicts, although neither of them changed. */
CHECK_OFFSET(VeskBranchMergeStartEndEventData, realization, 0);
CHECK_OFFSET(VeskBranchMergeStartEndEventData, staged_state, 72);
CHECK_OFFSET(VeskBranchMergeStartEndEventData, conflicts, 104);
CHECK_SIZE(VeskBranchMergeStartEndEventData, 112);
CHECK_OFFSET(VeskRevisionRevertBeginEventData, branch, 0);
CHECK_OFFSET(VeskRevisionRevertBeginEventData, revision, 16);
CHECK_OFFSET(VeskRevisionRevertBeginEventData, revision_number, 48);
CHECK_SIZE(VeskRevisionRevertBeginEventData, 56);
CHECK_OFFSET(VeskBranchMergeIntoCountEventData, count, 0);
CHECK_SIZE(VeskBranchMergeIntoCountEventData, 8);
CHECK_OFFSET(VeskBranchMergeIntoFileEventData, path, 0);
CHECK_OFFSET(VeskBranchMergeIntoFileEventData, action, 16);
CHECK_OFFSET(VeskBranchMergeIntoFileEventData, size, 24);
CHECK_OFFSET(VeskBranchMergeIntoFileEventData, is_file, 32);
CHECK_OFFSET(VeskBranchMergeIntoFileEventData, is_directory, 33);
CHECK_OFFSET(VeskBranchMergeIntoFileEventData, is_link, 34);
CHECK_SIZE(VeskBranchMergeIntoFileEventData, 40);
CHECK_OFFSET(VeskBranchMergeIntoUploadEventData, fragments_uploaded, 0);
CHECK_OFFSET(VeskBranchMergeIntoUploadEventData, fragments_total, 8);
CHECK_SIZE(VeskBranchMergeIntoUploadEventData, 16);
CHECK_OFFSET(VeskBranchMergeIntoEndEventData, revision, 0);
CHECK_OFFSET(VeskBranchMergeIntoEndEventData, revision_number, 32);
CHECK_SIZE(VeskBranchMergeIntoEndEventData, 40);
CHECK_OFFSET(VeskMergeAbortBeginEventData, staged_state, 0);
CHECK_OFFSET(VeskMergeAbortBeginEventData, current_state, 32);
CHECK_SIZE(VeskMergeAbortBeginEventData, 64);
CHECK_SIZE(VeskMergeAbortEndEventData, 4);
CHECK_SIZE(VeskBranchMergeAbortEndEventData, 4);
CHECK_SIZE(VeskFileStageBeginEventData, 8);
/* total is the last field, at 64, so it also guards the position of the counters ahead of it. With
   eight byte counters, files_modified at 32 is the fifth and total the ninth. */
CHECK_OFFSET(VeskFileStageProgressEventData, files_modified, 32);
CHECK_OFFSET(VeskFileStageProgressEventData, total, 64);
CHECK_SIZE(VeskFileStageProgressEventData, 72);
CHECK_OFFSET(VeskFileStageEndEventData, staged_state, 16);
CHECK_SIZE(VeskFileStageEndEventData, 48);
CHECK_SIZE(VeskFileUnstageBeginEventData, 8);
CHECK_OFFSET(VeskFileUnstageProgressEventData, files, 16);
CHECK_OFFSET(VeskFileUnstageProgressEventData, total, 32);
CHECK_SIZE(VeskFileUnstageProgressEventData, 40);
CHECK_OFFSET(VeskFileUnstageRevisionEventData, staged_state, 16);
CHECK_SIZE(VeskFileUnstageRevisionEventData, 48);
CHECK_OFFSET(VeskFileUnstageNodeEventData, kind, 16);
CHECK_SIZE(VeskFileUnstageNodeEventData, 24);
/* path_length is a field of its own at 8, directly in this record. Text needs its length to be
   read correctly, so the two have to be taken together. */
CHECK_OFFSET(VeskRealizeEntryEventData, path_length, 8);
CHECK_OFFSET(VeskRealizeEntryEventData, size, 16);
CHECK_OFFSET(VeskRealizeEntryEventData, action, 24);
CHECK_OFFSET(VeskRealizeEntryEventData, is_file, 28);
CHECK_SIZE(VeskRealizeEntryEventData, 32);
/* The counters run in steps of eight up to bytes_total at 56. totals_complete starts at 64 and the
   size is 72, so the rest of that last slot is padding if the flag is narrower than eight bytes. */
CHECK_OFFSET(VeskRealizeProgressEventData, files_total, 8);
CHECK_OFFSET(VeskRealizeProgressEventData, deletes_done, 16);
CHECK_OFFSET(VeskRealizeProgressEventData, deletes_total, 24);
CHECK_OFFSET(VeskRealizeProgressEventData, conflicts_merged, 32);
CHECK_OFFSET(VeskRealizeProgressEventData, conflicts_unresolved, 40);
CHECK_OFFSET(VeskRealizeProgressEventData, bytes_done, 48);
CHECK_OFFSET(VeskRealizeProgressEventData, bytes_total, 56);
CHECK_OFFSET(VeskRealizeProgressEventData, totals_complete, 64);
CHECK_SIZE(VeskRealizeProgressEventData, 72);
CHECK_SIZE(VeskFileWriteEventData, 16);
CHECK_SIZE(VeskFileResetBeginEventData, 8);
CHECK_OFFSET(VeskFileResetProgressEventData, deleted_directories, 8);
CHECK_OFFSET(VeskFileResetProgressEventData, reset_files, 16);
CHECK_OFFSET(VeskFileResetProgressEventData, deleted_files, 24);
CHECK_SIZE(VeskFileResetProgressEventData, 32);
CHECK_SIZE(VeskFileResetEndEventData, 32);
CHECK_OFFSET(VeskFileResetFileEventData, action, 16);
CHECK_OFFSET(VeskFileResetFileEventData, from_path, 24);
CHECK_SIZE(VeskFileResetFileEventData, 40);

CHECK_OFFSET(VeskFileDiffEventData, diff, 16);
CHECK_OFFSET(VeskFileDiffEventData, action, 32);
CHECK_SIZE(VeskFileDiffEventData, 40);
/* address has 48 bytes here, from 136 to 184. In VeskFileInfoEventData the field of that name has
   only 32, from 32 to 64, with a separate 16 byte id before it, so a copy sized for one does not
   suit the other. */
CHECK_OFFSET(VeskFileHistoryEventData, repository, 16);
CHECK_OFFSET(VeskFileHistoryEventData, revision, 32);
CHECK_OFFSET(VeskFileHistoryEventData, number, 64);
CHECK_OFFSET(VeskFileHistoryEventData, parent, 72);
CHECK_OFFSET(VeskFileHistoryEventData, merge_parent, 104);
CHECK_OFFSET(VeskFileHistoryEventData, address, 136);
CHECK_OFFSET(VeskFileHistoryEventData, size, 184);
CHECK_OFFSET(VeskFileHistoryEventData, action, 192);
CHECK_SIZE(VeskFileHistoryEventData, 200);
CHECK_OFFSET(VeskFileInfoEventData, id, 16);
CHECK_OFFSET(VeskFileInfoEventData, address, 32);
/* The eight bytes from 64 to 72 hold the flags and mode together. mode starts at 70 and size at
   72, which leaves it two bytes; widening it to four would move it to 72 and shift everything that
   follows. */
CHECK_OFFSET(VeskFileInfoEventData, is_file, 64);
CHECK_OFFSET(VeskFileInfoEventData, untracked, 68);
CHECK_OFFSET(VeskFileInfoEventData, mode, 70);
CHECK_OFFSET(VeskFileInfoEventData, size, 72);
CHECK_OFFSET(VeskFileInfoEventData, local_size, 80);
CHECK_OFFSET(VeskFileInfoEventData, local_address, 88);
CHECK_OFFSET(VeskFileInfoEventData, filtered_size, 120);
CHECK_SIZE(VeskFileInfoEventData, 128);
CHECK_OFFSET(VeskFileHashEventData, size, 16);
CHECK_OFFSET(VeskFileHashEventData, address, 24);
CHECK_SIZE(VeskFileHashEventData, 56);
CHECK_OFFSET(VeskFileDumpEventData, flags, 48);
CHECK_OFFSET(VeskFileDumpEventData, size_payload, 52);
CHECK_OFFSET(VeskFileDumpEventData, size_content, 56);
CHECK_OFFSET(VeskFileDumpEventData, query_match, 64);
CHECK_SIZE(VeskFileDumpEventData, 72);
CHECK_OFFSET(VeskFileObliterateEventData, payloads_removed, 48);
CHECK_OFFSET(VeskFileObliterateEventData, payloads_unreferenced, 56);
CHECK_SIZE(VeskFileObliterateEventData, 64);
/* The counters take eight byte slots, and walk_finished comes last, at 72. Inserting a counter
   anywhere before it would move at least one of the offsets checked here. */
CHECK_OFFSET(VeskCommitProgressEventData, directories_counted, 8);
CHECK_OFFSET(VeskCommitProgressEventData, files_changed, 40);
CHECK_OFFSET(VeskCommitProgressEventData, files_deleted, 48);
CHECK_OFFSET(VeskCommitProgressEventData, bytes_queued, 64);
CHECK_OFFSET(VeskCommitProgressEventData, walk_finished, 72);
CHECK_SIZE(VeskCommitProgressEventData, 80);
CHECK_OFFSET(VeskRevisionCommitEventData, branch, 16);
CHECK_OFFSET(VeskRevisionCommitEventData, revision, 32);
CHECK_OFFSET(VeskRevisionCommitEventData, revision_number, 64);
CHECK_OFFSET(VeskRevisionCommitEventData, parent, 72);
CHECK_OFFSET(VeskRevisionCommitEventData, merge_parent, 104);
CHECK_SIZE(VeskRevisionCommitEventData, 136);
CHECK_SIZE(VeskFileMetadataClearEventData, 16);
CHECK_SIZE(VeskRevisionMetadataClearEventData, 32);
CHECK_OFFSET(VeskFileDependencyBeginEventData, dependency_count, 8);
CHECK_SIZE(VeskFileDependencyBeginEventData, 16);
CHECK_OFFSET(VeskFileDependencyEntryEventData, dependency, 16);
CHECK_OFFSET(VeskFileDependencyEntryEventData, tags, 32);
CHECK_SIZE(VeskFileDependencyEntryEventData, 48);
CHECK_SIZE(VeskFileDependencyAddEndEventData, 8);
CHECK_SIZE(VeskFileDependencyRemoveEndEventData, 8);
CHECK_SIZE(VeskFileDependencyListBeginEventData, 8);
CHECK_OFFSET(VeskFileDependencyListPathBeginEventData, entry_count, 16);
CHECK_SIZE(VeskFileDependencyListPathBeginEventData, 24);
/* tags starts at 16 here but at 32 in VeskFileDependencyEntryEventData, where dependency comes
   first. The dependency list events are laid out separately from the add and remove ones and
   cannot share a reader. */
CHECK_OFFSET(VeskFileDependencyListEntryEventData, tags, 16);
CHECK_OFFSET(VeskFileDependencyListEntryEventData, transitive, 32);
CHECK_SIZE(VeskFileDependencyListEntryEventData, 40);
CHECK_SIZE(VeskFileDependencyListPathEndEventData, 16);
CHECK_SIZE(VeskFileDependencyListEndEventData, 8);
CHECK_OFFSET(VeskBranchCreateEventData, branch_name, 0);
CHECK_OFFSET(VeskBranchCreateEventData, latest, 16);
CHECK_OFFSET(VeskBranchCreateEventData, latest_changed, 48);
CHECK_SIZE(VeskBranchCreateEventData, 56);
/* The flags begin at 144 with up_to_date and reach layer at 147. The size is a multiple of eight,
   so the record is padded to 152, and a few more single byte flags after layer would not change
   the size, only the meaning of those bytes. */
CHECK_OFFSET(VeskBranchPushBeginEventData, repository_id, 16);
CHECK_OFFSET(VeskBranchPushBeginEventData, branch_id, 32);
CHECK_OFFSET(VeskBranchPushBeginEventData, branch_name, 48);
CHECK_OFFSET(VeskBranchPushBeginEventData, found_latest, 64);
CHECK_OFFSET(VeskBranchPushBeginEventData, revision, 96);
CHECK_OFFSET(VeskBranchPushBeginEventData, remote_changes, 128);
CHECK_OFFSET(VeskBranchPushBeginEventData, revisions_to_push, 136);
CHECK_OFFSET(VeskBranchPushBeginEventData, up_to_date, 144);
CHECK_OFFSET(VeskBranchPushBeginEventData, layer, 147);
CHECK_SIZE(VeskBranchPushBeginEventData, 152);
CHECK_OFFSET(VeskBranchPushReparentEventData, new_parent, 64);
CHECK_SIZE(VeskBranchPushReparentEventData, 96);
CHECK_SIZE(VeskBranchPushRevisionEventData, 32);
CHECK_SIZE(VeskBranchPushUploadBeginEventData, 16);
CHECK_OFFSET(VeskBranchPushUploadProgressEventData, fragments_total, 8);
CHECK_OFFSET(VeskBranchPushUploadProgressEventData, bytes_read, 24);
CHECK_SIZE(VeskBranchPushUploadProgressEventData, 32);
CHECK_SIZE(VeskBranchPushUploadEndEventData, 16);
CHECK_OFFSET(VeskBranchPushRevisionBeginEventData, revision, 32);
CHECK_SIZE(VeskBranchPushRevisionBeginEventData, 64);
CHECK_OFFSET(VeskBranchPushRevisionRenamedEventData, revision_number, 64);
CHECK_SIZE(VeskBranchPushRevisionRenamedEventData, 72);
/* The positions up to revision_number match the renamed payload, whose number is also at 64.
   message then takes 72 to 88, and the flag after it is padded out to 96. */
CHECK_OFFSET(VeskBranchPushRevisionEndEventData, revision_number, 64);
CHECK_OFFSET(VeskBranchPushRevisionEndEventData, message, 72);
CHECK_OFFSET(VeskBranchPushRevisionEndEventData, fast_forward_merged, 88);
CHECK_SIZE(VeskBranchPushRevisionEndEventData, 96);
CHECK_OFFSET(VeskBranchResetEventData, branch_name, 16);
CHECK_OFFSET(VeskBranchResetEventData, revision, 32);
CHECK_SIZE(VeskBranchResetEventData, 64);
/* Three 32 byte revisions follow one another at 32, 64 and 96, so exchanging two of them would
   leave the size at 136. Only the separate offset checks catch such a swap. */
CHECK_OFFSET(VeskBranchSwitchEventData, branch_name, 16);
CHECK_OFFSET(VeskBranchSwitchEventData, latest, 32);
CHECK_OFFSET(VeskBranchSwitchEventData, remote_latest, 64);
CHECK_OFFSET(VeskBranchSwitchEventData, revision, 96);
CHECK_OFFSET(VeskBranchSwitchEventData, from_remote, 128);
CHECK_SIZE(VeskBranchSwitchEventData, 136);
CHECK_OFFSET(VeskLinkChangeEventData, repository, 16);
CHECK_OFFSET(VeskLinkChangeEventData, branch, 32);
CHECK_OFFSET(VeskLinkChangeEventData, revision, 48);
CHECK_OFFSET(VeskLinkChangeEventData, action, 80);
CHECK_SIZE(VeskLinkChangeEventData, 88);
CHECK_FITS(VeskLinkChangeEventData);
/* node and target_node each occupy an eight byte slot between 16 byte text fields, so path begins
   at 24 and source_path at 48. */
CHECK_OFFSET(VeskLinkListEntryEventData, node, 16);
CHECK_OFFSET(VeskLinkListEntryEventData, path, 24);
CHECK_OFFSET(VeskLinkListEntryEventData, target_node, 40);
CHECK_OFFSET(VeskLinkListEntryEventData, source_path, 48);
CHECK_OFFSET(VeskLinkListEntryEventData, branch, 64);
CHECK_OFFSET(VeskLinkListEntryEventData, branch_name, 80);
CHECK_OFFSET(VeskLinkListEntryEventData, revision, 96);
CHECK_OFFSET(VeskLinkListEntryEventData, disable_branching, 128);
CHECK_SIZE(VeskLinkListEntryEventData, 136);
/* With this payload at 136 bytes, the largest passed to CHECK_FITS, the check also means that data
   in VeskEvent can never shrink below 136 bytes. */
CHECK_FITS(VeskLinkListEntryEventData);
CHECK_OFFSET(VeskLayerEventData, repository, 16);
CHECK_OFFSET(VeskLayerEventData, source_path, 32);
CHECK_OFFSET(VeskLayerEventData, metadata, 48);
CHECK_OFFSET(VeskLayerEventData, current, 64);
CHECK_SIZE(VeskLayerEventData, 96);
CHECK_FITS(VeskLayerEventData);
/* This record has no metadata between source_path and current, so current is at 48 instead of the
   64 in VeskLayerEventData. discarded and purge share the slot at 80, and file_count waits until
   88 for its alignment. */
CHECK_OFFSET(VeskLayerRemoveEventData, repository, 16);
CHECK_OFFSET(VeskLayerRemoveEventData, source_path, 32);
CHECK_OFFSET(VeskLayerRemoveEventData, current, 48);
CHECK_OFFSET(VeskLayerRemoveEventData, discarded, 80);
CHECK_OFFSET(VeskLayerRemoveEventData, purge, 81);
CHECK_OFFSET(VeskLayerRemoveEventData, file_count, 88);
CHECK_OFFSET(VeskLayerRemoveEventData, directory_count, 96);
CHECK_OFFSET(VeskLayerRemoveEventData, discarded_count, 104);
CHECK_SIZE(VeskLayerRemoveEventData, 112);
CHECK_FITS(VeskLayerRemoveEventData);
