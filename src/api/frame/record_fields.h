// Deep copies of the operations' argument records: for each record with fields, the step that
// replaces every string, string list and array in a byte copy of the caller's record by library-owned
// copies (the byte views inside storage items excepted: they stay the caller's). Generated from the
// public records; pure functions, safe on any thread.
#pragma once

#include "api/frame/copy_arena.h"
#include "vesk/vesk.h"

namespace vesk::api {

// The record passed in must already be a byte copy, because these functions may write to it;
// RecordCopy holds the caller's record as const, which cannot bind to this reference. The arena
// has to live as long as the record is read. Overloads are picked by record type, so a new record
// type with fields needs its own declaration in this list before RecordCopy can be used with it.
void copy_owned_fields(CopyArena& arena, VeskAuthClearArgs& record);
void copy_owned_fields(CopyArena& arena, VeskAuthListArgs& record);
// There is no return value to test. A copy that failed is known only to the arena, so its failure
// has to be looked at after the call and before the record is used.
void copy_owned_fields(CopyArena& arena, VeskAuthLocalUserInfoArgs& record);
void copy_owned_fields(CopyArena& arena, VeskAuthLoginInteractiveArgs& record);
// Once the copy is made, the token view leads into the arena, so the caller may overwrite or free
// its own token buffer without changing what the call reads.
void copy_owned_fields(CopyArena& arena, VeskAuthLoginWithTokenArgs& record);
void copy_owned_fields(CopyArena& arena, VeskAuthLogoutArgs& record);
void copy_owned_fields(CopyArena& arena, VeskAuthUserInfoArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchArchiveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchCreateArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchDiffArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchInfoArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchListArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchMergeAbortArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchMergeIntoArgs& record);
// The merge overloads that take just a path list differ in the record type alone, so the
// compiler's choice between them rests wholly on the type of the argument.
void copy_owned_fields(CopyArena& arena, VeskBranchMergeResolveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchMergeResolveMineArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchMergeResolveTheirsArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchMergeRestartArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchMergeStartArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchMergeUnresolveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchMetadataClearArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchMetadataGetArgs& record);
// On success the three lists keep the lengths the caller gave them, equal or not; matching keys to
// values and formats is left to the code that reads the record.
void copy_owned_fields(CopyArena& arena, VeskBranchMetadataSetArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchProtectArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchPushArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchResetArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchSwitchArgs& record);
void copy_owned_fields(CopyArena& arena, VeskBranchUnprotectArgs& record);
// Five lists are replaced: three of text and two of counts. The caller may reuse all five of its
// arrays as soon as the copy is made.
void copy_owned_fields(CopyArena& arena, VeskFileDependencyAddArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileDependencyListArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileDependencyRemoveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileDiffArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileDirtyArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileDirtyCopyArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileDirtyMoveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileDumpArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileHashArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileHistoryArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileInfoArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileMetadataClearArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileMetadataGetArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileMetadataListArgs& record);
// This overload also replaces five lists, but takes its path as a list, where the clear, get and
// list records for file metadata hold one path string.
void copy_owned_fields(CopyArena& arena, VeskFileMetadataSetArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileObliterateArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileResetArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileResetToLastMergedArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileStageArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileStageMergeArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileStageMoveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileUnstageArgs& record);
void copy_owned_fields(CopyArena& arena, VeskFileWriteArgs& record);
void copy_owned_fields(CopyArena& arena, VeskLayerAddArgs& record);
void copy_owned_fields(CopyArena& arena, VeskLayerRemoveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskLinkAddArgs& record);
void copy_owned_fields(CopyArena& arena, VeskLinkRemoveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskLinkUpdateArgs& record);
void copy_owned_fields(CopyArena& arena, VeskLockFileAcquireArgs& record);
void copy_owned_fields(CopyArena& arena, VeskLockFileQueryArgs& record);
void copy_owned_fields(CopyArena& arena, VeskLockFileReleaseArgs& record);
void copy_owned_fields(CopyArena& arena, VeskLockFileStatusArgs& record);
// The largest set of replacements in this list, with nine fields. One failed copy is enough to
// have the call refused, even when the other eight succeeded.
void copy_owned_fields(CopyArena& arena, VeskRepositoryCloneArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryConfigGetArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryCreateArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryDumpArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryInfoArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryListArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryMetadataClearArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryMetadataGetArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryMetadataSetArgs& record);
// An empty path list has to come out empty, because status_with_user_paths reads an empty list as
// no limit and would otherwise need a working tree.
void copy_owned_fields(CopyArena& arena, VeskRepositoryStatusArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryStoreImmutableQueryArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRepositoryVerifyStateArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionAmendArgs& record);
// Seven fields are replaced, four of them lists. The link lists and the layer lists are
// independent, so one pair may be empty while the other is filled.
void copy_owned_fields(CopyArena& arena, VeskRevisionCommitArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionDiffArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionFindArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionHistoryArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionInfoArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionMetadataGetArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionMetadataListArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionMetadataSetArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionRestoreArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionRevertArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionRevertResolveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionRevertResolveMineArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionRevertResolveTheirsArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionRevertRestartArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionRevertUnresolveArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionSyncArgs& record);
// For this record and the next five the arena is left untouched, so a fresh arena still reports no
// failure afterwards.
void copy_owned_fields(CopyArena& arena, VeskRevisionTreeCloseArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionTreeInfoArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionTreeListChildrenArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionTreeLoadArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionTreeNodeInfoArgs& record);
void copy_owned_fields(CopyArena& arena, VeskRevisionTreeNodePathArgs& record);
// The path view must be readable during the call; after a successful copy the caller's string is
// no longer needed.
void copy_owned_fields(CopyArena& arena, VeskRevisionTreeResolvePathArgs& record);
void copy_owned_fields(CopyArena& arena, VeskServiceStopArgs& record);
void copy_owned_fields(CopyArena& arena, VeskSharedStoreCreateArgs& record);
void copy_owned_fields(CopyArena& arena, VeskSharedStoreSetUseAutomaticallyArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageCloseArgs& record);
// After the copy the caller may free or change its item array, but not the memory that the items
// themselves point at.
void copy_owned_fields(CopyArena& arena, VeskStorageCopyArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageFlushArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageGetArgs& record);
// Goes one level deeper than the plain get record: the path strings of the items are replaced too,
// so the caller may free them along with the array.
void copy_owned_fields(CopyArena& arena, VeskStorageGetFileArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageGetMetadataArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageMutableCompareAndSwapArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageMutableListArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageMutableLoadArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageMutableStoreArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageObliterateArgs& record);
// The two strings sit at different depths, repository_path in the record and remote_url in its
// remote_config. The other fields of remote_config keep the values the caller set.
void copy_owned_fields(CopyArena& arena, VeskStorageOpenArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStoragePutArgs& record);
// The item paths belong to the arena after the copy, so a body that is suspended and resumed can
// still read them when the caller's strings are gone.
void copy_owned_fields(CopyArena& arena, VeskStoragePutFileArgs& record);
void copy_owned_fields(CopyArena& arena, VeskStorageUploadArgs& record);

}  // namespace vesk::api
