#include "revision/change/local_changes_check.h"

#include <string_view>

#include "base/log/log.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kLocalChangesCheckTarget = "vesk_revision::fs::realize";
constexpr uint64_t kLargestComparedFile = 0x40000000;
constexpr uint16_t kLocalExecutableBit = 0x1;

using Checked = RealizeResult<std::optional<NodeChange>>;

enum class Modification { Undetermined, Unchanged, Modified };

bool is_file(const Node& node) { return (node.flags & node_flags::File) != 0; }

bool is_unset_address(const base::Address& address) { return address == base::Address{}; }

// The incoming node as the realization writes it: a merge that keeps one side's bytes and takes the
// other side's executable bit gives the mode in the change, in place of the to node's own.
Node as_realized(const NodeChange& change, Node to) {
  if (change.merged_mode) to.mode = *change.merged_mode;
  return to;
}

// Whether a change keeps a file at its path with the bytes and executable bit it had; only the file
// id of its address may differ.
bool leaves_file_as_it_was(const NodeChange& change, const Node& from, const Node& to) {
  return change.action == NodeChangeAction::Keep && is_file(from) && is_file(to) &&
         from.address.address == to.address.address && from.mode == to.mode;
}

// Whether a change keeps a file at its path as it was (see above), read from both sides.
asio::awaitable<RealizeResult<bool>> only_renews_file_id(const NodeChange& change, RealizeChecks& checks) {
  if (change.action != NodeChangeAction::Keep || !is_chain_node(change.from.node) || !is_chain_node(change.to.node)) {
    co_return false;
  }
  auto read_from = co_await checks.read_node(change.from);
  auto from = forward<error_set::RealizeError>(std::move(read_from), "Failed to find node");
  if (!from) co_return std::unexpected(std::move(from).error());
  auto read_to = co_await checks.read_node(change.to);
  auto to = forward<error_set::RealizeError>(std::move(read_to), "Failed loading node");
  if (!to) co_return std::unexpected(std::move(to).error());
  co_return leaves_file_as_it_was(change, *from, as_realized(change, *to));
}

error_set::Traced<error_set::RealizeError> local_modifications(
    std::source_location loc = std::source_location::current()) {
  return error_set::make_traced(error_set::RealizeError(error_set::LocalModifications{}), loc);
}

// A change whose local counterpart is kept: with the keep option `message` is logged and the
// change dropped, otherwise it is realized.
Checked keep_or_realize(NodeChange change, bool keep_local_changes, std::string_view message) {
  if (!keep_local_changes) return std::optional<NodeChange>(std::move(change));
  VESK_LOG_INFO(kLocalChangesCheckTarget, fmt::runtime(message), change.path.text());
  return std::optional<NodeChange>();
}

char action_letter(NodeChangeAction action) {
  switch (action) {
    case NodeChangeAction::Keep: return 'M';
    case NodeChangeAction::Add: return 'A';
    case NodeChangeAction::Delete: return 'D';
    case NodeChangeAction::Move: return 'V';
    case NodeChangeAction::Copy: return 'C';
  }
  return '?';
}

// The two level-3 lines that describe one modified file found below a directory to be deleted.
asio::awaitable<void> log_modified_below(const NodeChange& found, const RealizeResult<WorkingEntry>& entry,
                                         RealizeChecks& checks) {
  const char letter = action_letter(found.action);
  if (!entry) {
    VESK_LOG_INFO(kLocalChangesCheckTarget, "  Failed to get local file info");
  } else if (entry->is_directory) {
    VESK_LOG_INFO(kLocalChangesCheckTarget, "  {} {}/", letter, found.path.text());
  } else {
    const auto computed = co_await checks.working_file_content_address(found.path);
    const base::Address local = computed.value_or(base::Address());
    VESK_LOG_INFO(kLocalChangesCheckTarget, "  {} {} : size {} hash {} mtime {}", letter, found.path.text(), entry->size,
                  base::address32_to_hex_string(local), entry->modified_time);
  }
  auto node = co_await checks.read_node(found.from);
  if (node) {
    VESK_LOG_INFO(kLocalChangesCheckTarget, "  Revision state   : mode {} size {} hash {}", node->mode, node->size,
                  base::address32_to_hex_string(node->address.address));
  } else {
    VESK_LOG_INFO(kLocalChangesCheckTarget, "  Revision state node block deserialize failed");
  }
}

// A directory about to be deleted: refused when the working tree below it holds modified files.
asio::awaitable<Checked> check_deleted_directory(NodeChange change, RealizeChecks& checks) {
  auto listed = co_await checks.diff_working_tree_below(change);
  auto below = forward(std::move(listed), "Failed to calculate delta changes between file system and target state");
  if (!below) co_return std::unexpected(std::move(below).error());
  size_t modified = 0;
  for (const NodeChange& found : *below) {
    if (found.action == NodeChangeAction::Add) continue;
    auto entry = co_await checks.working_entry_info(found.path);
    if (found.action == NodeChangeAction::Delete && (!entry || !entry->exists)) continue;
    if (modified++ == 0) {
      VESK_LOG_ERROR(kLocalChangesCheckTarget, "Deleted directory has modified files in file system: {}", change.path.text());
    }
    co_await log_modified_below(found, entry, checks);
  }
  if (modified > 0) co_return std::unexpected(local_modifications());
  co_return std::optional<NodeChange>(std::move(change));
}

// A file in the working tree over an incoming file.
asio::awaitable<Checked> check_file_over_file(NodeChange change, const WorkingEntry& entry, const Node& to,
                                              base::Address local, RealizeChecks& checks,
                                              bool keep_local_changes) {
  if (is_unset_address(local)) {
    const auto computed = co_await checks.working_file_content_address(change.path);
    local = computed.value_or(base::Address());
  }
  const bool same_mode = entry.is_executable == ((to.mode & kLocalExecutableBit) != 0);
  if (same_mode && local == to.address.address) co_return std::optional<NodeChange>();
  if (keep_local_changes) {
    VESK_LOG_INFO(kLocalChangesCheckTarget, "Keeping modified file as locally modified: {}", change.path.text());
    co_return std::optional<NodeChange>();
  }
  if (same_mode && entry.size <= kLargestComparedFile && entry.size == to.size) {
    const bool same = co_await checks.compare_working_file_content(change.path, to);
    if (same) co_return std::optional<NodeChange>();
  }
  VESK_LOG_ERROR(kLocalChangesCheckTarget, "File has local changes: {} (incoming size {} bytes, file system size {} bytes)",
                 change.path.text(), to.size, entry.size);
  co_return std::unexpected(local_modifications());
}

// An incoming deletion of an entry that is on disk and not known to be unchanged.
asio::awaitable<Checked> check_deletion(NodeChange change, const WorkingEntry& entry, RealizeChecks& checks,
                                        bool keep_local_changes) {
  if ((change.from.flags & node_flags::Link) != 0) {
    VESK_LOG_DEBUG(kLocalChangesCheckTarget, "Link is for delete, skipping filesystem verification");
    co_return std::optional<NodeChange>(std::move(change));
  }
  if (entry.is_file) {
    if (keep_local_changes) {
      VESK_LOG_INFO(kLocalChangesCheckTarget, "Keeping deleted file as locally modified: {}", change.path.text());
      co_return std::optional<NodeChange>();
    }
    VESK_LOG_ERROR(kLocalChangesCheckTarget, "Deleted file is currently modified in file system: {}", change.path.text());
    co_return std::unexpected(local_modifications());
  }
  if (keep_local_changes) {
    co_return keep_or_realize(std::move(change), true, "Keeping modified/deleted file as a local directory: {}");
  }
  co_return co_await check_deleted_directory(std::move(change), checks);
}

}  // namespace

asio::awaitable<Checked> check_local_changes_before_realize(NodeChange change, RealizeChecks& checks,
                                                            RealizeCounters& counters, bool keep_local_changes) {
  auto looked_up = co_await checks.stat_working_path(change.path);
  if (!looked_up) co_return std::unexpected(std::move(looked_up).error());
  const WorkingEntry entry = *looked_up;

  Modification modification = Modification::Undetermined;
  base::Address local{};
  std::optional<Node> from_node;
  if (entry.exists && is_chain_node(change.from.node)) {
    auto read = co_await checks.read_node(change.from);
    auto from = forward<error_set::RealizeError>(std::move(read), "Failed to find node");
    if (!from) co_return std::unexpected(std::move(from).error());
    from_node = *from;
    if (entry.is_file && is_file(*from)) {
      auto compared = co_await checks.check_working_file_modified(change.path, *from);
      auto checked = forward<error_set::RealizeError>(std::move(compared), "Failed to check file modification");
      if (!checked) co_return std::unexpected(std::move(checked).error());
      modification = checked->modified ? Modification::Modified : Modification::Unchanged;
      local = checked->local_address;
    }
  }

  if (!entry.exists) {
    if (change.action == NodeChangeAction::Add || change.action == NodeChangeAction::Delete) {
      co_return std::optional<NodeChange>(std::move(change));
    }
    bool keep = keep_local_changes;
    if (!keep) {
      // Where both sides hold the file with the same bytes and bit (a file put back under a new file
      // id), the user's deletion stands in nobody's way and stays as it is.
      auto renewing = co_await only_renews_file_id(change, checks);
      if (!renewing) co_return std::unexpected(std::move(renewing).error());
      keep = *renewing;
    }
    co_return keep_or_realize(std::move(change), keep, "Keeping modified file as locally deleted: {}");
  }
  if (modification == Modification::Unchanged) {
    counters.unchanged_files.fetch_add(1);
    co_return std::optional<NodeChange>(std::move(change));
  }
  if (modification == Modification::Modified) counters.modified_files.fetch_add(1);

  if (change.action == NodeChangeAction::Delete) {
    co_return co_await check_deletion(std::move(change), entry, checks, keep_local_changes);
  }
  auto read_to = co_await checks.read_node(change.to);
  auto read = forward<error_set::RealizeError>(std::move(read_to), "Failed loading node");
  if (!read) co_return std::unexpected(std::move(read).error());
  const Node to = as_realized(change, *read);
  if (modification == Modification::Modified && leaves_file_as_it_was(change, *from_node, to)) {
    // The incoming side holds the same bytes and bit as the outgoing one (a file put back under a new
    // file id): the working file's own change stands in nobody's way and stays as it is.
    VESK_LOG_INFO(kLocalChangesCheckTarget, "Keeping modified file as locally modified: {}", change.path.text());
    co_return std::optional<NodeChange>();
  }
  if (entry.is_file && is_file(to)) {
    co_return co_await check_file_over_file(std::move(change), entry, to, local, checks, keep_local_changes);
  }
  if (entry.is_file) {
    co_return keep_or_realize(std::move(change), keep_local_changes,
                              "Keeping created directory as a locally modified file: {}");
  }
  if (is_file(to)) {
    co_return keep_or_realize(std::move(change), keep_local_changes,
                              "Keeping modified/deleted file as a local directory: {}");
  }
  co_return std::optional<NodeChange>(std::move(change));
}

}  // namespace vesk::revision
