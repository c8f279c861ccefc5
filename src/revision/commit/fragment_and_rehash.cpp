/*
 * Turns the staged nodes of one in-memory state into stored content, removed nodes, fresh tree
 * hashes and a delta block, in that order. A walker task feeds file jobs through a channel to a
 * dispatcher task, and only after both have ended are the lists of discards and deletions in the
 * tree's records worked off. The steps share one CommitTree, whose journal gathers the node
 * changes and whose counters feed a progress reporter running beside them. The first step that
 * fails ends the run, and changes already made to the state stay in it.
 */
#include "revision/commit/fragment_and_rehash.h"

#include <optional>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "revision/commit/file_dispatcher.h"
#include "revision/commit/rehash_directory.h"
#include "revision/commit/staged_tree_walk.h"
#include "revision/commit/tree_root.h"
#include "revision/content/state_content_access.h"
#include "revision/node/node_flags.h"
#include "revision/path/resolve.h"
#include "revision/scan/vanished_additions.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;
using namespace progress_counter;

// Aborts the progress reporter when the phase ends, on every path.
struct ProgressReporter {
  base::JoinHandle<void> task;
  ~ProgressReporter() { task.abort(); }
};

// The two halves of a sub-location are independent: with an empty repository path and the working
// path "libs/ui", the walk starts at the root node but reads below libs/ui of the working root.
asio::awaitable<CommitResult<WalkedDirectory>> starting_directory(const FragmentInputs& inputs,
                                                                  const StateRepositoryRef& states) {
  WalkedDirectory start{kRootNode, std::string(), inputs.working_root};
  if (!inputs.sub_location) co_return start;
  const CommitSubLocation& sub = *inputs.sub_location;
  if (!sub.working_path.empty()) {
    auto relative = repo_path_from_relative(sub.working_path);
    VESK_CO_TRY(working, forward<CommitError>(std::move(relative), "Invalid subpath"));
    start.working_path = join_to_fs_path(working, inputs.working_root);
  }
  if (sub.repository_path.empty()) co_return start;
  auto found = co_await find_node_link(inputs.state, *states, sub.repository_path);
  VESK_CO_TRY(link, into_commit_error(std::move(found)));
  if (!is_chain_node(link.node)) co_return std::unexpected(commit_internal("Invalid subpath"));
  // A path that resolves into another repository is refused, because the node id returned here is
  // later used with `inputs.state`, which belongs to this repository.
  if (link.repository_id != inputs.repository->repository_id()) {
    co_return std::unexpected(commit_internal("Not supported"));
  }
  auto converted = repo_path_from_relative(sub.repository_path);
  VESK_CO_TRY(path, forward<CommitError>(std::move(converted), "Invalid subpath"));
  start.node = link.node;
  start.repository_path = std::string(path.text());
  co_return start;
}

asio::awaitable<CommitResult<void>> fragment_files(const CommitTree& tree, WalkedDirectory start,
                                                   bool report_progress) {
  // The channel is bounded, so walker and dispatcher have to run at the same time: joining the
  // walker before the dispatcher is spawned could block for good once kFileJobCapacity jobs are
  // queued.
  auto [sender, receiver] = base::bounded_channel<FileCommitJob>(kFileJobCapacity);
  auto walker = base::spawn(report_progress ? walk_staged_tree_task(tree, std::move(sender), std::move(start))
                                            : walk_staged_tree(tree, std::move(sender), std::move(start)));
  auto dispatcher = base::spawn(dispatch_file_jobs(tree, std::move(receiver), tree.no_local_update));
  // Both tasks are joined before either result is looked at, so an error in one does not leave the
  // other running behind the caller. When both fail, the walk's error is returned.
  auto walked = co_await walker.join();
  auto dispatched = co_await dispatcher.join();
  if (!walked) co_return std::unexpected(commit_join_failure(walked.error(), kRecursionTaskFailed));
  VESK_CO_TRY_VOID(std::move(*walked));
  if (!dispatched) co_return std::unexpected(commit_join_failure(dispatched.error(), kRecursionTaskFailed));
  co_return std::move(*dispatched);
}

asio::awaitable<CommitResult<void>> discard_listed_nodes(const CommitTree& tree) {
  base::JoinSet<StateResult<DiscardCounts>> tasks;
  for (const NodeId node : tree.records.discarded_nodes->ids()) {
    tasks.spawn(discard_staged_delete_task(tree.state, tree.states, node, tree.records.progress->counts));
  }
  std::optional<CommitTraced> failed;
  std::optional<base::JoinError> join_failed;
  // Drains the whole set even after a failure, so no discard is still at work on the state when
  // this returns. A later error overwrites an earlier one (A then B gives B), and an ordinary
  // error wins over a task that could not be joined.
  for (;;) {
    auto outcome = co_await tasks.join_next();
    if (!outcome) break;
    if (!*outcome) {
      join_failed = outcome->error();
    } else if (!**outcome) {
      failed = error_set::convert_into<CommitError>(std::move(**outcome).error());
    }
  }
  if (failed) co_return std::unexpected(std::move(*failed));
  if (join_failed) co_return std::unexpected(commit_join_failure(*join_failed, kRecursionTaskFailed));
  co_return CommitResult<void>{};
}

// The record is read first because the unlinking needs it and the journal entry carries the flags
// the node had before. Anything without the File flag is counted as a directory.
asio::awaitable<StateResult<void>> remove_patched_deletion(const CommitTree& tree, NodeId node) {
  auto read = co_await read_node_in_state(tree.state, *tree.states, node);
  VESK_CO_TRY(record, std::move(read));
  const ScanHandles handles{tree.repository, tree.state, tree.states};
  auto unlinked = co_await unlink_discarded_node(handles, node, record);
  VESK_CO_TRY_VOID(std::move(unlinked));
  record_node_change(*tree.records.journal, node, record.flags);
  const bool file = (record.flags & node_flags::File) != 0;
  tree.records.progress->add(file ? FilesDone : DirectoriesDone);
  tree.records.progress->add(file ? FilesDeleted : DirectoriesDeleted);
  co_return StateResult<void>{};
}

asio::awaitable<CommitResult<void>> remove_patched_deletions(const CommitTree& tree) {
  const std::vector<NodeId> nodes = tree.records.patched_deletions->ids();
  if (!nodes.empty()) VESK_LOG_DEBUG(kCommitTarget, "Committing patched deletions of {} nodes", nodes.size());
  for (const NodeId node : nodes) {
    auto removed = co_await remove_patched_deletion(tree, node);
    VESK_CO_TRY_VOID(forward<CommitError>(std::move(removed), kDiscardStagedDeleteFailed));
  }
  co_return CommitResult<void>{};
}

// Everything from the walk to the end of the deletions, while the progress reporter runs.
asio::awaitable<CommitResult<void>> store_and_remove(const CommitTree& tree, WalkedDirectory start) {
  ProgressReporter reporter{base::spawn(report_commit_progress(tree.records.progress))};
  auto changed = co_await store_tree_changes(tree, std::move(start), true);
  co_return changed;
}

}  // namespace

asio::awaitable<CommitResult<void>> store_tree_changes(const CommitTree& tree, WalkedDirectory start,
                                                       bool report_progress) {
  auto fragmented = co_await fragment_files(tree, std::move(start), report_progress);
  VESK_CO_TRY_VOID(std::move(fragmented));
  auto discarded = co_await discard_listed_nodes(tree);
  VESK_CO_TRY_VOID(std::move(discarded));
  auto removed = co_await remove_patched_deletions(tree);
  co_return removed;
}

asio::awaitable<CommitResult<void>> write_delta_block(const CommitTree& tree) {
  ByteBuffer bytes = encode_change_journal(*tree.records.journal);
  // A record takes 12 bytes, so three journal entries give 36 bytes and a count of 3. The size has
  // to be read before `bytes` is moved into the write.
  const uint32_t count = uint32_t(bytes.size() / 12);
  base::Address address;
  if (count != 0) {
    // Written before this returns (not through the tracker): the weave reads it back for a merge.
    auto written = co_await write_bytes(tree.states->objects(), std::move(bytes));
    VESK_CO_TRY(stored, forward<CommitError>(std::move(written), "Failed writing delta block to immutable store"));
    address = stored;
  }
  // Set for an empty journal too: the default address and a count of 0 then replace whatever the
  // state held, so the header is marked dirty in both cases.
  auto set = set_state_delta_block(*tree.state, address, count);
  VESK_CO_TRY_VOID(forward<CommitError>(std::move(set), "Failed setting delta block in state"));
  mark_state_header_dirty(*tree.state);
  if (count != 0) VESK_LOG_DEBUG(kCommitTarget, "Generated delta block with {} nodes", count);
  co_return CommitResult<void>{};
}

ByteBuffer encode_change_journal(const NodeChangeJournal& journal) {
  ByteBuffer bytes;
  for (const NodeChangeJournalEntry& entry : journal.entries()) {
    // Bytes 0 to 3 hold the node id, 4 to 7 are zero, 8 and 9 hold the kind, 10 and 11 the bits,
    // lowest byte first on any machine. Node 0x0102 with kind 1 and bits 8 becomes 02 01 00 00 00
    // 00 00 00 01 00 08 00. The length must match the divisor in write_delta_block.
    const uint8_t record[12] = {uint8_t(entry.node),       uint8_t(entry.node >> 8), uint8_t(entry.node >> 16),
                                uint8_t(entry.node >> 24), 0,
                                0,                         0,
                                0,                         uint8_t(entry.kind),
                                uint8_t(entry.kind >> 8),  uint8_t(entry.bits),
                                uint8_t(entry.bits >> 8)};
    bytes.insert(bytes.end(), record, record + 12);
  }
  return bytes;
}

asio::awaitable<CommitResult<void>> fragment_and_rehash_tree(FragmentInputs inputs) {
  VESK_LOG_INFO(kCommitTarget, "Fragmenting files and updating tree hashes");
  StateRepositoryRef states = repository_states(inputs.repository);
  CommitTree tree{inputs.repository, states,         inputs.state,          CommitRecords{},
                  inputs.tracker,    inputs.metadata, inputs.link_messages, inputs.branch,
                  inputs.no_local_update};
  tree.records.mtimes = inputs.mtimes;
  tree.parent = inputs.parent;
  // Sent before the starting directory is resolved, so a commit refused for an invalid subpath has
  // already announced its beginning.
  base::send_call_event(VeskEvent{VESK_EVENT_COMMIT_BEGIN, 0, {}});
  auto started = co_await starting_directory(inputs, states);
  VESK_CO_TRY(start, std::move(started));
  auto stored = co_await store_and_remove(tree, std::move(start));
  VESK_CO_TRY_VOID(std::move(stored));
  send_commit_progress(VESK_EVENT_COMMIT_REHASH, *tree.records.progress);
  // Starts at the root even when the commit is restricted to a subtree, since a change below
  // alters the hashes of the directories above it. It has to follow the deletions and come before
  // the root hash is taken over.
  auto rehashed = co_await rehash_directory(tree.state, states, kRootNode);
  VESK_CO_TRY_VOID(std::move(rehashed));
  auto rooted = co_await set_state_tree_root(tree.state, states);
  VESK_CO_TRY_VOID(std::move(rooted));
  VESK_LOG_DEBUG(kCommitTarget, "Rehashed merkle tree");
  auto delta = co_await write_delta_block(tree);
  co_return delta;
}

}  // namespace vesk::revision
