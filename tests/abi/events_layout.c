/* Layout of the records the library hands to the callback: results, trace entries, metadata entries
 * and the event data of vesk/events.h. Offsets within event data are from offset 8 of the event. */
#include <stddef.h>

#include "vesk/vesk.h"

#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")
#define CHECK_FITS(type) _Static_assert(sizeof(type) <= sizeof(((VeskEvent*)0)->data), #type " fits an event")

CHECK_SIZE(VeskTraceEntry, 40);
CHECK_OFFSET(VeskTraceEntry, file, 0);
CHECK_OFFSET(VeskTraceEntry, line, 16);
CHECK_OFFSET(VeskTraceEntry, column, 20);
CHECK_OFFSET(VeskTraceEntry, message, 24);

CHECK_SIZE(VeskTraceEntryArray, 16);
CHECK_OFFSET(VeskTraceEntryArray, data, 0);
CHECK_OFFSET(VeskTraceEntryArray, len, 8);

CHECK_SIZE(VeskCallResult, 40);
CHECK_OFFSET(VeskCallResult, code, 0);
CHECK_OFFSET(VeskCallResult, message, 8);
CHECK_OFFSET(VeskCallResult, trace, 24);

CHECK_SIZE(VeskMetadataFormatArray, 16);
CHECK_OFFSET(VeskMetadataFormatArray, data, 0);
CHECK_OFFSET(VeskMetadataFormatArray, len, 8);
CHECK_SIZE(VeskMetadataFormat, 4);

CHECK_SIZE(VeskMetadataEntry, 72);
CHECK_OFFSET(VeskMetadataEntry, key, 0);
CHECK_OFFSET(VeskMetadataEntry, kind, 16);
CHECK_OFFSET(VeskMetadataEntry, value, 24);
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

CHECK_SIZE(VeskResultEventData, 48);
CHECK_OFFSET(VeskResultEventData, code, 0);
CHECK_OFFSET(VeskResultEventData, result, 8);

CHECK_SIZE(VeskLogEventData, 48);
CHECK_OFFSET(VeskLogEventData, level, 0);
CHECK_OFFSET(VeskLogEventData, reserved, 4);
CHECK_OFFSET(VeskLogEventData, time, 8);
CHECK_OFFSET(VeskLogEventData, target, 16);
CHECK_OFFSET(VeskLogEventData, message, 32);

CHECK_SIZE(VeskEndEventData, 4);
CHECK_SIZE(VeskZeroEventData, 4);
CHECK_SIZE(VeskCountEventData, 8);

CHECK_SIZE(VeskBranchDiffItem, 32);
CHECK_OFFSET(VeskBranchDiffItem, action, 0);
CHECK_OFFSET(VeskBranchDiffItem, path, 8);
CHECK_OFFSET(VeskBranchDiffItem, automerged, 24);

CHECK_SIZE(VeskBranchDiffConflictEventData, 64);
CHECK_OFFSET(VeskBranchDiffConflictEventData, first, 0);
CHECK_OFFSET(VeskBranchDiffConflictEventData, second, 32);
CHECK_FITS(VeskBranchDiffConflictEventData);

CHECK_SIZE(VeskPathFilteredEventData, 24);
CHECK_OFFSET(VeskPathFilteredEventData, second_filter, 0);
CHECK_OFFSET(VeskPathFilteredEventData, path, 8);
CHECK_SIZE(VeskBranchListBeginEventData, 4);
CHECK_SIZE(VeskBranchStackEntry, 48);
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
CHECK_SIZE(VeskRepositoryStatusChangeEventData, 56);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, size, 16);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, action, 24);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, kind, 28);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, staged, 32);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, dirty, 39);
CHECK_OFFSET(VeskRepositoryStatusChangeEventData, from_path, 40);
CHECK_SIZE(VeskRepositoryStatusSizeEventData, 16);
CHECK_SIZE(VeskRepositoryStatusSummaryEventData, 40);
CHECK_OFFSET(VeskRepositoryStatusSummaryEventData, copied, 32);

CHECK_SIZE(VeskUploadFinishedEventData, 17);
CHECK_OFFSET(VeskUploadFinishedEventData, fragment, 0);
CHECK_OFFSET(VeskUploadFinishedEventData, existed, 16);

CHECK_SIZE(VeskRepositoryConfigGetEventData, 32);
CHECK_OFFSET(VeskRepositoryConfigGetEventData, key, 0);
CHECK_OFFSET(VeskRepositoryConfigGetEventData, value, 16);

CHECK_SIZE(VeskNotificationLoopEventData, 16);
CHECK_SIZE(VeskStorageOpenEventData, 8);
CHECK_SIZE(VeskRevisionTreeLoadEventData, 8);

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
CHECK_SIZE(VeskStorageGetMetadataEventData, 80);
CHECK_OFFSET(VeskStorageGetMetadataEventData, flags, 56);
CHECK_OFFSET(VeskStorageGetMetadataEventData, size_payload, 60);
CHECK_OFFSET(VeskStorageGetMetadataEventData, size_content, 64);
CHECK_OFFSET(VeskStorageGetMetadataEventData, code, 72);
CHECK_SIZE(VeskStorageCopyEventData, 112);
CHECK_OFFSET(VeskStorageCopyEventData, source_partition, 8);
CHECK_OFFSET(VeskStorageCopyEventData, target_partition, 24);
CHECK_OFFSET(VeskStorageCopyEventData, source_address, 40);
CHECK_OFFSET(VeskStorageCopyEventData, target_context, 88);
CHECK_OFFSET(VeskStorageCopyEventData, code, 104);
CHECK_SIZE(VeskStorageObliterateResultEventData, 64);
CHECK_OFFSET(VeskStorageObliterateResultEventData, local_done, 56);
CHECK_OFFSET(VeskStorageObliterateResultEventData, remote_skipped, 59);
CHECK_OFFSET(VeskStorageObliterateResultEventData, status, 60);
CHECK_SIZE(VeskStorageUploadResultEventData, 64);
CHECK_OFFSET(VeskStorageUploadResultEventData, skipped, 56);
CHECK_OFFSET(VeskStorageUploadResultEventData, status, 60);
CHECK_SIZE(VeskStorageMutableValueEventData, 48);
CHECK_OFFSET(VeskStorageMutableValueEventData, value, 8);
CHECK_OFFSET(VeskStorageMutableValueEventData, code, 40);
CHECK_SIZE(VeskStorageMutableCodeEventData, 16);
CHECK_OFFSET(VeskStorageMutableCodeEventData, code, 8);
CHECK_SIZE(VeskStorageMutableListEntryEventData, 72);
CHECK_OFFSET(VeskStorageMutableListEntryEventData, key, 8);
CHECK_OFFSET(VeskStorageMutableListEntryEventData, value, 40);
CHECK_SIZE(VeskRepositoryInstanceEventData, 104);
CHECK_OFFSET(VeskRepositoryInstanceEventData, path, 16);
CHECK_OFFSET(VeskRepositoryInstanceEventData, branch_name, 32);
CHECK_OFFSET(VeskRepositoryInstanceEventData, branch_id, 48);
CHECK_OFFSET(VeskRepositoryInstanceEventData, current, 64);
CHECK_OFFSET(VeskRepositoryInstanceEventData, stale, 96);
CHECK_SIZE(VeskBranchInstancesEventData, 48);
CHECK_OFFSET(VeskBranchInstancesEventData, ids, 16);
CHECK_OFFSET(VeskBranchInstancesEventData, paths, 32);

_Static_assert(VESK_EVENT_ERROR == 1 && VESK_EVENT_RESULT == 2 && VESK_EVENT_METADATA_ENTRY == 3 &&
               VESK_EVENT_LOG == 4 && VESK_EVENT_END == 5, "frame event types");
_Static_assert(VESK_EVENT_STORAGE_OPEN == 191 && VESK_EVENT_REVISION_TREE_LOAD == 200 &&
               VESK_EVENT_COMPACTION_FINISHED == 225, "catalogue event types");
