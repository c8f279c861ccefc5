/* The operations of the library. Every operation exists in two forms with the same four arguments:
 *
 *   int32_t vesk_<family>_<operation>(const VeskCommonArgs* common, const Vesk<...>Args* args,
 *                                      void* context, VeskCallback callback);
 *   void vesk_<family>_<operation>_async(<the same arguments>);
 *
 * `common` must not be null. `args` is the operation's own record; an operation whose record has no
 * fields does not read it and accepts null. `context` is handed back unchanged with every event.
 * `callback` may be null: the call still runs, and delivers no event.
 *
 * Both forms copy both records, and everything they point to except the data buffers of storage put
 * items, before they return; the caller may free them at once.
 *
 * The blocking form returns 0 on success, -1 for an internal error, or the code of the error kind;
 * it returns only after the callback has received the final-result event (type 2) and the end event
 * (type 5). It must not be called from inside a callback: such a call fails at once with -1. The
 * asynchronous form returns at once, may be called from any thread including a callback, and reports
 * everything through the callback, the final result and then the end event last.
 *
 * This file is generated from the library's operation table. */
#ifndef VESK_OPERATIONS_H
#define VESK_OPERATIONS_H

#include "vesk/common.h"

#include "vesk/auth.h"
#include "vesk/branch.h"
#include "vesk/file.h"
#include "vesk/file_dependency.h"
#include "vesk/layer.h"
#include "vesk/link.h"
#include "vesk/lock.h"
#include "vesk/notification.h"
#include "vesk/repository.h"
#include "vesk/revision.h"
#include "vesk/revision_tree.h"
#include "vesk/service.h"
#include "vesk/shared_store.h"
#include "vesk/storage.h"

#ifdef __cplusplus
extern "C" {
#endif


/* Authentication: stored user tokens, login and user look-up. */
VESK_EXPORT int32_t vesk_auth_clear(const VeskCommonArgs* common, const VeskAuthClearArgs* args, void* context, VeskCallback callback);
/* Nothing is returned here, so a failure shows up only in the events. With a null callback the
   call still runs but its outcome is lost. A caller that wants the status and no events should use
   the blocking form with a null callback, because that form still returns its code. */
VESK_EXPORT void vesk_auth_clear_async(const VeskCommonArgs* common, const VeskAuthClearArgs* args, void* context, VeskCallback callback);
/* The return value is a status, not a count or a list: what the operation finds travels in the
   events. A blocking call with a null callback therefore tells the caller whether the listing
   succeeded and nothing about its entries. The same holds for the other list, info and get
   operations below. */
VESK_EXPORT int32_t vesk_auth_list(const VeskCommonArgs* common, const VeskAuthListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_auth_list_async(const VeskCommonArgs* common, const VeskAuthListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_auth_local_user_info(const VeskCommonArgs* common, const VeskAuthLocalUserInfoArgs* args, void* context, VeskCallback callback);
/* Whatever `context` points to must stay valid until the end event (type 5), which is the last one
   to carry it. Freeing it when this function returns would leave later events with a dangling
   pointer. With a null callback the pointer is not handed back at all, so cleanup done only in the
   callback would not run. */
VESK_EXPORT void vesk_auth_local_user_info_async(const VeskCommonArgs* common, const VeskAuthLocalUserInfoArgs* args, void* context, VeskCallback callback);
/* The calling thread is held until the end event has been delivered, however long the login takes.
   A callback that waits for work on that same thread would deadlock: the thread waits for the
   callback and the callback waits for the thread. Threads that must stay responsive should use the
   asynchronous form. */
VESK_EXPORT int32_t vesk_auth_login_interactive(const VeskCommonArgs* common, const VeskAuthLoginInteractiveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_auth_login_interactive_async(const VeskCommonArgs* common, const VeskAuthLoginInteractiveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_auth_login_with_token(const VeskCommonArgs* common, const VeskAuthLoginWithTokenArgs* args, void* context, VeskCallback callback);
/* Since the record and the strings it points to are copied before the return, a caller that wants
   to overwrite its own copy of a token can do so as soon as this function returns, without waiting
   for the end event. Doing it earlier, from another thread, would race with the copying. */
VESK_EXPORT void vesk_auth_login_with_token_async(const VeskCommonArgs* common, const VeskAuthLoginWithTokenArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_auth_logout(const VeskCommonArgs* common, const VeskAuthLogoutArgs* args, void* context, VeskCallback callback);
/* A return from this function means that the arguments were taken over, not that the logout is
   done. A login started on the next line may overlap with it. To put one after the other, start
   the second from the end event of the first, or use the blocking forms on a thread of your own. */
VESK_EXPORT void vesk_auth_logout_async(const VeskCommonArgs* common, const VeskAuthLogoutArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_auth_user_info(const VeskCommonArgs* common, const VeskAuthUserInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_auth_user_info_async(const VeskCommonArgs* common, const VeskAuthUserInfoArgs* args, void* context, VeskCallback callback);

/* Branches: creation, switching, merging, metadata and push. */
VESK_EXPORT int32_t vesk_branch_archive(const VeskCommonArgs* common, const VeskBranchArchiveArgs* args, void* context, VeskCallback callback);
/* The extern "C" block gives each function an unmangled symbol that says nothing about its
   parameters. Changing a parameter's type or position here would still link against callers built
   with the old declaration, and they would then pass their arguments wrongly without any
   diagnostic. The shared four-argument shape has to stay fixed for both forms. */
VESK_EXPORT void vesk_branch_archive_async(const VeskCommonArgs* common, const VeskBranchArchiveArgs* args, void* context, VeskCallback callback);
/* Record names follow from function names: drop `vesk_`, capitalise each word and add `Args`. So
   `vesk_branch_create` gives `VeskBranchCreateArgs`, and `vesk_branch_create_async` uses that same
   record, since the `_async` suffix is not part of the operation's name. */
VESK_EXPORT int32_t vesk_branch_create(const VeskCommonArgs* common, const VeskBranchCreateArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_create_async(const VeskCommonArgs* common, const VeskBranchCreateArgs* args, void* context, VeskCallback callback);
/* Success should be tested as `== 0`. Testing for a negative value would catch -1, but could miss
   a failure reported as the code of an error kind. */
VESK_EXPORT int32_t vesk_branch_diff(const VeskCommonArgs* common, const VeskBranchDiffArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_diff_async(const VeskCommonArgs* common, const VeskBranchDiffArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_info(const VeskCommonArgs* common, const VeskBranchInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_info_async(const VeskCommonArgs* common, const VeskBranchInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_list(const VeskCommonArgs* common, const VeskBranchListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_list_async(const VeskCommonArgs* common, const VeskBranchListArgs* args, void* context, VeskCallback callback);
/* A result of -1 has two sources that the number alone does not separate: an internal error, or a
   call made from inside a callback. In the second case the merge is left as it was, because the
   call is refused at once. Code that can run in both places should pick the asynchronous form for
   the callback path. */
VESK_EXPORT int32_t vesk_branch_merge_abort(const VeskCommonArgs* common, const VeskBranchMergeAbortArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_merge_abort_async(const VeskCommonArgs* common, const VeskBranchMergeAbortArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_merge_into(const VeskCommonArgs* common, const VeskBranchMergeIntoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_merge_into_async(const VeskCommonArgs* common, const VeskBranchMergeIntoArgs* args, void* context, VeskCallback callback);
/* The plain, `_mine` and `_theirs` forms are three operations with three record types, not one
   operation with a mode flag. Passing the record of one to another is rejected by a C++ compiler,
   but a cast or a `void*` in C hides the mistake, and the library would then copy a record of the
   wrong layout. */
VESK_EXPORT int32_t vesk_branch_merge_resolve(const VeskCommonArgs* common, const VeskBranchMergeResolveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_merge_resolve_async(const VeskCommonArgs* common, const VeskBranchMergeResolveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_merge_resolve_mine(const VeskCommonArgs* common, const VeskBranchMergeResolveMineArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_merge_resolve_mine_async(const VeskCommonArgs* common, const VeskBranchMergeResolveMineArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_merge_resolve_theirs(const VeskCommonArgs* common, const VeskBranchMergeResolveTheirsArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_merge_resolve_theirs_async(const VeskCommonArgs* common, const VeskBranchMergeResolveTheirsArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_merge_restart(const VeskCommonArgs* common, const VeskBranchMergeRestartArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_merge_restart_async(const VeskCommonArgs* common, const VeskBranchMergeRestartArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_merge_start(const VeskCommonArgs* common, const VeskBranchMergeStartArgs* args, void* context, VeskCallback callback);
/* To carry on with a merge from the callback, wait for the final result (type 2) to learn whether
   the start succeeded, then for the end event (type 5), and launch the next step with its `_async`
   form. Calling `vesk_branch_merge_resolve` at that point would give -1, because the code is still
   inside a callback. */
VESK_EXPORT void vesk_branch_merge_start_async(const VeskCommonArgs* common, const VeskBranchMergeStartArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_merge_unresolve(const VeskCommonArgs* common, const VeskBranchMergeUnresolveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_merge_unresolve_async(const VeskCommonArgs* common, const VeskBranchMergeUnresolveArgs* args, void* context, VeskCallback callback);
/* Branches, files, repositories and revisions each have their own metadata operations with their
   own record types. Clear, get and set exist for all four families, while a list operation is
   declared only for files and revisions. Code shared between families must therefore select both
   the function and the record, not just fill in a different target. */
VESK_EXPORT int32_t vesk_branch_metadata_clear(const VeskCommonArgs* common, const VeskBranchMetadataClearArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_metadata_clear_async(const VeskCommonArgs* common, const VeskBranchMetadataClearArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_metadata_get(const VeskCommonArgs* common, const VeskBranchMetadataGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_metadata_get_async(const VeskCommonArgs* common, const VeskBranchMetadataGetArgs* args, void* context, VeskCallback callback);
/* Get and set are separate calls, so a value computed from an earlier get can be out of date by
   the time it is set: another thread may have set it in between. Callers that update a value from
   its old contents need to serialise that pair themselves. */
VESK_EXPORT int32_t vesk_branch_metadata_set(const VeskCommonArgs* common, const VeskBranchMetadataSetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_metadata_set_async(const VeskCommonArgs* common, const VeskBranchMetadataSetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_protect(const VeskCommonArgs* common, const VeskBranchProtectArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_protect_async(const VeskCommonArgs* common, const VeskBranchProtectArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_push(const VeskCommonArgs* common, const VeskBranchPushArgs* args, void* context, VeskCallback callback);
/* The function can return before anything has been pushed. A program that calls this and then
   `vesk_shutdown` may cancel the push at its next suspension point, so it should wait for the end
   event first. The blocking form has no such gap, since it returns after that event. */
VESK_EXPORT void vesk_branch_push_async(const VeskCommonArgs* common, const VeskBranchPushArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_reset(const VeskCommonArgs* common, const VeskBranchResetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_reset_async(const VeskCommonArgs* common, const VeskBranchResetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_switch(const VeskCommonArgs* common, const VeskBranchSwitchArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_switch_async(const VeskCommonArgs* common, const VeskBranchSwitchArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_branch_unprotect(const VeskCommonArgs* common, const VeskBranchUnprotectArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_branch_unprotect_async(const VeskCommonArgs* common, const VeskBranchUnprotectArgs* args, void* context, VeskCallback callback);

/* File dependencies: the dependency graph between files. */
VESK_EXPORT int32_t vesk_file_dependency_add(const VeskCommonArgs* common, const VeskFileDependencyAddArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_dependency_add_async(const VeskCommonArgs* common, const VeskFileDependencyAddArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_dependency_list(const VeskCommonArgs* common, const VeskFileDependencyListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_dependency_list_async(const VeskCommonArgs* common, const VeskFileDependencyListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_dependency_remove(const VeskCommonArgs* common, const VeskFileDependencyRemoveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_dependency_remove_async(const VeskCommonArgs* common, const VeskFileDependencyRemoveArgs* args, void* context, VeskCallback callback);

/* Files: staging, diffs, history, metadata and working-tree writes. */
VESK_EXPORT int32_t vesk_file_diff(const VeskCommonArgs* common, const VeskFileDiffArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_diff_async(const VeskCommonArgs* common, const VeskFileDiffArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_dirty(const VeskCommonArgs* common, const VeskFileDirtyArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_dirty_async(const VeskCommonArgs* common, const VeskFileDirtyArgs* args, void* context, VeskCallback callback);
/* Copy and move each take a record of their own, so these functions have different types although
   their shapes look alike. A dispatch table that stores them behind one function pointer type has
   to cast each pointer back to its exact type before the call; calling through another type is
   undefined behaviour in both C and C++. */
VESK_EXPORT int32_t vesk_file_dirty_copy(const VeskCommonArgs* common, const VeskFileDirtyCopyArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_dirty_copy_async(const VeskCommonArgs* common, const VeskFileDirtyCopyArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_dirty_move(const VeskCommonArgs* common, const VeskFileDirtyMoveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_dirty_move_async(const VeskCommonArgs* common, const VeskFileDirtyMoveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_dump(const VeskCommonArgs* common, const VeskFileDumpArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_dump_async(const VeskCommonArgs* common, const VeskFileDumpArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_hash(const VeskCommonArgs* common, const VeskFileHashArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_hash_async(const VeskCommonArgs* common, const VeskFileHashArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_history(const VeskCommonArgs* common, const VeskFileHistoryArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_history_async(const VeskCommonArgs* common, const VeskFileHistoryArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_info(const VeskCommonArgs* common, const VeskFileInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_info_async(const VeskCommonArgs* common, const VeskFileInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_metadata_clear(const VeskCommonArgs* common, const VeskFileMetadataClearArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_metadata_clear_async(const VeskCommonArgs* common, const VeskFileMetadataClearArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_metadata_get(const VeskCommonArgs* common, const VeskFileMetadataGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_metadata_get_async(const VeskCommonArgs* common, const VeskFileMetadataGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_metadata_list(const VeskCommonArgs* common, const VeskFileMetadataListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_metadata_list_async(const VeskCommonArgs* common, const VeskFileMetadataListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_metadata_set(const VeskCommonArgs* common, const VeskFileMetadataSetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_metadata_set_async(const VeskCommonArgs* common, const VeskFileMetadataSetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_obliterate(const VeskCommonArgs* common, const VeskFileObliterateArgs* args, void* context, VeskCallback callback);
/* With a null callback there is no way to learn from this call whether it succeeded or when it
   finished. Callers for whom the outcome matters should pass a callback or use the blocking form.
   `vesk_storage_obliterate` is a different operation with its own record and does not stand in for
   this one. */
VESK_EXPORT void vesk_file_obliterate_async(const VeskCommonArgs* common, const VeskFileObliterateArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_reset(const VeskCommonArgs* common, const VeskFileResetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_reset_async(const VeskCommonArgs* common, const VeskFileResetArgs* args, void* context, VeskCallback callback);
/* This is an operation of its own, not a setting of `vesk_file_reset`, and `vesk_branch_reset` is
   a third. The three records are different types, so moving a call from one to another means
   building a new record as well as changing the name. */
VESK_EXPORT int32_t vesk_file_reset_to_last_merged(const VeskCommonArgs* common, const VeskFileResetToLastMergedArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_reset_to_last_merged_async(const VeskCommonArgs* common, const VeskFileResetToLastMergedArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_stage(const VeskCommonArgs* common, const VeskFileStageArgs* args, void* context, VeskCallback callback);
/* A commit that is meant to include this change should not be started before the end event arrives
   and the final result has shown success. If `vesk_revision_commit_async` is called right after
   this function returns, both may be running at once, and the commit may not see what is being
   staged. */
VESK_EXPORT void vesk_file_stage_async(const VeskCommonArgs* common, const VeskFileStageArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_stage_merge(const VeskCommonArgs* common, const VeskFileStageMergeArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_stage_merge_async(const VeskCommonArgs* common, const VeskFileStageMergeArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_stage_move(const VeskCommonArgs* common, const VeskFileStageMoveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_stage_move_async(const VeskCommonArgs* common, const VeskFileStageMoveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_unstage(const VeskCommonArgs* common, const VeskFileUnstageArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_file_unstage_async(const VeskCommonArgs* common, const VeskFileUnstageArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_file_write(const VeskCommonArgs* common, const VeskFileWriteArgs* args, void* context, VeskCallback callback);
/* Two calls made one after the other may overlap, so the order in which they were issued does not
   settle which finishes last. When both concern the same file, start the second from the end event
   of the first. */
VESK_EXPORT void vesk_file_write_async(const VeskCommonArgs* common, const VeskFileWriteArgs* args, void* context, VeskCallback callback);

/* Layers. */
VESK_EXPORT int32_t vesk_layer_add(const VeskCommonArgs* common, const VeskLayerAddArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_layer_add_async(const VeskCommonArgs* common, const VeskLayerAddArgs* args, void* context, VeskCallback callback);
/* Whether `args` may be null depends on the record, not on how simple the operation sounds. Null
   is accepted only where the record has no fields, so check the definition of `VeskLayerListArgs`
   before passing it. A field added to a record that was empty before would break every caller that
   relies on null. */
VESK_EXPORT int32_t vesk_layer_list(const VeskCommonArgs* common, const VeskLayerListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_layer_list_async(const VeskCommonArgs* common, const VeskLayerListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_layer_remove(const VeskCommonArgs* common, const VeskLayerRemoveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_layer_remove_async(const VeskCommonArgs* common, const VeskLayerRemoveArgs* args, void* context, VeskCallback callback);

/* Links: other repositories mounted at a path of this one. */
VESK_EXPORT int32_t vesk_link_add(const VeskCommonArgs* common, const VeskLinkAddArgs* args, void* context, VeskCallback callback);
/* One callback can serve many asynchronous calls if each is given its own `context`, which comes
   back unchanged with every event. With the same `context` for two overlapping calls, that pointer
   no longer tells the callback which of them an event belongs to. */
VESK_EXPORT void vesk_link_add_async(const VeskCommonArgs* common, const VeskLinkAddArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_link_list(const VeskCommonArgs* common, const VeskLinkListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_link_list_async(const VeskCommonArgs* common, const VeskLinkListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_link_remove(const VeskCommonArgs* common, const VeskLinkRemoveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_link_remove_async(const VeskCommonArgs* common, const VeskLinkRemoveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_link_update(const VeskCommonArgs* common, const VeskLinkUpdateArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_link_update_async(const VeskCommonArgs* common, const VeskLinkUpdateArgs* args, void* context, VeskCallback callback);

/* File locks held on the server. */
VESK_EXPORT int32_t vesk_lock_file_acquire(const VeskCommonArgs* common, const VeskLockFileAcquireArgs* args, void* context, VeskCallback callback);
/* The lock cannot be relied on when this function returns, since the request may not have been
   answered yet. Work that needs the lock should begin after the final-result event has reported
   success. An end event by itself only shows that the call is over, and it also follows a failure. */
VESK_EXPORT void vesk_lock_file_acquire_async(const VeskCommonArgs* common, const VeskLockFileAcquireArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_lock_file_query(const VeskCommonArgs* common, const VeskLockFileQueryArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_lock_file_query_async(const VeskCommonArgs* common, const VeskLockFileQueryArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_lock_file_release(const VeskCommonArgs* common, const VeskLockFileReleaseArgs* args, void* context, VeskCallback callback);
/* Let the operations that depend on the lock reach their end events before calling this. They run
   independently of the release, so one still in progress could continue after the lock is gone. */
VESK_EXPORT void vesk_lock_file_release_async(const VeskCommonArgs* common, const VeskLockFileReleaseArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_lock_file_status(const VeskCommonArgs* common, const VeskLockFileStatusArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_lock_file_status_async(const VeskCommonArgs* common, const VeskLockFileStatusArgs* args, void* context, VeskCallback callback);

/* Notifications from the server, delivered as events. */
VESK_EXPORT int32_t vesk_notification_subscribe(const VeskCommonArgs* common, const VeskNotificationSubscribeArgs* args, void* context, VeskCallback callback);
/* In C the record type is incomplete, so a caller can neither declare an object of it nor take its
   size, and NULL is the natural argument. In C++ an empty object can be created and its address
   passed, with the same effect because the record is not read. An empty C++ struct has size 1, so
   its size carries no meaning shared with C. */
VESK_EXPORT void vesk_notification_subscribe_async(const VeskCommonArgs* common, const VeskNotificationSubscribeArgs* args, void* context, VeskCallback callback);
/* The record is distinct from the one for subscribing, although both are empty. A pointer to one
   type does not convert to the other without a cast, so generic code does best to pass NULL to
   both. */
VESK_EXPORT int32_t vesk_notification_unsubscribe(const VeskCommonArgs* common, const VeskNotificationUnsubscribeArgs* args, void* context, VeskCallback callback);
/* This is the form to use when a received notification is what makes the caller unsubscribe. That
   code runs inside a callback, where `vesk_notification_unsubscribe` would return -1 at once and
   leave the subscription in place. */
VESK_EXPORT void vesk_notification_unsubscribe_async(const VeskCommonArgs* common, const VeskNotificationUnsubscribeArgs* args, void* context, VeskCallback callback);

/* Repositories: create, clone, status, metadata and maintenance. */
VESK_EXPORT int32_t vesk_repository_clone(const VeskCommonArgs* common, const VeskRepositoryCloneArgs* args, void* context, VeskCallback callback);
/* The new clone should not be handed to other operations until the final result has reported
   success. Until then the call may still be working on it, and it may yet fail. */
VESK_EXPORT void vesk_repository_clone_async(const VeskCommonArgs* common, const VeskRepositoryCloneArgs* args, void* context, VeskCallback callback);
/* Configuration has a get operation but no set or clear beside it in this group, unlike metadata,
   which has all three. */
VESK_EXPORT int32_t vesk_repository_config_get(const VeskCommonArgs* common, const VeskRepositoryConfigGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_config_get_async(const VeskCommonArgs* common, const VeskRepositoryConfigGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_create(const VeskCommonArgs* common, const VeskRepositoryCreateArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_create_async(const VeskCommonArgs* common, const VeskRepositoryCreateArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_dump(const VeskCommonArgs* common, const VeskRepositoryDumpArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_dump_async(const VeskCommonArgs* common, const VeskRepositoryDumpArgs* args, void* context, VeskCallback callback);
/* A return of 0 means that the flush has completed, because the blocking form waits for the final
   result. Asynchronous calls still running when it starts are a separate matter: let their end
   events arrive first if their writes are meant to be included. `vesk_storage_flush` is the
   counterpart in the storage family and has its own record. */
VESK_EXPORT int32_t vesk_repository_flush(const VeskCommonArgs* common, const VeskRepositoryFlushArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_flush_async(const VeskCommonArgs* common, const VeskRepositoryFlushArgs* args, void* context, VeskCallback callback);
/* Abbreviations are capitalised like ordinary words in record names, so `gc` becomes `Gc` and the
   type is `VeskRepositoryGcArgs`. Code that derives names from the operation list must not write
   `GC`. */
VESK_EXPORT int32_t vesk_repository_gc(const VeskCommonArgs* common, const VeskRepositoryGcArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_gc_async(const VeskCommonArgs* common, const VeskRepositoryGcArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_info(const VeskCommonArgs* common, const VeskRepositoryInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_info_async(const VeskCommonArgs* common, const VeskRepositoryInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_instance_list(const VeskCommonArgs* common, const VeskRepositoryInstanceListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_instance_list_async(const VeskCommonArgs* common, const VeskRepositoryInstanceListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_instance_prune(const VeskCommonArgs* common, const VeskRepositoryInstancePruneArgs* args, void* context, VeskCallback callback);
/* A list obtained earlier from `vesk_repository_instance_list` describes the state at that time.
   Once a prune has been started, fetch the list again after its end event rather than reuse the
   old one. */
VESK_EXPORT void vesk_repository_instance_prune_async(const VeskCommonArgs* common, const VeskRepositoryInstancePruneArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_list(const VeskCommonArgs* common, const VeskRepositoryListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_list_async(const VeskCommonArgs* common, const VeskRepositoryListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_metadata_clear(const VeskCommonArgs* common, const VeskRepositoryMetadataClearArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_metadata_clear_async(const VeskCommonArgs* common, const VeskRepositoryMetadataClearArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_metadata_get(const VeskCommonArgs* common, const VeskRepositoryMetadataGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_metadata_get_async(const VeskCommonArgs* common, const VeskRepositoryMetadataGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_metadata_set(const VeskCommonArgs* common, const VeskRepositoryMetadataSetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_metadata_set_async(const VeskCommonArgs* common, const VeskRepositoryMetadataSetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_release(const VeskCommonArgs* common, const VeskRepositoryReleaseArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_release_async(const VeskCommonArgs* common, const VeskRepositoryReleaseArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_status(const VeskCommonArgs* common, const VeskRepositoryStatusArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_status_async(const VeskCommonArgs* common, const VeskRepositoryStatusArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_store_immutable_query(const VeskCommonArgs* common, const VeskRepositoryStoreImmutableQueryArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_store_immutable_query_async(const VeskCommonArgs* common, const VeskRepositoryStoreImmutableQueryArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_update_path(const VeskCommonArgs* common, const VeskRepositoryUpdatePathArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_update_path_async(const VeskCommonArgs* common, const VeskRepositoryUpdatePathArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_repository_verify_state(const VeskCommonArgs* common, const VeskRepositoryVerifyStateArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_repository_verify_state_async(const VeskCommonArgs* common, const VeskRepositoryVerifyStateArgs* args, void* context, VeskCallback callback);

/* Revisions: commit, history, sync, restore, revert and metadata. */
VESK_EXPORT int32_t vesk_revision_amend(const VeskCommonArgs* common, const VeskRevisionAmendArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_amend_async(const VeskCommonArgs* common, const VeskRevisionAmendArgs* args, void* context, VeskCallback callback);
/* Before retrying after a failure, consider which failure it was. When the call was made inside a
   callback, -1 means the commit was refused and did not start, so it can be issued again in
   asynchronous form. Outside a callback, -1 is an internal error and does not say how far the work
   got, so look at the repository's state first. */
VESK_EXPORT int32_t vesk_revision_commit(const VeskCommonArgs* common, const VeskRevisionCommitArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_commit_async(const VeskCommonArgs* common, const VeskRevisionCommitArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_diff(const VeskCommonArgs* common, const VeskRevisionDiffArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_diff_async(const VeskCommonArgs* common, const VeskRevisionDiffArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_find(const VeskCommonArgs* common, const VeskRevisionFindArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_find_async(const VeskCommonArgs* common, const VeskRevisionFindArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_history(const VeskCommonArgs* common, const VeskRevisionHistoryArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_history_async(const VeskCommonArgs* common, const VeskRevisionHistoryArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_info(const VeskCommonArgs* common, const VeskRevisionInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_info_async(const VeskCommonArgs* common, const VeskRevisionInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_metadata_clear(const VeskCommonArgs* common, const VeskRevisionMetadataClearArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_metadata_clear_async(const VeskCommonArgs* common, const VeskRevisionMetadataClearArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_metadata_get(const VeskCommonArgs* common, const VeskRevisionMetadataGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_metadata_get_async(const VeskCommonArgs* common, const VeskRevisionMetadataGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_metadata_list(const VeskCommonArgs* common, const VeskRevisionMetadataListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_metadata_list_async(const VeskCommonArgs* common, const VeskRevisionMetadataListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_metadata_set(const VeskCommonArgs* common, const VeskRevisionMetadataSetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_metadata_set_async(const VeskCommonArgs* common, const VeskRevisionMetadataSetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_restore(const VeskCommonArgs* common, const VeskRevisionRestoreArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_restore_async(const VeskCommonArgs* common, const VeskRevisionRestoreArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_revert(const VeskCommonArgs* common, const VeskRevisionRevertArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_revert_async(const VeskCommonArgs* common, const VeskRevisionRevertArgs* args, void* context, VeskCallback callback);
/* The revert operations mirror the merge ones: abort, resolve, resolve mine, resolve theirs,
   restart and unresolve appear in both sets. The difference is at the beginning, where a revert is
   begun with plain `vesk_revision_revert` and there is no `_start`. The records are separate
   types, so a merge record cannot be reused here. */
VESK_EXPORT int32_t vesk_revision_revert_abort(const VeskCommonArgs* common, const VeskRevisionRevertAbortArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_revert_abort_async(const VeskCommonArgs* common, const VeskRevisionRevertAbortArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_revert_resolve(const VeskCommonArgs* common, const VeskRevisionRevertResolveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_revert_resolve_async(const VeskCommonArgs* common, const VeskRevisionRevertResolveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_revert_resolve_mine(const VeskCommonArgs* common, const VeskRevisionRevertResolveMineArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_revert_resolve_mine_async(const VeskCommonArgs* common, const VeskRevisionRevertResolveMineArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_revert_resolve_theirs(const VeskCommonArgs* common, const VeskRevisionRevertResolveTheirsArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_revert_resolve_theirs_async(const VeskCommonArgs* common, const VeskRevisionRevertResolveTheirsArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_revert_restart(const VeskCommonArgs* common, const VeskRevisionRevertRestartArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_revert_restart_async(const VeskCommonArgs* common, const VeskRevisionRevertRestartArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_revert_unresolve(const VeskCommonArgs* common, const VeskRevisionRevertUnresolveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_revert_unresolve_async(const VeskCommonArgs* common, const VeskRevisionRevertUnresolveArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_sync(const VeskCommonArgs* common, const VeskRevisionSyncArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_sync_async(const VeskCommonArgs* common, const VeskRevisionSyncArgs* args, void* context, VeskCallback callback);

/* Revision trees: handles onto a loaded revision state. */
VESK_EXPORT int32_t vesk_revision_tree_close(const VeskCommonArgs* common, const VeskRevisionTreeCloseArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_tree_close_async(const VeskCommonArgs* common, const VeskRevisionTreeCloseArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_tree_info(const VeskCommonArgs* common, const VeskRevisionTreeInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_tree_info_async(const VeskCommonArgs* common, const VeskRevisionTreeInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_tree_list_children(const VeskCommonArgs* common, const VeskRevisionTreeListChildrenArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_tree_list_children_async(const VeskCommonArgs* common, const VeskRevisionTreeListChildrenArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_tree_load(const VeskCommonArgs* common, const VeskRevisionTreeLoadArgs* args, void* context, VeskCallback callback);
/* The handle cannot come back through the return type, which is void, so it has to be taken from
   the events. A look-up on the tree therefore cannot be issued on the next line; it has to wait
   until the callback has received the handle, and from there it needs its own `_async` form. */
VESK_EXPORT void vesk_revision_tree_load_async(const VeskCommonArgs* common, const VeskRevisionTreeLoadArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_tree_node_info(const VeskCommonArgs* common, const VeskRevisionTreeNodeInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_tree_node_info_async(const VeskCommonArgs* common, const VeskRevisionTreeNodeInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_tree_node_path(const VeskCommonArgs* common, const VeskRevisionTreeNodePathArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_tree_node_path_async(const VeskCommonArgs* common, const VeskRevisionTreeNodePathArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_revision_tree_resolve_path(const VeskCommonArgs* common, const VeskRevisionTreeResolvePathArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_revision_tree_resolve_path_async(const VeskCommonArgs* common, const VeskRevisionTreeResolvePathArgs* args, void* context, VeskCallback callback);

/* The service process. */
VESK_EXPORT int32_t vesk_service_start(const VeskCommonArgs* common, const VeskServiceStartArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_service_start_async(const VeskCommonArgs* common, const VeskServiceStartArgs* args, void* context, VeskCallback callback);
/* Stopping the service process and calling `vesk_shutdown` are different things. The latter ends
   the library's work in the calling process, and its declaration promises nothing about the
   service. A program that needs both should finish this call first, since a shutdown would cancel
   it while it is still running. */
VESK_EXPORT int32_t vesk_service_stop(const VeskCommonArgs* common, const VeskServiceStopArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_service_stop_async(const VeskCommonArgs* common, const VeskServiceStopArgs* args, void* context, VeskCallback callback);

/* The shared store several repositories on one machine can use. */
VESK_EXPORT int32_t vesk_shared_store_create(const VeskCommonArgs* common, const VeskSharedStoreCreateArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_shared_store_create_async(const VeskCommonArgs* common, const VeskSharedStoreCreateArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_shared_store_info(const VeskCommonArgs* common, const VeskSharedStoreInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_shared_store_info_async(const VeskCommonArgs* common, const VeskSharedStoreInfoArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_shared_store_set_use_automatically(const VeskCommonArgs* common, const VeskSharedStoreSetUseAutomaticallyArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_shared_store_set_use_automatically_async(const VeskCommonArgs* common, const VeskSharedStoreSetUseAutomaticallyArgs* args, void* context, VeskCallback callback);

/* Direct access to stores through storage handles. */
VESK_EXPORT int32_t vesk_storage_close(const VeskCommonArgs* common, const VeskStorageCloseArgs* args, void* context, VeskCallback callback);
/* Count the calls in progress before closing. If three `vesk_storage_get_async` calls were started
   on one handle, three end events (type 5) are due, and the close belongs after the third. Closing
   after the first would leave two calls working with a handle that is being closed. */
VESK_EXPORT void vesk_storage_close_async(const VeskCommonArgs* common, const VeskStorageCloseArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_copy(const VeskCommonArgs* common, const VeskStorageCopyArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_copy_async(const VeskCommonArgs* common, const VeskStorageCopyArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_flush(const VeskCommonArgs* common, const VeskStorageFlushArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_flush_async(const VeskCommonArgs* common, const VeskStorageFlushArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_get(const VeskCommonArgs* common, const VeskStorageGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_get_async(const VeskCommonArgs* common, const VeskStorageGetArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_get_file(const VeskCommonArgs* common, const VeskStorageGetFileArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_get_file_async(const VeskCommonArgs* common, const VeskStorageGetFileArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_get_metadata(const VeskCommonArgs* common, const VeskStorageGetMetadataArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_get_metadata_async(const VeskCommonArgs* common, const VeskStorageGetMetadataArgs* args, void* context, VeskCallback callback);
/* This joins the comparison and the write in one call. Doing the same with
   `vesk_storage_mutable_load` followed by `vesk_storage_mutable_store` leaves a gap in which
   another writer can change the value, and the store would then overwrite that change unnoticed. */
VESK_EXPORT int32_t vesk_storage_mutable_compare_and_swap(const VeskCommonArgs* common, const VeskStorageMutableCompareAndSwapArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_mutable_compare_and_swap_async(const VeskCommonArgs* common, const VeskStorageMutableCompareAndSwapArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_mutable_list(const VeskCommonArgs* common, const VeskStorageMutableListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_mutable_list_async(const VeskCommonArgs* common, const VeskStorageMutableListArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_mutable_load(const VeskCommonArgs* common, const VeskStorageMutableLoadArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_mutable_load_async(const VeskCommonArgs* common, const VeskStorageMutableLoadArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_mutable_store(const VeskCommonArgs* common, const VeskStorageMutableStoreArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_mutable_store_async(const VeskCommonArgs* common, const VeskStorageMutableStoreArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_obliterate(const VeskCommonArgs* common, const VeskStorageObliterateArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_obliterate_async(const VeskCommonArgs* common, const VeskStorageObliterateArgs* args, void* context, VeskCallback callback);
/* The return value is a status and not the handle, which arrives through the callback. A call with
   a null callback may open a store and return 0, yet the caller has nothing with which to use or
   close it. */
VESK_EXPORT int32_t vesk_storage_open(const VeskCommonArgs* common, const VeskStorageOpenArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_open_async(const VeskCommonArgs* common, const VeskStorageOpenArgs* args, void* context, VeskCallback callback);
/* Data buffers of the items are read in place, not copied. With this form that needs no extra care
   from a single thread, since the caller gets control back only after the end event. Another
   thread must not change or free the buffers in the meantime. */
VESK_EXPORT int32_t vesk_storage_put(const VeskCommonArgs* common, const VeskStoragePutArgs* args, void* context, VeskCallback callback);
/* This is the exception to freeing the arguments at once: the record and its item array are
   copied, but the data buffers of the items are not. Keep them alive and unchanged until the end
   event. A buffer on the stack of a function that returns straight after this call would be gone
   while the library still reads it. */
VESK_EXPORT void vesk_storage_put_async(const VeskCommonArgs* common, const VeskStoragePutArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_put_file(const VeskCommonArgs* common, const VeskStoragePutFileArgs* args, void* context, VeskCallback callback);
VESK_EXPORT void vesk_storage_put_file_async(const VeskCommonArgs* common, const VeskStoragePutFileArgs* args, void* context, VeskCallback callback);
VESK_EXPORT int32_t vesk_storage_upload(const VeskCommonArgs* common, const VeskStorageUploadArgs* args, void* context, VeskCallback callback);
/* Wait for the end event before calling `vesk_shutdown`, which would cancel an upload that is
   still running. Shutdown also closes what is still open, so a storage handle from before it
   should not be carried over; a later operation starts a new runtime, and the store has to be
   opened again. */
VESK_EXPORT void vesk_storage_upload_async(const VeskCommonArgs* common, const VeskStorageUploadArgs* args, void* context, VeskCallback callback);

/* Ends the library's work in the process: closes what is still open and stops the task runtime.
 * Operations still running are cancelled at their next suspension point; finish or cancel calls
 * first. A later operation starts a new runtime. May be called from any thread, also from a
 * callback (the runtime then stops once the callback has returned) and more than once.
 * Always returns 0. */
VESK_EXPORT int32_t vesk_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif /* VESK_OPERATIONS_H */
