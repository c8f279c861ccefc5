// Debug text of the C argument records, their item records and the handles they carry: the
// single-line text that the command log prints after "Command arguments: ". Pure functions of the
// record; safe on any thread. `debug_text(record)` returns the text, `append_debug_text` appends it.
#pragma once

#include <string>

#include "vesk/vesk.h"

namespace vesk::api {

// auth
void append_debug_text(std::string& out, const VeskAuthClearArgs& record);
void append_debug_text(std::string& out, const VeskAuthListArgs& record);
void append_debug_text(std::string& out, const VeskAuthLocalUserInfoArgs& record);
void append_debug_text(std::string& out, const VeskAuthLoginInteractiveArgs& record);
void append_debug_text(std::string& out, const VeskAuthLoginWithTokenArgs& record);
void append_debug_text(std::string& out, const VeskAuthLogoutArgs& record);
void append_debug_text(std::string& out, const VeskAuthUserInfoArgs& record);

// branch
void append_debug_text(std::string& out, const VeskBranchArchiveArgs& record);
void append_debug_text(std::string& out, const VeskBranchCreateArgs& record);
void append_debug_text(std::string& out, const VeskBranchDiffArgs& record);
void append_debug_text(std::string& out, const VeskBranchInfoArgs& record);
void append_debug_text(std::string& out, const VeskBranchListArgs& record);
void append_debug_text(std::string& out, const VeskBranchMergeAbortArgs& record);
void append_debug_text(std::string& out, const VeskBranchMergeIntoArgs& record);
void append_debug_text(std::string& out, const VeskBranchMergeResolveArgs& record);
void append_debug_text(std::string& out, const VeskBranchMergeResolveMineArgs& record);
void append_debug_text(std::string& out, const VeskBranchMergeResolveTheirsArgs& record);
void append_debug_text(std::string& out, const VeskBranchMergeRestartArgs& record);
void append_debug_text(std::string& out, const VeskBranchMergeStartArgs& record);
void append_debug_text(std::string& out, const VeskBranchMergeUnresolveArgs& record);
void append_debug_text(std::string& out, const VeskBranchMetadataClearArgs& record);
void append_debug_text(std::string& out, const VeskBranchMetadataGetArgs& record);
void append_debug_text(std::string& out, const VeskBranchMetadataSetArgs& record);
void append_debug_text(std::string& out, const VeskBranchProtectArgs& record);
void append_debug_text(std::string& out, const VeskBranchPushArgs& record);
void append_debug_text(std::string& out, const VeskBranchResetArgs& record);
void append_debug_text(std::string& out, const VeskBranchSwitchArgs& record);
void append_debug_text(std::string& out, const VeskBranchUnprotectArgs& record);

// file dependency
void append_debug_text(std::string& out, const VeskFileDependencyAddArgs& record);
void append_debug_text(std::string& out, const VeskFileDependencyListArgs& record);
void append_debug_text(std::string& out, const VeskFileDependencyRemoveArgs& record);

// file
void append_debug_text(std::string& out, const VeskFileDiffArgs& record);
void append_debug_text(std::string& out, const VeskFileDirtyArgs& record);
void append_debug_text(std::string& out, const VeskFileDirtyCopyArgs& record);
void append_debug_text(std::string& out, const VeskFileDirtyMoveArgs& record);
void append_debug_text(std::string& out, const VeskFileDumpArgs& record);
void append_debug_text(std::string& out, const VeskFileHashArgs& record);
void append_debug_text(std::string& out, const VeskFileHistoryArgs& record);
void append_debug_text(std::string& out, const VeskFileInfoArgs& record);
void append_debug_text(std::string& out, const VeskFileMetadataClearArgs& record);
void append_debug_text(std::string& out, const VeskFileMetadataGetArgs& record);
void append_debug_text(std::string& out, const VeskFileMetadataListArgs& record);
void append_debug_text(std::string& out, const VeskFileMetadataSetArgs& record);
void append_debug_text(std::string& out, const VeskFileObliterateArgs& record);
void append_debug_text(std::string& out, const VeskFileResetArgs& record);
void append_debug_text(std::string& out, const VeskFileResetToLastMergedArgs& record);
void append_debug_text(std::string& out, const VeskFileStageArgs& record);
void append_debug_text(std::string& out, const VeskFileStageMergeArgs& record);
void append_debug_text(std::string& out, const VeskFileStageMoveArgs& record);
void append_debug_text(std::string& out, const VeskFileUnstageArgs& record);
void append_debug_text(std::string& out, const VeskFileWriteArgs& record);

// layer
void append_debug_text(std::string& out, const VeskLayerAddArgs& record);
void append_debug_text(std::string& out, const VeskLayerListArgs& record);
void append_debug_text(std::string& out, const VeskLayerRemoveArgs& record);

// link
void append_debug_text(std::string& out, const VeskLinkAddArgs& record);
void append_debug_text(std::string& out, const VeskLinkListArgs& record);
void append_debug_text(std::string& out, const VeskLinkRemoveArgs& record);
void append_debug_text(std::string& out, const VeskLinkUpdateArgs& record);

// lock
void append_debug_text(std::string& out, const VeskLockFileAcquireArgs& record);
void append_debug_text(std::string& out, const VeskLockFileQueryArgs& record);
void append_debug_text(std::string& out, const VeskLockFileReleaseArgs& record);
void append_debug_text(std::string& out, const VeskLockFileStatusArgs& record);

// notification
void append_debug_text(std::string& out, const VeskNotificationSubscribeArgs& record);
void append_debug_text(std::string& out, const VeskNotificationUnsubscribeArgs& record);

// repository
void append_debug_text(std::string& out, const VeskRepositoryCloneArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryConfigGetArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryCreateArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryDumpArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryFlushArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryGcArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryInfoArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryInstanceListArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryInstancePruneArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryListArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryMetadataClearArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryMetadataGetArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryMetadataSetArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryReleaseArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryStatusArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryStoreImmutableQueryArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryUpdatePathArgs& record);
void append_debug_text(std::string& out, const VeskRepositoryVerifyStateArgs& record);

// revision tree
void append_debug_text(std::string& out, const VeskRevisionTree& record);
void append_debug_text(std::string& out, const VeskRevisionTreeCloseArgs& record);
void append_debug_text(std::string& out, const VeskRevisionTreeInfoArgs& record);
void append_debug_text(std::string& out, const VeskRevisionTreeListChildrenArgs& record);
void append_debug_text(std::string& out, const VeskRevisionTreeLoadArgs& record);
void append_debug_text(std::string& out, const VeskRevisionTreeNodeInfoArgs& record);
void append_debug_text(std::string& out, const VeskRevisionTreeNodePathArgs& record);
void append_debug_text(std::string& out, const VeskRevisionTreeResolvePathArgs& record);

// revision
void append_debug_text(std::string& out, const VeskRevisionAmendArgs& record);
void append_debug_text(std::string& out, const VeskRevisionCommitArgs& record);
void append_debug_text(std::string& out, const VeskRevisionDiffArgs& record);
void append_debug_text(std::string& out, const VeskRevisionFindArgs& record);
void append_debug_text(std::string& out, const VeskRevisionHistoryArgs& record);
void append_debug_text(std::string& out, const VeskRevisionInfoArgs& record);
void append_debug_text(std::string& out, const VeskRevisionMetadataClearArgs& record);
void append_debug_text(std::string& out, const VeskRevisionMetadataGetArgs& record);
void append_debug_text(std::string& out, const VeskRevisionMetadataListArgs& record);
void append_debug_text(std::string& out, const VeskRevisionMetadataSetArgs& record);
void append_debug_text(std::string& out, const VeskRevisionRestoreArgs& record);
void append_debug_text(std::string& out, const VeskRevisionRevertAbortArgs& record);
void append_debug_text(std::string& out, const VeskRevisionRevertArgs& record);
void append_debug_text(std::string& out, const VeskRevisionRevertResolveArgs& record);
void append_debug_text(std::string& out, const VeskRevisionRevertResolveMineArgs& record);
void append_debug_text(std::string& out, const VeskRevisionRevertResolveTheirsArgs& record);
void append_debug_text(std::string& out, const VeskRevisionRevertRestartArgs& record);
void append_debug_text(std::string& out, const VeskRevisionRevertUnresolveArgs& record);
void append_debug_text(std::string& out, const VeskRevisionSyncArgs& record);

// service
void append_debug_text(std::string& out, const VeskServiceStartArgs& record);
void append_debug_text(std::string& out, const VeskServiceStopArgs& record);

// shared store
void append_debug_text(std::string& out, const VeskSharedStoreCreateArgs& record);
void append_debug_text(std::string& out, const VeskSharedStoreInfoArgs& record);
void append_debug_text(std::string& out, const VeskSharedStoreSetUseAutomaticallyArgs& record);

// storage
void append_debug_text(std::string& out, const VeskStore& record);
void append_debug_text(std::string& out, const VeskStorageRemoteConfig& record);
void append_debug_text(std::string& out, const VeskStorageOpenArgs& record);
void append_debug_text(std::string& out, const VeskStorageCloseArgs& record);
void append_debug_text(std::string& out, const VeskStorageFlushArgs& record);
void append_debug_text(std::string& out, const VeskStorageGetItem& record);
void append_debug_text(std::string& out, const VeskStorageGetFileItem& record);
void append_debug_text(std::string& out, const VeskStorageGetMetadataItem& record);
void append_debug_text(std::string& out, const VeskStoragePutItem& record);
void append_debug_text(std::string& out, const VeskStoragePutFileItem& record);
void append_debug_text(std::string& out, const VeskStorageUploadItem& record);
void append_debug_text(std::string& out, const VeskStorageObliterateItem& record);
void append_debug_text(std::string& out, const VeskStorageCopyItem& record);
void append_debug_text(std::string& out, const VeskStorageMutableListItem& record);
void append_debug_text(std::string& out, const VeskStorageMutableLoadItem& record);
void append_debug_text(std::string& out, const VeskStorageMutableStoreItem& record);
void append_debug_text(std::string& out, const VeskStorageMutableCompareAndSwapItem& record);
void append_debug_text(std::string& out, const VeskStorageGetArgs& record);
void append_debug_text(std::string& out, const VeskStorageGetFileArgs& record);
void append_debug_text(std::string& out, const VeskStorageGetMetadataArgs& record);
void append_debug_text(std::string& out, const VeskStoragePutArgs& record);
void append_debug_text(std::string& out, const VeskStoragePutFileArgs& record);
void append_debug_text(std::string& out, const VeskStorageUploadArgs& record);
void append_debug_text(std::string& out, const VeskStorageObliterateArgs& record);
void append_debug_text(std::string& out, const VeskStorageCopyArgs& record);
void append_debug_text(std::string& out, const VeskStorageMutableListArgs& record);
void append_debug_text(std::string& out, const VeskStorageMutableLoadArgs& record);
void append_debug_text(std::string& out, const VeskStorageMutableStoreArgs& record);
void append_debug_text(std::string& out, const VeskStorageMutableCompareAndSwapArgs& record);

template <class Record>
  requires requires(std::string& out, const Record& record) { append_debug_text(out, record); }
std::string debug_text(const Record& record) {
  std::string out;
  append_debug_text(out, record);
  return out;
}

}  // namespace vesk::api
