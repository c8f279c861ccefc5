/*
 * Builds repository contexts and derives changed copies from existing ones. The copy constructor
 * is private, so code outside the friend functions can only move a context: the builders take one
 * by value, change a single setting and hand it back, while the clone and derive functions copy
 * from a const reference. A copy shares the stores, the provider and, unless replaced, the remote
 * slot with its source. The remaining functions answer path questions and print a context for
 * debugging.
 */
#include "revision/repository/repository_context.h"

#include <system_error>
#include <utility>

namespace vesk::revision {

RepositoryContext new_repository_context(std::optional<std::filesystem::path> root,
                                         storage::StoreHandle immutable_store, MutableStoreHandle mutable_store,
                                         base::Id16 repository_id, base::Id16 instance_id, ConnectionState state,
                                         FilterPairRef ignore_filter, bool uses_default_dir) {
  RepositoryContext context;
  // Must run before root is moved into the context below. Without a root the provider gets an
  // empty path.
  context.filesystem_ = std::make_shared<const FilesystemProvider>(root.value_or(std::filesystem::path()));
  context.remote_ = std::make_shared<RemoteConnectionSlot>(std::move(state));
  context.working_tree_root_ = std::move(root);
  context.immutable_store_ = std::move(immutable_store);
  context.mutable_store_ = std::move(mutable_store);
  context.repository_id_ = repository_id;
  context.instance_id_ = instance_id;
  // A null filter becomes an empty pair here, so a newly built context has a filter to
  // dereference. The clone functions store the filter they are given as it is.
  context.ignore_filter_ = ignore_filter ? std::move(ignore_filter) : std::make_shared<const FilterPair>();
  context.uses_default_dir_ = uses_default_dir;
  return context;
}

RepositoryContext new_repository_context(std::optional<std::filesystem::path> root,
                                         storage::StoreHandle immutable_store, MutableStoreHandle mutable_store,
                                         base::Id16 repository_id, base::Id16 instance_id, ConnectOutcome outcome,
                                         FilterPairRef ignore_filter, bool uses_default_dir) {
  // An outcome is already settled, so a context built this way starts offline, connected or
  // failed, never connecting.
  return new_repository_context(std::move(root), std::move(immutable_store), std::move(mutable_store),
                                repository_id, instance_id, state_from_outcome(std::move(outcome)),
                                std::move(ignore_filter), uses_default_dir);
}

RepositoryContext with_write_token(RepositoryContext context, std::optional<WriteToken> token) {
  // The outer optional is set even when token is empty: write access without a token differs from
  // no write access at all.
  context.write_token_ = WriteAccess{std::move(token)};
  return context;
}

RepositoryContext with_repository_lock(RepositoryContext context, RepositoryLock lock) {
  context.repository_lock_ = std::move(lock);
  return context;
}

RepositoryContext set_opened_flag(RepositoryContext context, bool value) {
  // The flag is atomic and belongs to this object, so contexts copied earlier keep their own
  // value.
  context.store_opened_flag(value);
  return context;
}

RepositoryContext set_call_option_flag(RepositoryContext context, bool value) {
  context.call_option_flag_ = value;
  return context;
}

RepositoryContext set_direct_write(RepositoryContext context, bool value) {
  context.direct_write_ = value;
  return context;
}

RepositoryContext set_direct_io(RepositoryContext context, bool value) {
  context.direct_io_ = value;
  return context;
}

RepositoryContext with_mtimes_preload(RepositoryContext context, std::shared_ptr<MtimesLoaded> preload) {
  context.mtimes_preload_ = std::move(preload);
  return context;
}

RepositoryContext clone_with_filter(const RepositoryContext& context, FilterPairRef filter) {
  RepositoryContext copy(context);
  // Only the write access is dropped. The repository lock stays in the copy, as do the settings
  // and the shared remote slot.
  copy.write_token_.reset();
  copy.ignore_filter_ = std::move(filter);
  return copy;
}

RepositoryContext clone_with_connection(const RepositoryContext& context, FilterPairRef filter,
                                        ConnectOutcome outcome) {
  RepositoryContext copy(context);
  copy.ignore_filter_ = std::move(filter);
  // A fresh slot leaves the source's slot untouched, so contexts sharing that one keep their
  // connection state.
  copy.remote_ = std::make_shared<RemoteConnectionSlot>(state_from_outcome(std::move(outcome)));
  return copy;
}

RepositoryContext derive_remote_context(const RepositoryContext& source, base::Id16 repository_id,
                                        ConnectOutcome outcome, bool linked) {
  RepositoryContext derived(source);
  derived.repository_id_ = repository_id;
  derived.remote_ = std::make_shared<RemoteConnectionSlot>(state_from_outcome(std::move(outcome)));
  derived.is_linked_ = linked;
  // Both flags are overwritten, so exactly one is set whatever the source was: deriving with
  // linked false from a linked context gives a layer that is no longer linked.
  derived.is_layer_ = !linked;
  return derived;
}

Result<std::filesystem::path, error_set::InternalOnlyError> working_tree_path(const RepositoryContext& context) {
  // Returns a copy of the path, which stays valid after the context is gone.
  if (context.working_tree_root()) return *context.working_tree_root();
  return std::unexpected(error_set::new_traced<error_set::InternalOnlyError>(
      error_set::Internal{error_set::new_string_error("repository context has no working-tree path")}));
}

bool uses_default_repository_dir(const std::filesystem::path& root) {
  std::error_code error;
  // The error_code overload does not throw for a failed lookup and returns false, so a missing or
  // unreadable entry counts as the default directory. A regular file named ".zub" does too, since
  // only a directory matches.
  return !std::filesystem::is_directory(root / ".zub", error);
}

std::filesystem::path join_repo_path(const std::filesystem::path& base, const RepoPath& path) {
  // The helper takes the relative path first and the base second, the reverse of this function.
  return join_to_fs_path(path, base);
}

std::filesystem::path join_repo_path(const std::filesystem::path&, std::string_view absolute_text) {
  // The unnamed base is ignored. The overload exists so that provider_absolute_path can accept
  // either kind of path.
  return std::filesystem::path(absolute_text);
}

std::string repository_context_debug_text(const RepositoryContext& context) {
  std::string text = "RepositoryContext(";
  base::fmt_id16_hex(text, context.repository_id());
  text += ')';
  return text;
}

}  // namespace vesk::revision
