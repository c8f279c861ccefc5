#include "revision/commit/commit_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "revision/content/remote_session_source.h"
#include "revision/content/storage_bridge.h"
#include "revision/content/store_call_options.h"
#include "revision/node/node_flags.h"
#include "revision/repository/instance_id.h"
#include "revision/state/node_blocks.h"
#include "revision/text/conflict_file.h"
#include "revision/util/fs.h"
#include "revision/util/time.h"
#include "storage/write/store_files_together.h"
#include "storage/write/write_content.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

constexpr NodeFlags kCommittedMask = 0x8007;

CommitTraced conflict_of(const std::string& path) {
  return error_set::new_traced<CommitError>(error_set::Conflict{path});
}

// Refuses an unresolved conflict, or a resolved one whose file still holds markers; removes the
// side copies of a resolved one.
asio::awaitable<CommitResult<void>> settle_merge_conflict(const FileCommitTarget& target, NodeFlags flags) {
  if (!has_all(flags, node_flags::StagedMergeConflict)) co_return CommitResult<void>{};
  const FileCommitJob& job = target.job;
  if (!has_all(flags, node_flags::StagedMergeResolved)) co_return std::unexpected(conflict_of(job.repository_path));
  std::filesystem::path file = job.working_path;
  auto scanned = co_await file_has_conflict_markers(std::move(file));
  if (!scanned) {
    co_return std::unexpected(error_set::internal_with_frame<CommitError>(
        error_set::to_shared_error(scanned.error().code),
        error_set::TraceFrame::at(std::source_location::current(),
                                  error_set::SharedText::copy(fmt::format("Failed reading file {}", job.repository_path)))));
  }
  if (*scanned) co_return std::unexpected(conflict_of(job.repository_path));
  if (target.no_local_update) co_return CommitResult<void>{};
  for (const char* suffix : {"~mine", "~theirs", "~base"}) {
    std::filesystem::path copy = job.working_path + suffix;
    static_cast<void>(co_await remove_path_forced(std::move(copy)));
  }
  co_return CommitResult<void>{};
}

std::string store_failure_text(const FileCommitJob& job) {
  return fmt::format("Failed writing file {} to immutable store", job.repository_path);
}

// Whether the working tree still holds the staged file as a regular file (following links). Only a
// file that is plainly not there answers false: the store retries a file it cannot open for seconds,
// which a user who removed a staged file would wait out for nothing.
asio::awaitable<bool> holds_regular_file(const FileCommitJob& job) {
  auto stat_file = [path = job.working_path] {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) == 0) return S_ISREG(metadata.st_mode);
    return errno != ENOENT && errno != ENOTDIR;
  };
  co_return co_await base::run_blocking(std::move(stat_file));
}

// Refuses a staged file the working tree no longer holds, before its content is read: the staged
// state keeps no copy of a file's bytes.
asio::awaitable<CommitResult<void>> check_file_present(const FileCommitJob& job) {
  const bool present = co_await holds_regular_file(job);
  if (present) co_return CommitResult<void>{};
  auto missing = error_set::new_traced<CommitError>(error_set::FileNotFound{job.repository_path});
  co_return std::unexpected(error_set::add_context(std::move(missing), store_failure_text(job)));
}

asio::awaitable<CommitResult<storage::StoredContent>> store_file(const CommitTree& tree, const FileCommitJob& job,
                                                                 base::Id16 id) {
  const RepositoryRef& repository = tree.repository;
  storage::FragmentWriteOptions options = store_write_options(repository);
  storage::RemoteSource remote = options.remote ? make_remote_session_source(repository) : nullptr;
  // The file's metadata is taken by the job that reads it, right after the read.
  auto written = co_await storage::write_file_content(job.working_path, options, id,
                                                      repository->immutable_store(),
                                                      to_partition(repository->repository_id()), std::move(remote),
                                                      tree.tracker, true);
  auto traced = forward<CommitError>(std::move(written), "writing immutable content from file");
  co_return forward_with(std::move(traced), [&] { return store_failure_text(job); });
}

// The file's metadata (following links): as the job that read the file took it after the read, or
// now.
asio::awaitable<CommitResult<struct stat>> file_metadata(const std::string& path,
                                                         const std::optional<struct stat>& after_read) {
  if (after_read) co_return *after_read;
  auto stat_file = [path] {
    struct stat metadata {};
    const int rc = ::stat(path.c_str(), &metadata);
    return std::pair<int, struct stat>(rc, metadata);
  };
  auto stated = co_await base::run_blocking(std::move(stat_file));
  if (stated.first != 0) {
    co_return std::unexpected(commit_internal(fmt::format("Failed to get metadata for file {}", path)));
  }
  co_return stated.second;
}

// The executable bit: a regular file with owner-execute set.
uint16_t executable_bit(const struct stat& metadata) { return (metadata.st_mode & 0xF040) == 0x8040 ? 1 : 0; }

// Whether the file's stored content, size or executable bit differ from what `record` holds.
bool differs_from(const Node& record, const base::AddressWithId& address, uint64_t size, uint16_t executable) {
  return executable != (record.mode & 1) || size != record.size || address.address != record.address.address;
}

// A node staged as an addition, a move, a copy or a merge is a change of the revision whatever its
// bytes hold.
bool staged_as_new_place(NodeFlags flags) {
  for (NodeFlags kind : {node_flags::StagedAdd, node_flags::StagedMove, node_flags::StagedCopy,
                         node_flags::StagedMerge}) {
    if (has_all(flags, kind)) return true;
  }
  return false;
}

// A staged modification the commit compares with the parent revision's record: the stage writes the
// new executable bit into the staged record, and the file may have been put back since, so the
// staged record tells neither way.
bool compared_with_parent(const CommitTree& tree, NodeFlags flags) {
  return tree.parent != nullptr && has_all(flags, node_flags::StagedModify) && !staged_as_new_place(flags);
}

// The parent revision's record of the file `old` is the staged record of, when the commit compares
// the two: the same node, a file of the same name in the same directory. None otherwise, and when
// it cannot be read: the file then counts as changed.
asio::awaitable<std::optional<Node>> parent_record(const CommitTree& tree, NodeId node, const Node& old) {
  if (!compared_with_parent(tree, old.flags)) co_return std::nullopt;
  auto read = co_await read_node_in_state(tree.parent, *tree.states, node);
  if (!read) co_return std::nullopt;
  const Node& record = *read;
  const bool same_file = (record.flags & (node_flags::File | node_flags::Discarded)) == node_flags::File &&
                         record.name_hash == old.name_hash && record.parent == old.parent;
  if (!same_file) co_return std::nullopt;
  co_return record;
}

// Whether the revision lists the file as changed: against the parent's record where the commit has
// it, else against the staged record, a staged modification always and a new place always.
bool counts_as_changed(const Node& old, const std::optional<Node>& parent, const base::AddressWithId& address,
                       uint64_t size, uint16_t executable) {
  if (staged_as_new_place(old.flags)) return true;
  if (parent) return differs_from(*parent, address, size, executable);
  return differs_from(old, address, size, executable) || has_all(old.flags, node_flags::StagedModify);
}

// Writes what the stored content means for the node: its new address, size and executable bit when
// they differ from its record or it counts as changed, its staged and dirty marks cleared when it was
// staged; and its modification-time record. `parent` is the parent revision's record it is compared
// with, when the commit has one.
void record_stored_file(const CommitTree& tree, const FileCommitTarget& target, const Node& old,
                        const std::optional<Node>& parent, const base::AddressWithId& address, uint64_t size,
                        const struct stat& metadata, int64_t read_started_ms) {
  const NodeId node = target.job.node;
  CommitProgress& progress = *tree.records.progress;
  const uint16_t executable = executable_bit(metadata);
  const bool changed = counts_as_changed(old, parent, address, size, executable);
  const bool rewritten = changed || differs_from(old, address, size, executable);
  if (changed) {
    progress.files_changed.fetch_add(1, std::memory_order_relaxed);
    record_node_change(*tree.records.journal, node, old.flags);
  }
  if (rewritten || (old.flags & node_flags::Staged) != 0) {
    change_node_block(*tree.state, target.block, node_block_of(node), [&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(node));
      if (rewritten) {
        record.address = address;
        record.mode = executable;
        record.child = 0;
        record.size = size;
      }
      record.flags = NodeFlags(record.flags & kCommittedMask);
      data.set_node(node_slot_of(node), record);
    });
  }
  if (tree.records.mtimes) {
    tree.records.mtimes->note(tree.repository->instance_id(), target.job.repository_path, metadata, size,
                              read_started_ms);
  }
  progress.add(progress_counter::FilesDone);
}

base::Id16 committed_file_id(const Node& old) {
  return old.address.id == base::Id16{} ? new_instance_id() : old.address.id;
}

}  // namespace

asio::awaitable<CommitResult<void>> commit_file_task(CommitTree tree, FileCommitTarget target) {
  const Node old = target.block->read_node(node_slot_of(target.job.node));
  auto settled = co_await settle_merge_conflict(target, old.flags);
  VESK_CO_TRY_VOID(std::move(settled));
  auto checked = co_await check_file_present(target.job);
  VESK_CO_TRY_VOID(std::move(checked));

  const base::Id16 id = committed_file_id(old);
  const int64_t read_started_ms = now_unix_millis();
  auto stored = co_await store_file(tree, target.job, id);
  VESK_CO_TRY(content, std::move(stored));
  const uint64_t size = content.header.size_content;
  tree.records.progress->bytes_stored.fetch_add(size, std::memory_order_relaxed);
  auto stated = co_await file_metadata(target.job.working_path, content.after_read);
  VESK_CO_TRY(metadata, std::move(stated));
  const std::optional<Node> parent = co_await parent_record(tree, target.job.node, old);
  record_stored_file(tree, target, old, parent, content.address, size, metadata, read_started_ms);
  co_return CommitResult<void>{};
}

bool commits_files_together(const CommitTree& tree) {
  return store_write_options(tree.repository).remote == 0 &&
         storage::stores_files_together(tree.repository->immutable_store());
}

asio::awaitable<CommitResult<void>> commit_files_together(CommitTree tree, std::vector<FileCommitTarget> targets) {
  // A file in merge conflict, and every file the batch leaves, is committed on its own.
  std::vector<Node> olds;
  std::vector<size_t> together;
  std::vector<storage::FileToStoreTogether> files;
  std::vector<bool> alone(targets.size(), false);
  for (size_t i = 0; i < targets.size(); ++i) {
    olds.push_back(targets[i].block->read_node(node_slot_of(targets[i].job.node)));
    if (has_all(olds[i].flags, node_flags::StagedMergeConflict)) {
      alone[i] = true;
      continue;
    }
    together.push_back(i);
    files.push_back(storage::FileToStoreTogether{targets[i].job.working_path, committed_file_id(olds[i])});
  }
  const RepositoryRef& repository = tree.repository;
  const int64_t read_started_ms = now_unix_millis();
  auto stored = co_await storage::store_files_together(repository->immutable_store(),
                                                       to_partition(repository->repository_id()),
                                                       store_write_options(repository), tree.tracker, std::move(files));
  for (size_t k = 0; k < together.size(); ++k) {
    const size_t i = together[k];
    if (!stored[k]) {
      alone[i] = true;
      continue;
    }
    const uint64_t size = stored[k]->header.size_content;
    tree.records.progress->bytes_stored.fetch_add(size, std::memory_order_relaxed);
    const std::optional<Node> parent = co_await parent_record(tree, targets[i].job.node, olds[i]);
    record_stored_file(tree, targets[i], olds[i], parent, stored[k]->address, size, stored[k]->after_read,
                       read_started_ms);
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!alone[i]) continue;
    auto committed = co_await commit_file_task(tree, targets[i]);
    VESK_CO_TRY_VOID(std::move(committed));
  }
  co_return CommitResult<void>{};
}

}  // namespace vesk::revision
