/*
 * Repoints the views in a byte copy of an argument record at copies held by a CopyArena. Each
 * overload that replaces something works in place: the right side reads the view that came over
 * from the caller, and the left side stores the arena's view under the same name. Strings go
 * through text, lists of strings through texts and other arrays through values, which can take a
 * step to run on each element. Fields an overload does not name keep what RecordCopy::copy_of
 * assigned. Nothing is returned, because a failed copy is noted in the arena and read through
 * RecordCopy::failure.
 */
#include "api/frame/record_fields.h"

namespace vesk::api {

// No field is replaced, so both parameters stay unnamed. The overload must still exist, because
// RecordCopy does not compile without one for a record type that is not empty.
void copy_owned_fields(CopyArena&, VeskAuthClearArgs&) {}

void copy_owned_fields(CopyArena&, VeskAuthListArgs&) {}

// The caller's memory must still be readable here, since each right side reads through the
// caller's view. Afterwards lookup_text and user_ids depend on the lifetime of the arena instead.
void copy_owned_fields(CopyArena& arena, VeskAuthLocalUserInfoArgs& record) {
  record.lookup_text = arena.text(record.lookup_text);
  record.user_ids = arena.texts(record.user_ids);
}

void copy_owned_fields(CopyArena& arena, VeskAuthLoginInteractiveArgs& record) {
  record.remote_url = arena.text(record.remote_url);
}

// All four strings are copied, the token included, so a second copy of the token text lives in the
// arena for as long as the arena does.
void copy_owned_fields(CopyArena& arena, VeskAuthLoginWithTokenArgs& record) {
  record.remote_url = arena.text(record.remote_url);
  record.auth_url = arena.text(record.auth_url);
  record.token = arena.text(record.token);
  record.token_kind = arena.text(record.token_kind);
}

// Each text goes back into the field it came from, so the positions of the three are kept. Equal
// texts are still handed to the arena one by one.
void copy_owned_fields(CopyArena& arena, VeskAuthLogoutArgs& record) {
  record.first_text = arena.text(record.first_text);
  record.second_text = arena.text(record.second_text);
  record.third_text = arena.text(record.third_text);
}

void copy_owned_fields(CopyArena& arena, VeskAuthUserInfoArgs& record) {
  record.user_ids = arena.texts(record.user_ids);
}

void copy_owned_fields(CopyArena& arena, VeskBranchArchiveArgs& record) {
  record.branch = arena.text(record.branch);
}

// No assignment reads a field that another one has replaced, so a line for a further field can
// stand anywhere in the body.
void copy_owned_fields(CopyArena& arena, VeskBranchCreateArgs& record) {
  record.branch = arena.text(record.branch);
  record.category = arena.text(record.category);
  record.id = arena.text(record.id);
}

// Here path is a single string and goes through text, while VeskFileDiffArgs holds a list of paths
// and goes through texts.
void copy_owned_fields(CopyArena& arena, VeskBranchDiffArgs& record) {
  record.source = arena.text(record.source);
  record.target = arena.text(record.target);
  record.path = arena.text(record.path);
}

void copy_owned_fields(CopyArena& arena, VeskBranchInfoArgs& record) {
  record.branch = arena.text(record.branch);
}

void copy_owned_fields(CopyArena&, VeskBranchListArgs&) {}

void copy_owned_fields(CopyArena& arena, VeskBranchMergeAbortArgs& record) {
  record.link = arena.text(record.link);
}

void copy_owned_fields(CopyArena& arena, VeskBranchMergeIntoArgs& record) {
  record.branch = arena.text(record.branch);
  record.message = arena.text(record.message);
  record.link = arena.text(record.link);
}

// The resolve, resolve-mine, resolve-theirs, restart and unresolve records of a merge share this
// body, but overloads are chosen by type, so each record needs a function of its own.
void copy_owned_fields(CopyArena& arena, VeskBranchMergeResolveArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskBranchMergeResolveMineArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskBranchMergeResolveTheirsArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskBranchMergeRestartArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskBranchMergeStartArgs& record) {
  record.branch = arena.text(record.branch);
  record.message = arena.text(record.message);
  record.link = arena.text(record.link);
}

void copy_owned_fields(CopyArena& arena, VeskBranchMergeUnresolveArgs& record) {
  record.paths = arena.texts(record.paths);
}

// A key list has two levels, the array of views and the characters behind each view. It goes
// through texts because a copy of the array alone would still lead into the caller's strings.
void copy_owned_fields(CopyArena& arena, VeskBranchMetadataClearArgs& record) {
  record.branch = arena.text(record.branch);
  record.keys = arena.texts(record.keys);
}

void copy_owned_fields(CopyArena& arena, VeskBranchMetadataGetArgs& record) {
  record.branch = arena.text(record.branch);
  record.key = arena.text(record.key);
}

// The three lists are copied one after the other and their lengths are not compared. A body that
// walks keys, values and formats with one index cannot rely on this step for equal lengths.
void copy_owned_fields(CopyArena& arena, VeskBranchMetadataSetArgs& record) {
  record.branch = arena.text(record.branch);
  record.keys = arena.texts(record.keys);
  record.values = arena.texts(record.values);
  record.formats = arena.values(record.formats);
}

void copy_owned_fields(CopyArena& arena, VeskBranchProtectArgs& record) {
  record.branch = arena.text(record.branch);
}

void copy_owned_fields(CopyArena& arena, VeskBranchPushArgs& record) {
  record.branch = arena.text(record.branch);
}

void copy_owned_fields(CopyArena& arena, VeskBranchResetArgs& record) {
  record.revision = arena.text(record.revision);
  record.branch = arena.text(record.branch);
}

// The reset record replaces revision before branch and this one does it the other way round; the
// order has no effect, as neither value is used for the other.
void copy_owned_fields(CopyArena& arena, VeskBranchSwitchArgs& record) {
  record.branch = arena.text(record.branch);
  record.revision = arena.text(record.revision);
}

void copy_owned_fields(CopyArena& arena, VeskBranchUnprotectArgs& record) {
  record.branch = arena.text(record.branch);
}

// The text lists go through texts and the two count arrays through values. How the counts relate
// to the lists is not looked at: a count larger than its list could supply is passed on unchanged.
void copy_owned_fields(CopyArena& arena, VeskFileDependencyAddArgs& record) {
  record.paths = arena.texts(record.paths);
  record.dependencies = arena.texts(record.dependencies);
  record.tags = arena.texts(record.tags);
  record.dep_counts = arena.values(record.dep_counts);
  record.tag_counts = arena.values(record.tag_counts);
}

void copy_owned_fields(CopyArena& arena, VeskFileDependencyListArgs& record) {
  record.paths = arena.texts(record.paths);
  record.revision = arena.text(record.revision);
  record.tags = arena.texts(record.tags);
}

// The same five fields as in VeskFileDependencyAddArgs. The two types share no helper, so a list
// added to both records needs a line in both functions.
void copy_owned_fields(CopyArena& arena, VeskFileDependencyRemoveArgs& record) {
  record.paths = arena.texts(record.paths);
  record.dependencies = arena.texts(record.dependencies);
  record.tags = arena.texts(record.tags);
  record.dep_counts = arena.values(record.dep_counts);
  record.tag_counts = arena.values(record.tag_counts);
}

void copy_owned_fields(CopyArena& arena, VeskFileDiffArgs& record) {
  record.paths = arena.texts(record.paths);
  record.source_revision = arena.text(record.source_revision);
  record.target_revision = arena.text(record.target_revision);
}

void copy_owned_fields(CopyArena& arena, VeskFileDirtyArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskFileDirtyCopyArgs& record) {
  record.from_path = arena.text(record.from_path);
  record.to_path = arena.text(record.to_path);
}

void copy_owned_fields(CopyArena& arena, VeskFileDirtyMoveArgs& record) {
  record.from_path = arena.text(record.from_path);
  record.to_path = arena.text(record.to_path);
}

// Both address and path are handed to the arena, whichever of them the caller filled in; this step
// makes no choice between the two.
void copy_owned_fields(CopyArena& arena, VeskFileDumpArgs& record) {
  record.address = arena.text(record.address);
  record.path = arena.text(record.path);
}

void copy_owned_fields(CopyArena& arena, VeskFileHashArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskFileHistoryArgs& record) {
  record.path = arena.text(record.path);
  record.revision = arena.text(record.revision);
  record.branch = arena.text(record.branch);
}

void copy_owned_fields(CopyArena& arena, VeskFileInfoArgs& record) {
  record.paths = arena.texts(record.paths);
  record.revision = arena.text(record.revision);
}

// Only path is replaced. A pointer field added to this record without a line here would still
// compile, and would go on pointing at the caller's memory after the copy.
void copy_owned_fields(CopyArena& arena, VeskFileMetadataClearArgs& record) {
  record.path = arena.text(record.path);
}

void copy_owned_fields(CopyArena& arena, VeskFileMetadataGetArgs& record) {
  record.revision = arena.text(record.revision);
  record.path = arena.text(record.path);
  record.key = arena.text(record.key);
}

void copy_owned_fields(CopyArena& arena, VeskFileMetadataListArgs& record) {
  record.path = arena.text(record.path);
  record.revision = arena.text(record.revision);
}

// With no step given to values, each element of formats and entries arrives as it stood in the
// caller's array. The strings of paths, keys and values are copied along with their lists.
void copy_owned_fields(CopyArena& arena, VeskFileMetadataSetArgs& record) {
  record.paths = arena.texts(record.paths);
  record.keys = arena.texts(record.keys);
  record.values = arena.texts(record.values);
  record.formats = arena.values(record.formats);
  record.entries = arena.values(record.entries);
}

void copy_owned_fields(CopyArena& arena, VeskFileObliterateArgs& record) {
  record.address = arena.text(record.address);
  record.path = arena.text(record.path);
}

void copy_owned_fields(CopyArena& arena, VeskFileResetArgs& record) {
  record.paths = arena.texts(record.paths);
  record.revision = arena.text(record.revision);
}

void copy_owned_fields(CopyArena& arena, VeskFileResetToLastMergedArgs& record) {
  record.paths = arena.texts(record.paths);
  record.branch = arena.text(record.branch);
}

void copy_owned_fields(CopyArena& arena, VeskFileStageArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskFileStageMergeArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskFileStageMoveArgs& record) {
  record.from_path = arena.text(record.from_path);
  record.to_path = arena.text(record.to_path);
}

void copy_owned_fields(CopyArena& arena, VeskFileUnstageArgs& record) {
  record.paths = arena.texts(record.paths);
}

// Replacing output changes the byte copy alone: the record the caller passed in keeps its own
// view, as it does for the other three strings.
void copy_owned_fields(CopyArena& arena, VeskFileWriteArgs& record) {
  record.address = arena.text(record.address);
  record.path = arena.text(record.path);
  record.revision = arena.text(record.revision);
  record.output = arena.text(record.output);
}

// The metadata of a layer is one string here, not lists of keys and values, so a single call to
// text covers it.
void copy_owned_fields(CopyArena& arena, VeskLayerAddArgs& record) {
  record.target_path = arena.text(record.target_path);
  record.source_repository = arena.text(record.source_repository);
  record.source_path = arena.text(record.source_path);
  record.metadata = arena.text(record.metadata);
}

void copy_owned_fields(CopyArena& arena, VeskLayerRemoveArgs& record) {
  record.target_path = arena.text(record.target_path);
  record.source_repository = arena.text(record.source_repository);
}

void copy_owned_fields(CopyArena& arena, VeskLinkAddArgs& record) {
  record.link = arena.text(record.link);
  record.link_path = arena.text(record.link_path);
  record.source_path = arena.text(record.source_path);
  record.pin = arena.text(record.pin);
}

void copy_owned_fields(CopyArena& arena, VeskLinkRemoveArgs& record) {
  record.link_path = arena.text(record.link_path);
}

void copy_owned_fields(CopyArena& arena, VeskLinkUpdateArgs& record) {
  record.link_path = arena.text(record.link_path);
  record.pin = arena.text(record.pin);
}

void copy_owned_fields(CopyArena& arena, VeskLockFileAcquireArgs& record) {
  record.paths = arena.texts(record.paths);
  record.branch = arena.text(record.branch);
}

void copy_owned_fields(CopyArena& arena, VeskLockFileQueryArgs& record) {
  record.branch = arena.text(record.branch);
  record.owner = arena.text(record.owner);
  record.path = arena.text(record.path);
}

// Both owner and owner_id are copied; whether the caller gave one, both or neither is not judged
// at this point.
void copy_owned_fields(CopyArena& arena, VeskLockFileReleaseArgs& record) {
  record.paths = arena.texts(record.paths);
  record.branch = arena.text(record.branch);
  record.owner = arena.text(record.owner);
  record.owner_id = arena.text(record.owner_id);
}

void copy_owned_fields(CopyArena& arena, VeskLockFileStatusArgs& record) {
  record.paths = arena.texts(record.paths);
  record.branch = arena.text(record.branch);
}

// Seven strings and two lists make nine calls to the arena, with no check in between. If the
// second one fails the other seven still run, and the failure is there to be read once the whole
// record is done.
void copy_owned_fields(CopyArena& arena, VeskRepositoryCloneArgs& record) {
  record.repository_url = arena.text(record.repository_url);
  record.revision = arena.text(record.revision);
  record.view = arena.text(record.view);
  record.layer = arena.text(record.layer);
  record.layer_metadata = arena.text(record.layer_metadata);
  record.prefetch = arena.text(record.prefetch);
  record.shared_store_path = arena.text(record.shared_store_path);
  record.root_files = arena.texts(record.root_files);
  record.dependency_tags = arena.texts(record.dependency_tags);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryConfigGetArgs& record) {
  record.key = arena.text(record.key);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryCreateArgs& record) {
  record.repository_url = arena.text(record.repository_url);
  record.description = arena.text(record.description);
  record.id = arena.text(record.id);
  record.shared_store_path = arena.text(record.shared_store_path);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryDumpArgs& record) {
  record.revision = arena.text(record.revision);
  record.path = arena.text(record.path);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryInfoArgs& record) {
  record.repository_url = arena.text(record.repository_url);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryListArgs& record) {
  record.url = arena.text(record.url);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryMetadataClearArgs& record) {
  record.keys = arena.texts(record.keys);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryMetadataGetArgs& record) {
  record.key = arena.text(record.key);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryMetadataSetArgs& record) {
  record.keys = arena.texts(record.keys);
  record.values = arena.texts(record.values);
  record.formats = arena.values(record.formats);
}

// No working-tree root is known at this step, so whether a path lies inside the tree is not
// decided here; the paths stay plain text.
void copy_owned_fields(CopyArena& arena, VeskRepositoryStatusArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryStoreImmutableQueryArgs& record) {
  record.address = arena.text(record.address);
}

void copy_owned_fields(CopyArena& arena, VeskRepositoryVerifyStateArgs& record) {
  record.path = arena.text(record.path);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionAmendArgs& record) {
  record.message = arena.text(record.message);
}

// The link half and the layer half have the same shape, one string and two lists. Paths are not
// matched against messages in either half, so two link_paths with one entry in link_messages are
// passed on as they are.
void copy_owned_fields(CopyArena& arena, VeskRevisionCommitArgs& record) {
  record.message = arena.text(record.message);
  record.link = arena.text(record.link);
  record.link_paths = arena.texts(record.link_paths);
  record.link_messages = arena.texts(record.link_messages);
  record.layer = arena.text(record.layer);
  record.layer_paths = arena.texts(record.layer_paths);
  record.layer_messages = arena.texts(record.layer_messages);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionDiffArgs& record) {
  record.revision_source = arena.text(record.revision_source);
  record.revision_target = arena.text(record.revision_target);
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionFindArgs& record) {
  record.key = arena.text(record.key);
  record.value = arena.text(record.value);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionHistoryArgs& record) {
  record.revision = arena.text(record.revision);
  record.branch = arena.text(record.branch);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionInfoArgs& record) {
  record.revision = arena.text(record.revision);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionMetadataGetArgs& record) {
  record.key = arena.text(record.key);
  record.revision = arena.text(record.revision);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionMetadataListArgs& record) {
  record.revision = arena.text(record.revision);
}

// There is no revision string to copy for this record, unlike the get and list records just above,
// which replace one.
void copy_owned_fields(CopyArena& arena, VeskRevisionMetadataSetArgs& record) {
  record.keys = arena.texts(record.keys);
  record.values = arena.texts(record.values);
  record.formats = arena.values(record.formats);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionRestoreArgs& record) {
  record.message = arena.text(record.message);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionRevertArgs& record) {
  record.revision = arena.text(record.revision);
  record.message = arena.text(record.message);
}

// From here to the unresolve record, the five revert records repeat the bodies of their merge
// counterparts under their own types, each replacing just paths.
void copy_owned_fields(CopyArena& arena, VeskRevisionRevertResolveArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionRevertResolveMineArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionRevertResolveTheirsArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionRevertRestartArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionRevertUnresolveArgs& record) {
  record.paths = arena.texts(record.paths);
}

void copy_owned_fields(CopyArena& arena, VeskRevisionSyncArgs& record) {
  record.revision = arena.text(record.revision);
  record.root_files = arena.texts(record.root_files);
  record.dependency_tags = arena.texts(record.dependency_tags);
}

// This tree record and the next five make no use of the arena: what they hold is what copy_of
// assigned, and no copy can fail for them.
void copy_owned_fields(CopyArena&, VeskRevisionTreeCloseArgs&) {}

void copy_owned_fields(CopyArena&, VeskRevisionTreeInfoArgs&) {}

void copy_owned_fields(CopyArena&, VeskRevisionTreeListChildrenArgs&) {}

void copy_owned_fields(CopyArena&, VeskRevisionTreeLoadArgs&) {}

void copy_owned_fields(CopyArena&, VeskRevisionTreeNodeInfoArgs&) {}

void copy_owned_fields(CopyArena&, VeskRevisionTreeNodePathArgs&) {}

// The one tree record with a string to replace. Other fields keep the values from the byte copy.
void copy_owned_fields(CopyArena& arena, VeskRevisionTreeResolvePathArgs& record) {
  record.path = arena.text(record.path);
}

void copy_owned_fields(CopyArena&, VeskServiceStopArgs&) {}

void copy_owned_fields(CopyArena& arena, VeskSharedStoreCreateArgs& record) {
  record.remote_url = arena.text(record.remote_url);
  record.path = arena.text(record.path);
}

void copy_owned_fields(CopyArena&, VeskSharedStoreSetUseAutomaticallyArgs&) {}

void copy_owned_fields(CopyArena&, VeskStorageCloseArgs&) {}

// Only the array of items is copied. With no step for each item, a pointer inside an item keeps
// its value, so the caller has to keep the memory behind it for as long as the body uses it.
void copy_owned_fields(CopyArena& arena, VeskStorageCopyArgs& record) {
  record.items = arena.values(record.items);
}

void copy_owned_fields(CopyArena&, VeskStorageFlushArgs&) {}

void copy_owned_fields(CopyArena& arena, VeskStorageGetArgs& record) {
  record.items = arena.values(record.items);
}

// Copying the array alone would leave each item.path pointing at the caller's string, so the
// second argument replaces path in each element. Two items lead to one array and two strings being
// copied. The parameter has to be a reference: taken by value, the new view would go into a
// temporary and the stored item would keep the old one.
void copy_owned_fields(CopyArena& arena, VeskStorageGetFileArgs& record) {
  // The lambda calls text while values is still at work on the same arena, so the array being
  // filled has to stay in place when the arena takes in another string.
  record.items = arena.values(record.items, [&](auto& item) {
    item.path = arena.text(item.path);
  });
}

void copy_owned_fields(CopyArena& arena, VeskStorageGetMetadataArgs& record) {
  record.items = arena.values(record.items);
}

void copy_owned_fields(CopyArena& arena, VeskStorageMutableCompareAndSwapArgs& record) {
  record.items = arena.values(record.items);
}

void copy_owned_fields(CopyArena& arena, VeskStorageMutableListArgs& record) {
  record.items = arena.values(record.items);
}

void copy_owned_fields(CopyArena& arena, VeskStorageMutableLoadArgs& record) {
  record.items = arena.values(record.items);
}

// The body reads items from the arena's array, so a change the caller makes to its own array after
// the copy is not seen.
void copy_owned_fields(CopyArena& arena, VeskStorageMutableStoreArgs& record) {
  record.items = arena.values(record.items);
}

void copy_owned_fields(CopyArena& arena, VeskStorageObliterateArgs& record) {
  record.items = arena.values(record.items);
}

// The string inside remote_config needs its own line, because the byte copy brings the struct over
// with remote_url still pointing at the caller's text. A string added to that struct would need
// another line here.
void copy_owned_fields(CopyArena& arena, VeskStorageOpenArgs& record) {
  record.repository_path = arena.text(record.repository_path);
  record.remote_config.remote_url = arena.text(record.remote_config.remote_url);
}

void copy_owned_fields(CopyArena& arena, VeskStoragePutArgs& record) {
  record.items = arena.values(record.items);
}

// The path of each item is replaced as in the get-file record. The auto& parameter takes its type
// from the array, so the same lambda text fits both item types as long as they have a path.
void copy_owned_fields(CopyArena& arena, VeskStoragePutFileArgs& record) {
  record.items = arena.values(record.items, [&](auto& item) {
    item.path = arena.text(item.path);
  });
}

// No step is run on the items, so anything beyond the array itself is left where the caller put
// it.
void copy_owned_fields(CopyArena& arena, VeskStorageUploadArgs& record) {
  record.items = arena.values(record.items);
}

}  // namespace vesk::api
