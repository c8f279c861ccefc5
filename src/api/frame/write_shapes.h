// Which operations change a repository and so run holding its write token: the frame takes the
// token of the call's repository path before the command log lines, so that two writing calls on
// one repository of this process run one after the other, while reading calls run beside them.
// One overload per writing operation; an operation's arguments may decide (a repair that writes,
// a check that only reads).
#pragma once

#include "vesk/vesk.h"

namespace vesk::api {

template <class Record>
constexpr bool takes_write_token(const Record&) {
  return false;
}

inline bool takes_write_token(const VeskRepositoryMetadataSetArgs&) { return true; }
inline bool takes_write_token(const VeskRepositoryMetadataClearArgs&) { return true; }
// Reading a branch's metadata takes the token too, as every branch operation but info, diff and list.
inline bool takes_write_token(const VeskBranchMetadataGetArgs&) { return true; }
inline bool takes_write_token(const VeskBranchMetadataSetArgs&) { return true; }
inline bool takes_write_token(const VeskBranchMetadataClearArgs&) { return true; }
inline bool takes_write_token(const VeskBranchProtectArgs&) { return true; }
inline bool takes_write_token(const VeskBranchUnprotectArgs&) { return true; }
inline bool takes_write_token(const VeskBranchArchiveArgs&) { return true; }
inline bool takes_write_token(const VeskBranchCreateArgs&) { return true; }
inline bool takes_write_token(const VeskBranchPushArgs&) { return true; }
inline bool takes_write_token(const VeskBranchResetArgs&) { return true; }
inline bool takes_write_token(const VeskBranchSwitchArgs&) { return true; }
// Status writes back the staged state its scan, dirty check or reset changed.
inline bool takes_write_token(const VeskRepositoryStatusArgs& args) {
  return args.scan != 0 || args.check_dirty != 0 || args.reset != 0;
}

// Healing stores the repaired state as the new staged state.
inline bool takes_write_token(const VeskRepositoryVerifyStateArgs& args) { return args.heal != 0; }

inline bool takes_write_token(const VeskRepositoryGcArgs&) { return true; }
inline bool takes_write_token(const VeskRepositoryInstancePruneArgs&) { return true; }
inline bool takes_write_token(const VeskRepositoryUpdatePathArgs&) { return true; }
// Obliterating by path also deletes the working file and stages the deletion.
inline bool takes_write_token(const VeskFileObliterateArgs&) { return true; }

inline bool takes_write_token(const VeskBranchMergeStartArgs&) { return true; }
inline bool takes_write_token(const VeskBranchMergeAbortArgs&) { return true; }
inline bool takes_write_token(const VeskBranchMergeRestartArgs&) { return true; }
inline bool takes_write_token(const VeskBranchMergeResolveArgs&) { return true; }
inline bool takes_write_token(const VeskBranchMergeUnresolveArgs&) { return true; }
inline bool takes_write_token(const VeskFileStageArgs&) { return true; }
inline bool takes_write_token(const VeskFileStageMoveArgs&) { return true; }
inline bool takes_write_token(const VeskFileUnstageArgs&) { return true; }
inline bool takes_write_token(const VeskFileDirtyArgs&) { return true; }
inline bool takes_write_token(const VeskFileDirtyMoveArgs&) { return true; }
inline bool takes_write_token(const VeskFileDirtyCopyArgs&) { return true; }
inline bool takes_write_token(const VeskFileResetArgs&) { return true; }
inline bool takes_write_token(const VeskFileResetToLastMergedArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionCommitArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionAmendArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionSyncArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionRestoreArgs&) { return true; }
inline bool takes_write_token(const VeskFileMetadataSetArgs&) { return true; }
inline bool takes_write_token(const VeskFileMetadataClearArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionMetadataSetArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionMetadataClearArgs&) { return true; }
inline bool takes_write_token(const VeskFileDependencyAddArgs&) { return true; }
inline bool takes_write_token(const VeskFileDependencyRemoveArgs&) { return true; }
inline bool takes_write_token(const VeskLinkAddArgs&) { return true; }
inline bool takes_write_token(const VeskLinkUpdateArgs&) { return true; }
inline bool takes_write_token(const VeskLinkRemoveArgs&) { return true; }
inline bool takes_write_token(const VeskLayerAddArgs&) { return true; }
inline bool takes_write_token(const VeskLayerRemoveArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionRevertArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionRevertAbortArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionRevertResolveArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionRevertUnresolveArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionRevertRestartArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionRevertResolveMineArgs&) { return true; }
inline bool takes_write_token(const VeskRevisionRevertResolveTheirsArgs&) { return true; }
inline bool takes_write_token(const VeskBranchMergeResolveMineArgs&) { return true; }
inline bool takes_write_token(const VeskBranchMergeResolveTheirsArgs&) { return true; }
inline bool takes_write_token(const VeskBranchMergeIntoArgs&) { return true; }
inline bool takes_write_token(const VeskFileStageMergeArgs&) { return true; }

// Below every one-record overload, so that the generic form sees them all.
// Operations whose shape also depends on the common arguments; the others ask the record alone.
template <class Record>
bool takes_write_token(const VeskCommonArgs&, const Record& record) {
  return takes_write_token(record);
}
// A file write takes the token only for an output inside the repository (or a repository path
// that cannot be normalised): an export elsewhere runs beside writing calls.
bool takes_write_token(const VeskCommonArgs& common, const VeskFileWriteArgs& args);

}  // namespace vesk::api
