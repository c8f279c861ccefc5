// The handle of one opened repository that every engine operation receives: who the repository is,
// where its working tree lies, which stores hold its data, how its remote is reached, which paths are
// ignored, and the settings taken from the call and the repository configuration. Built once per
// opening, then shared read-only by reference count with the tasks the operation spawns; once shared,
// only the opened flag changes (atomically). The remote slot carries its own lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "error_set/traced.h"
#include "revision/filter/filter.h"
#include "revision/path/repo_path.h"
#include "revision/repository/filesystem_provider.h"
#include "revision/repository/lock_file.h"
#include "revision/repository/remote_connection_slot.h"
#include "revision/repository/write_token.h"
#include "storage/mutable_store.h"
#include "storage/write/local_store_access.h"

namespace vesk::revision {

// Write access of an opening operation: present only in the context it opened, holding the token
// its caller acquired (when it acquired one).
struct WriteAccess {
  std::optional<WriteToken> token;
};

using MutableStoreHandle = std::shared_ptr<storage::MutableStore>;

// A flag that may change while the context is shared; a copy takes the value it has at that moment.
class SharedFlag {
 public:
  explicit SharedFlag(bool value) : value_(value) {}
  SharedFlag(const SharedFlag& other) noexcept : value_(other.load()) {}
  SharedFlag& operator=(const SharedFlag& other) noexcept {
    store(other.load());
    return *this;
  }
  bool load() const { return value_.load(std::memory_order_acquire); }
  void store(bool value) { value_.store(value, std::memory_order_release); }

 private:
  std::atomic<bool> value_;
};
using FilterPairRef = std::shared_ptr<const FilterPair>;

// The signal of the modification-time preload an opening started (revision/scan/tree_preload.h).
class MtimesLoaded;

class RepositoryContext {
 public:
  RepositoryContext(RepositoryContext&& other) noexcept = default;
  RepositoryContext& operator=(RepositoryContext&& other) noexcept = default;

  const std::optional<WriteAccess>& write_token() const { return write_token_; }
  const std::optional<std::filesystem::path>& working_tree_root() const { return working_tree_root_; }
  const storage::StoreHandle& immutable_store() const { return immutable_store_; }
  const MutableStoreHandle& mutable_store() const { return mutable_store_; }
  const std::shared_ptr<const FilesystemProvider>& filesystem() const { return filesystem_; }
  const RemoteSlotRef& remote() const { return remote_; }
  const FilterPairRef& ignore_filter() const { return ignore_filter_; }
  const base::Id16& repository_id() const { return repository_id_; }
  const base::Id16& instance_id() const { return instance_id_; }
  const RepositoryLock& repository_lock() const { return repository_lock_; }

  // True when built and after open and clone; commit and push clear it on the shared context.
  bool opened_flag() const { return opened_flag_.load(); }
  void store_opened_flag(bool value) { opened_flag_.store(value); }
  bool call_option_flag() const { return call_option_flag_; }
  bool direct_write() const { return direct_write_; }
  bool direct_io() const { return direct_io_; }
  // True: the repository directory is ".vesk"; false: ".zub".
  bool uses_default_dir() const { return uses_default_dir_; }
  bool is_linked() const { return is_linked_; }
  bool is_layer() const { return is_layer_; }
  // The signal of the preload of the key-value store's records that this repository's opening
  // started, raised once that preload has ended; none when the opening started none.
  const std::shared_ptr<MtimesLoaded>& mtimes_preload() const { return mtimes_preload_; }

 private:
  RepositoryContext() = default;
  RepositoryContext(const RepositoryContext& other) = default;

  friend RepositoryContext new_repository_context(std::optional<std::filesystem::path>, storage::StoreHandle,
                                                  MutableStoreHandle, base::Id16, base::Id16, ConnectionState,
                                                  FilterPairRef, bool);
  friend RepositoryContext with_write_token(RepositoryContext, std::optional<WriteToken>);
  friend RepositoryContext with_repository_lock(RepositoryContext, RepositoryLock);
  friend RepositoryContext set_opened_flag(RepositoryContext, bool);
  friend RepositoryContext set_call_option_flag(RepositoryContext, bool);
  friend RepositoryContext set_direct_write(RepositoryContext, bool);
  friend RepositoryContext set_direct_io(RepositoryContext, bool);
  friend RepositoryContext with_mtimes_preload(RepositoryContext, std::shared_ptr<MtimesLoaded>);
  friend RepositoryContext clone_with_filter(const RepositoryContext&, FilterPairRef);
  friend RepositoryContext clone_with_connection(const RepositoryContext&, FilterPairRef, ConnectOutcome);
  friend RepositoryContext derive_remote_context(const RepositoryContext&, base::Id16, ConnectOutcome, bool);

  std::optional<WriteAccess> write_token_;
  std::optional<std::filesystem::path> working_tree_root_;
  storage::StoreHandle immutable_store_;
  MutableStoreHandle mutable_store_;
  std::shared_ptr<const FilesystemProvider> filesystem_;
  RemoteSlotRef remote_;
  FilterPairRef ignore_filter_;
  base::Id16 repository_id_;
  base::Id16 instance_id_;
  RepositoryLock repository_lock_;
  SharedFlag opened_flag_{true};
  bool call_option_flag_ = true;
  bool direct_write_ = false;
  bool direct_io_ = false;
  bool uses_default_dir_ = true;
  bool is_linked_ = false;
  bool is_layer_ = false;
  std::shared_ptr<MtimesLoaded> mtimes_preload_;
};

using RepositoryRef = std::shared_ptr<RepositoryContext>;

// A new context with the slot in `state`: no write token and no lock, the opened and call-option
// flags on, the other flags off. `root` absent: a context that only reaches stores.
RepositoryContext new_repository_context(std::optional<std::filesystem::path> root,
                                         storage::StoreHandle immutable_store, MutableStoreHandle mutable_store,
                                         base::Id16 repository_id, base::Id16 instance_id, ConnectionState state,
                                         FilterPairRef ignore_filter, bool uses_default_dir);
// The same from the outcome of a connection attempt (`NoRemote` makes the slot offline).
RepositoryContext new_repository_context(std::optional<std::filesystem::path> root,
                                         storage::StoreHandle immutable_store, MutableStoreHandle mutable_store,
                                         base::Id16 repository_id, base::Id16 instance_id, ConnectOutcome outcome,
                                         FilterPairRef ignore_filter, bool uses_default_dir);

// Builders of the opening operations; each replaces (and so releases) what it sets.
RepositoryContext with_write_token(RepositoryContext context, std::optional<WriteToken> token);
RepositoryContext with_repository_lock(RepositoryContext context, RepositoryLock lock);
RepositoryContext set_opened_flag(RepositoryContext context, bool value);
RepositoryContext set_call_option_flag(RepositoryContext context, bool value);
RepositoryContext set_direct_write(RepositoryContext context, bool value);
RepositoryContext set_direct_io(RepositoryContext context, bool value);
RepositoryContext with_mtimes_preload(RepositoryContext context, std::shared_ptr<MtimesLoaded> preload);

// A copy that sees `filter` instead of the context's rules; shares the slot, never carries the token.
RepositoryContext clone_with_filter(const RepositoryContext& context, FilterPairRef filter);
// A copy for cloning: keeps the token and the lock, takes `filter` and a new slot from `outcome`.
RepositoryContext clone_with_connection(const RepositoryContext& context, FilterPairRef filter,
                                        ConnectOutcome outcome);

// A context for the repository `repository_id` on the same server: the source's root, stores,
// provider, filter, token, lock, instance id and flags, a new slot from `outcome`, and `is_linked`
// (when `linked`) or `is_layer` set.
RepositoryContext derive_remote_context(const RepositoryContext& source, base::Id16 repository_id,
                                        ConnectOutcome outcome, bool linked);

// The working-tree root, or the text error "repository context has no working-tree path".
Result<std::filesystem::path, error_set::InternalOnlyError> working_tree_path(const RepositoryContext& context);

// False exactly when `root` holds a directory named ".zub".
bool uses_default_repository_dir(const std::filesystem::path& root);

// `path` below `base`; a plain text is an absolute path and is taken unchanged.
std::filesystem::path join_repo_path(const std::filesystem::path& base, const RepoPath& path);
std::filesystem::path join_repo_path(const std::filesystem::path& base, std::string_view absolute_text);

template <class PathLike>
std::filesystem::path provider_absolute_path(const FilesystemProvider& provider, const PathLike& path) {
  return join_repo_path(provider.root(), path);
}

// "RepositoryContext(<repository id as 32 lowercase hexadecimal digits>)".
std::string repository_context_debug_text(const RepositoryContext& context);

}  // namespace vesk::revision
