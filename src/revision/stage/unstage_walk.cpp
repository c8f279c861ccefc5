#include "revision/stage/unstage_walk.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/content/state_content_access.h"
#include "revision/filter/filter.h"
#include "revision/filter/filter_event.h"
#include "revision/node/child_walk_check.h"
#include "revision/path/resolve.h"
#include "revision/scan/working_file.h"
#include "revision/stage/change_node_record.h"
#include "revision/stage/path_metadata.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/util/case_variation.h"
#include "revision/util/time.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::UnstageError;

constexpr std::string_view kUnstageTarget = "vesk_revision::file::unstage";
constexpr std::string_view kNodeBlockFailed = "Failed deserializing state node block";
constexpr NodeFlags kKindMask = 0x8007;
constexpr NodeFlags kDirtyKeptMask = 0x83EF;
constexpr NodeFlags kStagedFileModify = 0x31;

NodeFlags kind_bits(NodeFlags flags) { return NodeFlags(flags & kKindMask); }

bool is_directory_node(const Node& record) { return !(record.flags & (node_flags::File | node_flags::Link)); }

void send_unstaged_event(std::string_view path, uint32_t kind) {
  auto text = std::make_shared<std::string>(path);
  VeskFileUnstageNodeEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  data.kind = kind;
  base::send_call_event_data(VESK_EVENT_FILE_UNSTAGE_PATH, data, std::move(text));
}

UnstageResult<std::filesystem::path> tree_root(const RepositoryContext& context) {
  auto root = working_tree_path(context);
  if (root) return std::move(*root);
  return std::unexpected(error_set::make_traced(
      UnstageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
}

bool filtered(const UnstageRun& run, const RepoPath& path) {
  if (run.force || run.context->ignore_filter() == nullptr) return false;
  return filter_pair_matches_reported(*run.context->ignore_filter(), path, true, kIgnoreFilterBit | kViewFilterBit);
}

class Unstager {
 public:
  explicit Unstager(UnstageRun run) : run_(std::move(run)), repository_(repository_states(run_.context)) {}

  asio::awaitable<UnstageResult<void>> walk(RepoPath path) {
    const std::string_view name = file_name_of_path(path);
    if (name.empty() || name == ".") co_return UnstageResult<void>{};
    if (name == ".zub" || name == ".vesk") {
      VESK_LOG_DEBUG(kUnstageTarget, "Ignore dot directory {}", name);
      co_return UnstageResult<void>{};
    }
    if (filtered(run_, path)) {
      VESK_LOG_DEBUG(kUnstageTarget, "Node excluded by filter: {}", path.text());
      co_return UnstageResult<void>{};
    }
    const std::string text(path.text());
    auto looked_up = co_await find_node_link(run_.staged, *repository_, text);
    if (!looked_up && looked_up.error().inner.kind() != error_set::ErrorKind::NodeNotFound) {
      co_return std::unexpected(forward<UnstageError>(std::move(looked_up), "Failed to find subnode").error());
    }
    if (!looked_up || !is_chain_node(looked_up->node)) {
      VESK_LOG_DEBUG(kUnstageTarget, "Node {} with path {} not valid", name, path.text());
      co_return UnstageResult<void>{};
    }
    if (looked_up->repository_id != repository_->repository_id()) {
      VESK_LOG_DEBUG(kUnstageTarget, "Path {} lies in a linked repository, left as it is", path.text());
      co_return UnstageResult<void>{};
    }
    co_return co_await unstage_node(looked_up->node, std::move(path));
  }

  asio::awaitable<UnstageResult<void>> children(NodeId node, RepoPath path) {
    auto loaded = co_await load_node_state(run_.staged, *repository_, node);
    VESK_CO_TRY(listed, forward<UnstageError>(std::move(loaded), "Failed to list directory node children"));
    for (NodeId child : listed.ids) {
      auto named = co_await node_name_clone(run_.staged, *repository_, child);
      VESK_CO_TRY(name, forward<UnstageError>(std::move(named), "Failed to get node name"));
      auto walking = unstage_walk(run_, child_path(path, name));
      auto walked = co_await std::move(walking);
      VESK_CO_TRY_VOID(std::move(walked));
    }
    co_return UnstageResult<void>{};
  }

  asio::awaitable<UnstageResult<void>> subtree(NodeId directory) {
    auto read = co_await read_node_in_state(run_.staged, *repository_, directory);
    VESK_CO_TRY(record, forward<UnstageError>(std::move(read), kNodeBlockFailed));
    ChildWalkCheck check = ChildWalkCheck::for_directory(directory);
    for (NodeId child = record.child; is_chain_node(child);) {
      auto child_read = co_await read_node_in_state(run_.staged, *repository_, child);
      VESK_CO_TRY(child_record, forward<UnstageError>(std::move(child_read), kNodeBlockFailed));
      auto parent_ok = check_child_parent(child_record, child, directory, check);
      VESK_CO_TRY_VOID(forward<UnstageError>(std::move(parent_ok), "Invalid node hierarchy in unstage walk"));
      auto written = co_await write_flags(child, unstaged_flags);
      VESK_CO_TRY_VOID(std::move(written));
      if (is_directory_node(child_record)) {
        run_.counters->values[0].fetch_add(1);
        auto below = co_await subtree(child);
        VESK_CO_TRY_VOID(std::move(below));
      } else {
        run_.counters->values[2].fetch_add(1);
        auto path = co_await node_path_in_state(run_.staged, *repository_, child);
        send_unstaged_event(path ? *path : std::string(), 0);
      }
      child = child_record.sibling;
    }
    co_return UnstageResult<void>{};
  }

 private:
  asio::awaitable<UnstageResult<void>> write_flags(NodeId node, NodeFlags (*flags_of)(NodeFlags)) {
    std::function<NodeFlags(NodeFlags)> step = flags_of;
    auto changing = change_node_flags(run_.staged, repository_, node, std::move(step));
    auto changed = co_await std::move(changing);
    co_return forward<UnstageError>(std::move(changed), kNodeBlockFailed);
  }

  asio::awaitable<UnstageResult<void>> write_record(NodeId node, Node wanted) {
    NodeRecordChange change = [wanted](NodeBlockData&, Node& record) {
      record.flags = wanted.flags;
      record.mode = wanted.mode;
      record.child = wanted.child;
      record.size = wanted.size;
    };
    auto changing = change_node_record(run_.staged, repository_, node, std::move(change));
    auto changed = co_await std::move(changing);
    co_return forward<UnstageError>(std::move(changed), kNodeBlockFailed);
  }

  asio::awaitable<UnstageResult<void>> unstage_node(NodeId node, RepoPath path) {
    auto read = co_await read_node_in_state(run_.staged, *repository_, node);
    VESK_CO_TRY(record, forward<UnstageError>(std::move(read), kNodeBlockFailed));
    VESK_LOG_DEBUG(kUnstageTarget, "Found node {}", node);
    if (!(record.flags & node_flags::Staged) && !run_.force) {
      VESK_LOG_DEBUG(kUnstageTarget, "Node {} is not staged", node);
      co_return UnstageResult<void>{};
    }
    if (record.flags & node_flags::Link) {
      VESK_LOG_DEBUG(kUnstageTarget, "Link node {} at path '{}' is left as it is", node, path.text());
      co_return UnstageResult<void>{};
    }
    Node reference = record;
    if (has_all(record.flags, node_flags::StagedAdd)) {
      VESK_LOG_DEBUG(kUnstageTarget, "Unstaging staged add {}: keep as dirty add", node);
      auto written = co_await write_flags(node, unstaged_flags);
      VESK_CO_TRY_VOID(std::move(written));
      if (is_directory_node(record)) {
        auto below = co_await subtree(node);
        VESK_CO_TRY_VOID(std::move(below));
      }
    } else {
      auto restored = co_await restore_from_current(node, record);
      VESK_CO_TRY(current_record, std::move(restored));
      reference = current_record;
    }
    auto cleaned = co_await clean_if_unchanged(node, reference, path);
    VESK_CO_TRY_VOID(std::move(cleaned));
    auto cleared = co_await clear_ancestors(record.parent, true);
    VESK_CO_TRY_VOID(std::move(cleared));
    auto dirt = co_await clear_dirty_ancestors(node, record.parent);
    VESK_CO_TRY_VOID(std::move(dirt));
    co_return co_await dispatch(node, record, std::move(path));
  }

  // Writes the unstaged value, and for a staged file modification the current mode and size.
  asio::awaitable<UnstageResult<Node>> restore_from_current(NodeId node, const Node& record) {
    auto loaded = co_await find_node_block(run_.current, *repository_, node_block_of(node));
    Node reference = record;
    if (loaded) reference = (*loaded)->read_node(node_slot_of(node));
    Node wanted = record;
    if (loaded && has_all(record.flags, kStagedFileModify)) {
      wanted.mode = reference.mode;
      wanted.child = reference.child;
      wanted.size = reference.size;
    }
    wanted.flags = unstaged_flags(record.flags);
    auto written = co_await write_record(node, wanted);
    VESK_CO_TRY_VOID(std::move(written));
    co_return reference;
  }

  // A file still marked dirty loses the mark when its content equals `reference` again.
  asio::awaitable<UnstageResult<void>> clean_if_unchanged(NodeId node, const Node& reference, const RepoPath& path) {
    auto reread = co_await read_node_in_state(run_.staged, *repository_, node);
    VESK_CO_TRY(now, forward<UnstageError>(std::move(reread), kNodeBlockFailed));
    if (!has_all(now.flags, NodeFlags(node_flags::File | node_flags::Dirty))) co_return UnstageResult<void>{};
    VESK_CO_TRY(root, tree_root(*run_.context));
    const std::filesystem::path file = root / std::string(path.text());
    std::optional<struct stat> metadata = co_await query_path_metadata(file);
    if (!metadata) co_return UnstageResult<void>{};
    const auto [mtime, size] = file_mtime_and_size(*metadata);
    auto checking = store_working_file(run_.context, reference, path, mtime, size, false);
    auto checked = co_await std::move(checking);
    VESK_CO_TRY(check, forward<UnstageError>(std::move(checked), "Failed to check if file was modified"));
    if (check.modified) co_return UnstageResult<void>{};
    co_return co_await write_flags(node, without_dirty_mark);
  }

  asio::awaitable<UnstageResult<void>> clear_ancestors(NodeId start, bool keep_dirty) {
    for (NodeId current = start; current != kNoNode;) {
      auto staged_child = co_await find_staged_child(run_.staged, *repository_, current);
      VESK_CO_TRY(has_staged, forward<UnstageError>(std::move(staged_child), "Failed to check node children"));
      if (has_staged) break;
      auto read = co_await read_node_in_state(run_.staged, *repository_, current);
      VESK_CO_TRY(record, forward<UnstageError>(std::move(read), kNodeBlockFailed));
      if (keep_dirty && has_all(record.flags, node_flags::StagedAdd)) break;
      NodeFlags (*step)(NodeFlags) = keep_dirty ? unstaged_flags : kind_bits;
      auto written = co_await write_flags(current, step);
      VESK_CO_TRY_VOID(std::move(written));
      if (current == kRootNode) break;
      current = record.parent;
    }
    co_return UnstageResult<void>{};
  }

  asio::awaitable<UnstageResult<void>> clear_dirty_ancestors(NodeId node, NodeId parent) {
    auto reread = co_await read_node_in_state(run_.staged, *repository_, node);
    VESK_CO_TRY(now, forward<UnstageError>(std::move(reread), kNodeBlockFailed));
    if (now.flags & node_flags::Dirty) co_return UnstageResult<void>{};
    for (NodeId current = parent; is_chain_node(current);) {
      auto dirty_child = co_await find_dirty_child(run_.staged, *repository_, current);
      VESK_CO_TRY(has_dirty, forward<UnstageError>(std::move(dirty_child), "Failed to check node children"));
      if (has_dirty) break;
      auto read = co_await read_node_in_state(run_.staged, *repository_, current);
      VESK_CO_TRY(record, forward<UnstageError>(std::move(read), kNodeBlockFailed));
      auto written = co_await write_flags(current, without_dirty_mark);
      VESK_CO_TRY_VOID(std::move(written));
      current = record.parent;
    }
    co_return UnstageResult<void>{};
  }

  asio::awaitable<UnstageResult<void>> dispatch(NodeId node, const Node& record, RepoPath path) {
    if (!is_directory_node(record)) {
      run_.counters->values[2].fetch_add(1);
      send_unstaged_event(path.text(), 0);
      co_return UnstageResult<void>{};
    }
    if (run_.options.single_node) co_return UnstageResult<void>{};
    auto walked = co_await children(node, std::move(path));
    VESK_CO_TRY_VOID(std::move(walked));
    run_.counters->values[0].fetch_add(1);
    co_return UnstageResult<void>{};
  }

  UnstageRun run_;
  StateRepositoryRef repository_;
};

}  // namespace

NodeFlags unstaged_flags(NodeFlags flags) {
  return NodeFlags(flags & ((flags & node_flags::Dirty) ? kDirtyKeptMask : kKindMask));
}

asio::awaitable<UnstageResult<void>> unstage_path_task(UnstageRun run, std::string path_text) {
  const auto& configured = run.context->working_tree_root();
  VESK_LOG_DEBUG(kUnstageTarget, "Unstaging path: {}/{}", configured ? configured->string() : "<unset>", path_text);
  VESK_CO_TRY(root, tree_root(*run.context));
  std::filesystem::path fs_path = root;
  if (!path_text.empty()) {
    auto relative = repo_path_from_relative(path_text);
    std::optional<std::string> spelled;
    if (relative) {
      auto found = co_await find_path_case_variation(root, *relative);
      if (found) spelled = std::move(*found);
    }
    fs_path = root / (spelled ? *spelled : path_text);
  }
  auto made = repo_path_from_fs_path(root.string(), fs_path.string());
  VESK_CO_TRY(path, forward<UnstageError>(std::move(made), fmt::format("Invalid path {}", path_text)));
  if (filtered(run, path)) co_return UnstageResult<void>{};
  if (!path.is_root()) co_return co_await unstage_walk(std::move(run), std::move(path));
  if (run.options.single_node) co_return UnstageResult<void>{};
  VESK_LOG_DEBUG(kUnstageTarget, "Unstaging the repository from root");
  Unstager unstager(std::move(run));
  co_return co_await unstager.children(kRootNode, empty_repo_path());
}

asio::awaitable<UnstageResult<void>> unstage_walk(UnstageRun run, RepoPath path) {
  Unstager unstager(std::move(run));
  co_return co_await unstager.walk(std::move(path));
}

asio::awaitable<UnstageResult<void>> unstage_subtree(UnstageRun run, NodeId directory) {
  Unstager unstager(std::move(run));
  co_return co_await unstager.subtree(directory);
}

}  // namespace vesk::revision
