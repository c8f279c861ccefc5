// The table of every operation of the library: one line per operation, expanded by the export
// files, the declarations of include/vesk/operations.h and the frame. A line gives the family, the
// operation, its argument record, its command name (empty for operations that write no command log
// lines), how the frame runs it, and its body. Giving an operation its body is a change of that
// last column alone.
#pragma once

// X(family, operation, record, command, shape, body)

#define VESK_OPERATIONS_AUTH(X) \
  X(auth, clear, VeskAuthClearArgs, "", Standalone, auth_clear) \
  X(auth, list, VeskAuthListArgs, "", Standalone, auth_list) \
  X(auth, local_user_info, VeskAuthLocalUserInfoArgs, "", UserInfo, auth_local_user_info) \
  X(auth, login_interactive, VeskAuthLoginInteractiveArgs, "", Standalone, auth_login_interactive) \
  X(auth, login_with_token, VeskAuthLoginWithTokenArgs, "", Standalone, auth_login_with_token) \
  X(auth, logout, VeskAuthLogoutArgs, "", Standalone, auth_logout) \
  X(auth, user_info, VeskAuthUserInfoArgs, "vesk::auth::resolve_user_info", Repository, auth_user_info)

#define VESK_OPERATIONS_BRANCH(X) \
  X(branch, archive, VeskBranchArchiveArgs, "vesk::branch::archive", Repository, branch_archive) \
  X(branch, create, VeskBranchCreateArgs, "vesk::branch::create", Repository, branch_create) \
  X(branch, diff, VeskBranchDiffArgs, "vesk::branch::diff", Repository, branch_diff) \
  X(branch, info, VeskBranchInfoArgs, "vesk::branch::info", Repository, branch_info) \
  X(branch, list, VeskBranchListArgs, "vesk::branch::list", Repository, branch_list) \
  X(branch, merge_abort, VeskBranchMergeAbortArgs, "vesk::branch::merge_abort", Repository, branch_merge_abort) \
  X(branch, merge_into, VeskBranchMergeIntoArgs, "vesk::branch::merge_into", Repository, branch_merge_into) \
  X(branch, merge_resolve, VeskBranchMergeResolveArgs, "vesk::branch::merge_resolve", Repository, branch_merge_resolve) \
  X(branch, merge_resolve_mine, VeskBranchMergeResolveMineArgs, "vesk::branch::merge_resolve_mine", Repository, branch_merge_resolve_mine) \
  X(branch, merge_resolve_theirs, VeskBranchMergeResolveTheirsArgs, "vesk::branch::merge_resolve_theirs", Repository, branch_merge_resolve_theirs) \
  X(branch, merge_restart, VeskBranchMergeRestartArgs, "vesk::branch::merge_restart", Repository, branch_merge_restart) \
  X(branch, merge_start, VeskBranchMergeStartArgs, "vesk::branch::merge_start", Repository, branch_merge_start) \
  X(branch, merge_unresolve, VeskBranchMergeUnresolveArgs, "vesk::branch::merge_unresolve", Repository, branch_merge_unresolve) \
  X(branch, metadata_clear, VeskBranchMetadataClearArgs, "vesk::branch::metadata_clear", Repository, branch_metadata_clear) \
  X(branch, metadata_get, VeskBranchMetadataGetArgs, "vesk::branch::metadata_get", Repository, branch_metadata_get) \
  X(branch, metadata_set, VeskBranchMetadataSetArgs, "vesk::branch::metadata_set", Repository, branch_metadata_set) \
  X(branch, protect, VeskBranchProtectArgs, "vesk::branch::protect", Repository, branch_protect) \
  X(branch, push, VeskBranchPushArgs, "vesk::branch::push", Repository, branch_push) \
  X(branch, reset, VeskBranchResetArgs, "vesk::branch::reset", Repository, branch_reset) \
  X(branch, switch, VeskBranchSwitchArgs, "vesk::branch::switch", Repository, branch_switch) \
  X(branch, unprotect, VeskBranchUnprotectArgs, "vesk::branch::unprotect", Repository, branch_unprotect)

#define VESK_OPERATIONS_FILE_DEPENDENCY(X) \
  X(file_dependency, add, VeskFileDependencyAddArgs, "vesk::dependency::dependency_add", Repository, file_dependency_add) \
  X(file_dependency, list, VeskFileDependencyListArgs, "vesk::dependency::dependency_list", Repository, file_dependency_list) \
  X(file_dependency, remove, VeskFileDependencyRemoveArgs, "vesk::dependency::dependency_remove", Repository, file_dependency_remove)

#define VESK_OPERATIONS_FILE(X) \
  X(file, diff, VeskFileDiffArgs, "vesk::file::diff", Repository, file_diff) \
  X(file, dirty, VeskFileDirtyArgs, "vesk::file::dirty", Repository, file_dirty) \
  X(file, dirty_copy, VeskFileDirtyCopyArgs, "vesk::file::dirty_copy", Repository, file_dirty_copy) \
  X(file, dirty_move, VeskFileDirtyMoveArgs, "vesk::file::dirty_move", Repository, file_dirty_move) \
  X(file, dump, VeskFileDumpArgs, "vesk::file::dump", Repository, file_dump) \
  X(file, hash, VeskFileHashArgs, "vesk::file::hash", Repository, file_hash) \
  X(file, history, VeskFileHistoryArgs, "vesk::file::history", Repository, file_history) \
  X(file, info, VeskFileInfoArgs, "vesk::file::info", Repository, file_info) \
  X(file, metadata_clear, VeskFileMetadataClearArgs, "vesk::file::metadata_clear", Repository, file_metadata_clear) \
  X(file, metadata_get, VeskFileMetadataGetArgs, "vesk::file::metadata_get", Repository, file_metadata_get) \
  X(file, metadata_list, VeskFileMetadataListArgs, "vesk::file::metadata_list", Repository, file_metadata_list) \
  X(file, metadata_set, VeskFileMetadataSetArgs, "vesk::file::metadata_set", Repository, file_metadata_set) \
  X(file, obliterate, VeskFileObliterateArgs, "vesk::file::obliterate", Repository, file_obliterate) \
  X(file, reset, VeskFileResetArgs, "vesk::file::reset", Repository, file_reset) \
  X(file, reset_to_last_merged, VeskFileResetToLastMergedArgs, "vesk::file::reset", Repository, file_reset_to_last_merged) \
  X(file, stage, VeskFileStageArgs, "vesk::file::stage", Repository, file_stage) \
  X(file, stage_merge, VeskFileStageMergeArgs, "vesk::file::stage_merge", Repository, file_stage_merge) \
  X(file, stage_move, VeskFileStageMoveArgs, "vesk::file::stage_move", Repository, file_stage_move) \
  X(file, unstage, VeskFileUnstageArgs, "vesk::file::unstage", Repository, file_unstage) \
  X(file, write, VeskFileWriteArgs, "vesk::file::write", Repository, file_write)

#define VESK_OPERATIONS_LAYER(X) \
  X(layer, add, VeskLayerAddArgs, "vesk::layer::layer_add", Repository, layer_add) \
  X(layer, list, VeskLayerListArgs, "vesk::layer::layer_list", Repository, layer_list) \
  X(layer, remove, VeskLayerRemoveArgs, "vesk::layer::layer_remove", Repository, layer_remove)

#define VESK_OPERATIONS_LINK(X) \
  X(link, add, VeskLinkAddArgs, "vesk::link::add", Repository, link_add) \
  X(link, list, VeskLinkListArgs, "vesk::link::list", Repository, link_list) \
  X(link, remove, VeskLinkRemoveArgs, "vesk::link::remove", Repository, link_remove) \
  X(link, update, VeskLinkUpdateArgs, "vesk::link::update", Repository, link_update)

#define VESK_OPERATIONS_LOCK_FILE(X) \
  X(lock_file, acquire, VeskLockFileAcquireArgs, "vesk::lock::file_acquire", Repository, lock_file_acquire) \
  X(lock_file, query, VeskLockFileQueryArgs, "vesk::lock::file_query", Repository, lock_file_query) \
  X(lock_file, release, VeskLockFileReleaseArgs, "vesk::lock::file_release", Repository, lock_file_release) \
  X(lock_file, status, VeskLockFileStatusArgs, "vesk::lock::file_status", Repository, lock_file_status)

#define VESK_OPERATIONS_NOTIFICATION(X) \
  X(notification, subscribe, VeskNotificationSubscribeArgs, "vesk::notification::subscribe", Repository, notification_subscribe) \
  X(notification, unsubscribe, VeskNotificationUnsubscribeArgs, "vesk::notification::unsubscribe", Repository, notification_unsubscribe)

#define VESK_OPERATIONS_REPOSITORY(X) \
  X(repository, clone, VeskRepositoryCloneArgs, "vesk::repository::clone", Standalone, repository_clone) \
  X(repository, config_get, VeskRepositoryConfigGetArgs, "vesk::repository::config_get", Repository, repository_config_get) \
  X(repository, create, VeskRepositoryCreateArgs, "vesk::repository::create", Standalone, repository_create) \
  X(repository, dump, VeskRepositoryDumpArgs, "vesk::repository::dump", Repository, repository_dump) \
  X(repository, flush, VeskRepositoryFlushArgs, "vesk::repository::flush", Standalone, repository_flush) \
  X(repository, gc, VeskRepositoryGcArgs, "vesk::repository::gc", Repository, repository_gc) \
  X(repository, info, VeskRepositoryInfoArgs, "vesk::repository::info", Standalone, repository_info) \
  X(repository, instance_list, VeskRepositoryInstanceListArgs, "vesk::repository::instance_list", Repository, repository_instance_list) \
  X(repository, instance_prune, VeskRepositoryInstancePruneArgs, "vesk::repository::instance_prune", Repository, repository_instance_prune) \
  X(repository, list, VeskRepositoryListArgs, "vesk::repository::list", Standalone, repository_list) \
  X(repository, metadata_clear, VeskRepositoryMetadataClearArgs, "vesk::repository::metadata_clear", Repository, repository_metadata_clear) \
  X(repository, metadata_get, VeskRepositoryMetadataGetArgs, "vesk::repository::metadata_get", Repository, repository_metadata_get) \
  X(repository, metadata_set, VeskRepositoryMetadataSetArgs, "vesk::repository::metadata_set", Repository, repository_metadata_set) \
  X(repository, release, VeskRepositoryReleaseArgs, "vesk::repository::release", Standalone, repository_release) \
  X(repository, status, VeskRepositoryStatusArgs, "vesk::repository::status", Repository, repository_status) \
  X(repository, store_immutable_query, VeskRepositoryStoreImmutableQueryArgs, "vesk::repository::store_immutable_query", Repository, repository_store_immutable_query) \
  X(repository, update_path, VeskRepositoryUpdatePathArgs, "vesk::repository::repository_update_path", Repository, repository_update_path) \
  X(repository, verify_state, VeskRepositoryVerifyStateArgs, "vesk::repository::verify_state", Repository, repository_verify_state)

#define VESK_OPERATIONS_REVISION(X) \
  X(revision, amend, VeskRevisionAmendArgs, "vesk::revision::amend", Repository, revision_amend) \
  X(revision, commit, VeskRevisionCommitArgs, "vesk::revision::commit", Repository, revision_commit) \
  X(revision, diff, VeskRevisionDiffArgs, "vesk::revision::diff", Repository, revision_diff) \
  X(revision, find, VeskRevisionFindArgs, "vesk::revision::find", Repository, revision_find) \
  X(revision, history, VeskRevisionHistoryArgs, "vesk::revision::history", Repository, revision_history) \
  X(revision, info, VeskRevisionInfoArgs, "vesk::revision::info", Repository, revision_info) \
  X(revision, metadata_clear, VeskRevisionMetadataClearArgs, "vesk::revision::metadata_clear", Repository, revision_metadata_clear) \
  X(revision, metadata_get, VeskRevisionMetadataGetArgs, "vesk::revision::metadata_get", Repository, revision_metadata_get) \
  X(revision, metadata_list, VeskRevisionMetadataListArgs, "vesk::revision::metadata_list", Repository, revision_metadata_list) \
  X(revision, metadata_set, VeskRevisionMetadataSetArgs, "vesk::revision::metadata_set", Repository, revision_metadata_set) \
  X(revision, restore, VeskRevisionRestoreArgs, "vesk::revision::restore", Repository, revision_restore) \
  X(revision, revert, VeskRevisionRevertArgs, "vesk::revision::revert", Repository, revision_revert) \
  X(revision, revert_abort, VeskRevisionRevertAbortArgs, "vesk::revision::revert_abort", Repository, revision_revert_abort) \
  X(revision, revert_resolve, VeskRevisionRevertResolveArgs, "vesk::revision::revert_resolve", Repository, revision_revert_resolve) \
  X(revision, revert_resolve_mine, VeskRevisionRevertResolveMineArgs, "vesk::revision::revert_resolve_mine", Repository, revision_revert_resolve_mine) \
  X(revision, revert_resolve_theirs, VeskRevisionRevertResolveTheirsArgs, "vesk::revision::revert_resolve_theirs", Repository, revision_revert_resolve_theirs) \
  X(revision, revert_restart, VeskRevisionRevertRestartArgs, "vesk::revision::revert_restart", Repository, revision_revert_restart) \
  X(revision, revert_unresolve, VeskRevisionRevertUnresolveArgs, "vesk::revision::revert_unresolve", Repository, revision_revert_unresolve) \
  X(revision, sync, VeskRevisionSyncArgs, "vesk::revision::sync", Repository, revision_sync)

#define VESK_OPERATIONS_REVISION_TREE(X) \
  X(revision_tree, close, VeskRevisionTreeCloseArgs, "vesk::revision_tree::close::close", Standalone, revision_tree_close) \
  X(revision_tree, info, VeskRevisionTreeInfoArgs, "vesk::revision_tree::info::info", OnHandle, revision_tree_info) \
  X(revision_tree, list_children, VeskRevisionTreeListChildrenArgs, "vesk::revision_tree::list_children::list_children", OnHandle, revision_tree_list_children) \
  X(revision_tree, load, VeskRevisionTreeLoadArgs, "vesk::revision_tree::load::load", Standalone, revision_tree_load) \
  X(revision_tree, node_info, VeskRevisionTreeNodeInfoArgs, "vesk::revision_tree::node_info::node_info", OnHandle, revision_tree_node_info) \
  X(revision_tree, node_path, VeskRevisionTreeNodePathArgs, "vesk::revision_tree::node_path::node_path", OnHandle, revision_tree_node_path) \
  X(revision_tree, resolve_path, VeskRevisionTreeResolvePathArgs, "vesk::revision_tree::resolve_path::resolve_path", OnHandle, revision_tree_resolve_path)

#define VESK_OPERATIONS_SERVICE(X) \
  X(service, start, VeskServiceStartArgs, "", Service, service_without_local_work) \
  X(service, stop, VeskServiceStopArgs, "", Service, service_without_local_work)

#define VESK_OPERATIONS_SHARED_STORE(X) \
  X(shared_store, create, VeskSharedStoreCreateArgs, "vesk::shared_store::create", Standalone, shared_store_create) \
  X(shared_store, info, VeskSharedStoreInfoArgs, "vesk::shared_store::info", Standalone, shared_store_info) \
  X(shared_store, set_use_automatically, VeskSharedStoreSetUseAutomaticallyArgs, "vesk::shared_store::set_use_automatically", Standalone, shared_store_set_use_automatically)

#define VESK_OPERATIONS_STORAGE(X) \
  X(storage, close, VeskStorageCloseArgs, "vesk::storage::close::close", Standalone, storage_close) \
  X(storage, copy, VeskStorageCopyArgs, "vesk::storage::copy::copy", OnHandle, storage_copy) \
  X(storage, flush, VeskStorageFlushArgs, "vesk::storage::flush::flush", OnHandle, storage_flush) \
  X(storage, get, VeskStorageGetArgs, "vesk::storage::get::get", OnHandle, storage_get) \
  X(storage, get_file, VeskStorageGetFileArgs, "vesk::storage::get_file::get_file", OnHandle, storage_get_file) \
  X(storage, get_metadata, VeskStorageGetMetadataArgs, "vesk::storage::get_metadata::get_metadata", OnHandle, storage_get_metadata) \
  X(storage, mutable_compare_and_swap, VeskStorageMutableCompareAndSwapArgs, "vesk::storage::mutable_compare_and_swap::mutable_compare_and_swap", OnHandle, storage_mutable_compare_and_swap) \
  X(storage, mutable_list, VeskStorageMutableListArgs, "vesk::storage::mutable_list::mutable_list", OnHandle, storage_mutable_list) \
  X(storage, mutable_load, VeskStorageMutableLoadArgs, "vesk::storage::mutable_load::mutable_load", OnHandle, storage_mutable_load) \
  X(storage, mutable_store, VeskStorageMutableStoreArgs, "vesk::storage::mutable_store::mutable_store", OnHandle, storage_mutable_store) \
  X(storage, obliterate, VeskStorageObliterateArgs, "vesk::storage::obliterate::obliterate", OnHandle, storage_obliterate) \
  X(storage, open, VeskStorageOpenArgs, "vesk::storage::open::open", Standalone, storage_open) \
  X(storage, put, VeskStoragePutArgs, "vesk::storage::put::put", OnHandle, storage_put) \
  X(storage, put_file, VeskStoragePutFileArgs, "vesk::storage::put_file::put_file", OnHandle, storage_put_file) \
  X(storage, upload, VeskStorageUploadArgs, "vesk::storage::upload::upload", OnHandle, storage_upload)

#define VESK_OPERATIONS(X) \
  VESK_OPERATIONS_AUTH(X) \
  VESK_OPERATIONS_BRANCH(X) \
  VESK_OPERATIONS_FILE_DEPENDENCY(X) \
  VESK_OPERATIONS_FILE(X) \
  VESK_OPERATIONS_LAYER(X) \
  VESK_OPERATIONS_LINK(X) \
  VESK_OPERATIONS_LOCK_FILE(X) \
  VESK_OPERATIONS_NOTIFICATION(X) \
  VESK_OPERATIONS_REPOSITORY(X) \
  VESK_OPERATIONS_REVISION(X) \
  VESK_OPERATIONS_REVISION_TREE(X) \
  VESK_OPERATIONS_SERVICE(X) \
  VESK_OPERATIONS_SHARED_STORE(X) \
  VESK_OPERATIONS_STORAGE(X)
