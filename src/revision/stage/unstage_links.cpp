/*
 * Undoes staged changes to links, both in the staged state's link list and in the directory on
 * disk. The three reset functions handle an added, a repinned and a removed link; the last two
 * look up the entry in the reference state and sync the files to its signature. File system work
 * runs through the blocking helper, and the steps are ordered so that an early failure leaves the
 * later places untouched.
 */
#include "revision/stage/unstage_links.h"

#include <system_error>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/link/link_sync.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/util/fs.h"

namespace vesk::revision {
namespace {

using error_set::UnstageError;

// Keeps bit 15 and bits 0 to 2 of a flags value and drops the rest: 0x8035 becomes 0x8005.
constexpr NodeFlags kUnstageKindMask = 0x8007;

UnstageResult<std::filesystem::path> link_directory(const StagedLinkNode& link) {
  auto root = working_tree_path(*link.context);
  if (!root) {
    return std::unexpected(error_set::make_traced(
        UnstageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
  }
  return join_to_fs_path(link.path, *root);
}

asio::awaitable<bool> make_link_directory(std::filesystem::path directory) {
  auto making = [directory]() -> bool {
    // `create_directories` also returns false for a directory that already exists, so success is
    // judged by the error code and by what stands at the path afterwards.
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    return !error && std::filesystem::is_directory(directory, error);
  };
  co_return co_await base::run_blocking(std::move(making));
}

// Removes the now-empty directories above the link, up to the working-tree root.
asio::awaitable<void> remove_empty_parents(std::filesystem::path root, RepoPath path) {
  // For the link `a/b/link` this tries `a/b`, then `a`, and stops when the text is empty, so the
  // root itself is not removed. A directory that still holds something, or any error, ends the
  // climb. The caller ignores the result, since leftover directories do not fail the reset.
  auto removing = [root, text = std::string(path.text())]() mutable -> bool {
    for (;;) {
      const size_t cut = text.rfind('/');
      text = cut == std::string::npos ? std::string() : text.substr(0, cut);
      if (text.empty()) return true;
      std::error_code error;
      if (!std::filesystem::is_empty(root / text, error) || error) return false;
      if (!std::filesystem::remove(root / text, error) || error) return false;
    }
  };
  (void)co_await base::run_blocking(std::move(removing));
}

// Brings the files below the link to the entry's revision. `from_nothing`: the link's directory was
// removed, so the mounted directory of the entry's revision (the reference record's) is written in full.
asio::awaitable<UnstageResult<void>> sync_to(const StagedLinkNode& link, const LinkEntry& entry, bool from_nothing) {
  RepositoryRef linked = co_await connect_repository_remote(link.context, entry.link_id);
  // The sync starts from the revision in the staged record, or from a default address when nothing
  // is on disk. Its target is the entry's signature in both cases.
  LinkSyncRequest request{std::move(linked), link.path, from_nothing ? link.reference_record.child : link.record.child,
                          from_nothing ? base::Address{} : link.record.address.address, entry.signature};
  auto syncing = co_await sync_link(link.context, std::move(request));
  co_return forward<UnstageError>(std::move(syncing), "Failed syncing target link");
}

}  // namespace

asio::awaitable<UnstageResult<bool>> link_staged_pin_changed(const StagedLinkNode& link) {
  const NodeFlags flags = link.record.flags;
  // Tests on the two records come first, so the linked repository is contacted only for a staged
  // link that is neither added nor removed and whose address differs from the reference.
  if (has_all(flags, node_flags::StagedDelete) || !has_all(flags, NodeFlags(node_flags::Link | node_flags::Staged)) ||
      has_all(flags, node_flags::StagedAdd) || link.record.address.address == link.reference_record.address.address) {
    co_return false;
  }
  RepositoryRef linked = co_await connect_repository_remote(link.context, link.record.address.id);
  StateRepositoryRef linked_states = repository_states(linked);
  auto opening = co_await deserialize_state(link.record.address.address, *linked_states);
  VESK_CO_TRY(state, forward<UnstageError>(std::move(opening), "Failed deserializing linked state"));
  auto asking = co_await find_staged_child(state, *linked_states, link.record.child);
  VESK_CO_TRY(staged_inside, forward<UnstageError>(std::move(asking), "Failed checking linked node children"));
  co_return !staged_inside;
}

asio::awaitable<UnstageResult<void>> reset_staged_add_link(const StagedLinkNode& link) {
  VESK_CO_TRY(directory, link_directory(link));
  StateRepositoryRef states = repository_states(link.context);
  // Asks the reference state whether a node stood at this path before the link. A failed lookup
  // counts as none, which leads to removing the directory and its empty parents.
  auto before = co_await find_node_link(link.reference, *states, link.lookup);
  const bool existed = before && is_chain_node(before->node);
  VESK_LOG_DEBUG("vesk_revision::state", "Remove link with ID {}, local node {}",
                 base::id16_to_hex_string(link.record.address.id), link.node);
  // The list entry goes before the directory, so a failure here leaves the disk as it was.
  auto removing = co_await remove_link_entry(link.staged, *states, link.record.address.id, link.node);
  VESK_CO_TRY_VOID(forward<UnstageError>(std::move(removing), "Failed to remove link registry entry"));
  auto deleting = co_await remove_entry_forced(directory);
  if (!deleting) co_return std::unexpected(internal_error_from_text<UnstageError>("Failed to remove realized link directory"));
  if (!existed) {
    // `link_directory` has already returned an error if there is no working-tree path, so the
    // result can be dereferenced here.
    co_await remove_empty_parents(*working_tree_path(*link.context), link.path);
    co_return UnstageResult<void>{};
  }
  // A directory stood there before: it stays as an empty placeholder, and its node keeps its kind only.
  if (!co_await make_link_directory(directory)) {
    co_return std::unexpected(internal_error_from_text<UnstageError>("Failed to recreate placeholder directory"));
  }
  // The id was found in the reference state but is used to change the staged one, which relies on
  // both states giving this node the same id.
  const NodeId placeholder = before->node;
  auto loading = co_await get_node_block(link.staged, *states, node_block_of(placeholder));
  VESK_CO_TRY(block, forward<UnstageError>(std::move(loading), "Failed deserializing state node block"));
  change_node_block(*link.staged, block, node_block_of(placeholder), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(placeholder));
    record.flags = NodeFlags(record.flags & kUnstageKindMask);
    data.set_node(node_slot_of(placeholder), record);
  });
  co_return UnstageResult<void>{};
}

asio::awaitable<UnstageResult<void>> reset_staged_update_link(const StagedLinkNode& link) {
  StateRepositoryRef states = repository_states(link.context);
  auto finding = co_await find_link_entry(link.reference, *states, link.record.address.id, link.node);
  VESK_CO_TRY(entry, forward<UnstageError>(std::move(finding), "Failed to find link registry entry"));
  // Files are synced before the list is updated, so a failed sync leaves the staged entry with its
  // staged pin.
  VESK_CO_TRY_VOID(co_await sync_to(link, entry, false));
  auto updating =
      co_await update_link_entry(link.staged, *states, entry.link_id, entry.local_node, entry.signature, entry.branch);
  co_return forward<UnstageError>(std::move(updating), "Failed to update link registry entry");
}

asio::awaitable<UnstageResult<void>> reset_staged_remove_link(const StagedLinkNode& link) {
  constexpr std::string_view kRestoreFailed = "Failed to restore link registry entry";
  StateRepositoryRef states = repository_states(link.context);
  auto finding = co_await find_link_entry(link.reference, *states, link.record.address.id, link.node);
  VESK_CO_TRY(entry, forward<UnstageError>(std::move(finding), "Failed to find link registry entry"));
  auto listing = co_await load_link_list(link.staged, *states);
  VESK_CO_TRY(links, forward<UnstageError>(std::move(listing), kRestoreFailed));
  bool present = false;
  for (const LinkEntry& held : links) {
    // One repository may be linked at several nodes. Entries with the same id and signature but
    // another `local_node` are passed over, and one with another signature ends the reset as a
    // divergence. An exact match means the entry is already back and must not be added twice.
    if (held.link_id != entry.link_id) continue;
    if (held.signature != entry.signature) {
      co_return std::unexpected(error_set::add_context(internal_error_from_text<UnstageError>("Link divergence"),
                                                       kRestoreFailed));
    }
    if (held.local_node == entry.local_node) {
      present = true;
      break;
    }
  }
  if (!present) {
    LinkEntry restored = entry;
    // Only the lowest flag bit is carried over, so flags 0x3 come back as 0x1.
    restored.flags &= 0x1;
    restored.reserved = 0;
    links.push_back(restored);
    // The changed copy of the list has to be put back into the state, and the header marked, or
    // the restored entry would be lost with this local vector.
    put_link_list(*link.staged, std::move(links));
    mark_state_header_dirty(*link.staged);
  }
  // The directory is touched only once the list is settled, so a divergence creates nothing on
  // disk.
  VESK_CO_TRY(directory, link_directory(link));
  if (!co_await make_link_directory(directory)) {
    co_return std::unexpected(internal_error_from_text<UnstageError>("Failed to recreate link directory"));
  }
  co_return co_await sync_to(link, entry, true);
}

}  // namespace vesk::revision
