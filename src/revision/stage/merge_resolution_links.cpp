// Merge resolutions of paths inside linked repositories: each path is matched to the link that
// holds it, the linked repository is opened once per call, the chosen side of every resolved file
// is written below the link's mount point and staged in the link's staged state, and the link is
// re-pinned to the stored link state before the parent's staged state is stored. Sequential.
#include <memory>
#include <optional>
#include <utility>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/path/resolve.h"
#include "revision/realize/write_node_file.h"
#include "revision/repository/remote_connect.h"
#include "revision/stage/merge_resolution.h"
#include "revision/stage/stage_path.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/fs.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kStageTarget = "vesk_revision::stage";
constexpr std::string_view kLinkBlockFailed = "Failed deserializing link state node block";

struct LinkGroup {
  LinkEntry link;
  std::string link_path;
  RepositoryRef context;
  StateRepositoryRef states;
  StateRef staged;
  StateRef target;
  StateRef current;
  std::vector<RepoPath> work;
};

void ignore_link_path(std::string_view user_path, std::string_view reason) {
  send_invalid_path_event(user_path);
  VESK_LOG_DEBUG(kStageTarget, "{}{}", reason, user_path);
}

StageResult<std::filesystem::path> parent_root(const RepositoryContext& context) {
  auto root = working_tree_path(context);
  if (!root) {
    return std::unexpected(
        error_set::make_traced(StageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
  }
  return std::move(*root);
}

// The path of `path` inside the link mounted at `link_path`, when it lies at or below it.
std::optional<std::string> path_inside_link(std::string_view path, std::string_view link_path) {
  if (path == link_path) return std::string();
  if (path.size() > link_path.size() && path.starts_with(link_path) && path[link_path.size()] == '/') {
    return std::string(path.substr(link_path.size() + 1));
  }
  return std::nullopt;
}

class LinkResolution {
 public:
  LinkResolution(RepositoryRef repository, StateRef staged, ResolveSide side)
      : repository_(std::move(repository)), states_(repository_states(repository_)), staged_(std::move(staged)),
        side_(side) {}

  asio::awaitable<StageResult<void>> run(const std::vector<std::string>& paths) {
    for (const std::string& user_path : paths) {
      VESK_CO_TRY_VOID(co_await classify(user_path));
    }
    if (groups_.empty()) co_return StageResult<void>{};
    StageRunRef run = new_stage_run(false);
    for (LinkGroup& group : groups_) {
      VESK_CO_TRY_VOID(co_await resolve_group(group, run));
    }
    auto storing = co_await store_revision_state(staged_, states_);
    VESK_CO_TRY(address, forward<StageError>(std::move(storing), "Failed to serialize parent staged state"));
    auto anchoring = co_await store_staged_anchor(repository_, address);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(anchoring), "Failed to store parent staged anchor"));
    co_return StageResult<void>{};
  }

 private:
  asio::awaitable<StageResult<void>> classify(const std::string& user_path) {
    VESK_CO_TRY(root, parent_root(*repository_));
    auto converted = repo_path_from_fs_path(root.string(), user_path);
    if (!converted) {
      ignore_link_path(user_path, "Ignoring invalid path: ");
      co_return StageResult<void>{};
    }
    auto listing = co_await load_link_list(staged_, *states_);
    VESK_CO_TRY(links, forward<StageError>(std::move(listing), "Failed to read parent link list"));
    std::optional<LinkEntry> owner;
    std::string link_path;
    std::string inner;
    for (const LinkEntry& link : links) {
      auto naming = co_await node_path_in_state(staged_, *states_, link.local_node);
      if (!naming) continue;
      std::optional<std::string> inside = path_inside_link(converted->text(), *naming);
      if (!inside) continue;
      owner = link;
      link_path = std::move(*naming);
      inner = std::move(*inside);
      break;
    }
    if (!owner) {
      ignore_link_path(user_path, "Ignoring invalid path, does not resolve to any link: ");
      co_return StageResult<void>{};
    }
    const LinkEntry link = *owner;
    VESK_CO_TRY(group, co_await group_for(link, link_path));
    const RepoPath inner_path = repo_path_from_str(inner);
    // The link's own path names the root of the linked repository. The lookup is awaited in a
    // statement of its own: awaiting inside a conditional expression is unsound with this compiler.
    StateResult<NodeLink> found = NodeLink{kRootNode, link.link_id, link.signature};
    if (!inner.empty()) found = co_await find_node_link(group->staged, *group->states, inner_path.text());
    if (!found || found->node == kNoNode) {
      ignore_link_path(user_path, "Ignoring invalid link path, does not exist in link staged state: ");
      co_return StageResult<void>{};
    }
    auto reading = co_await read_node_in_state(group->staged, *group->states, found->node);
    VESK_CO_TRY(record, forward<StageError>(std::move(reading), kLinkBlockFailed));
    if (record.flags & node_flags::File) {
      if (!has_all(record.flags, node_flags::StagedMerge)) {
        ignore_link_path(user_path, "Ignoring invalid path, link node is not a staged merge: ");
        co_return StageResult<void>{};
      }
      group->work.push_back(inner_path);
      co_return StageResult<void>{};
    }
    if (record.flags & node_flags::Link) {
      co_return std::unexpected(stage_internal_error_from_text("Link nodes inside a link are not supported"));
    }
    auto collecting = collect_staged_merge_paths(group->staged, group->context, found->node, inner_path);
    VESK_CO_TRY(below, co_await std::move(collecting));
    group->work.insert(group->work.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
    co_return StageResult<void>{};
  }

  asio::awaitable<StageResult<LinkGroup*>> group_for(const LinkEntry& link, const std::string& link_path) {
    for (LinkGroup& group : groups_) {
      if (group.link.link_id == link.link_id) co_return &group;
    }
    RepositoryRef linked = co_await connect_repository_remote(repository_, link.link_id);
    StateRepositoryRef linked_states = repository_states(linked);
    auto loading = co_await deserialize_state(link.signature, *linked_states);
    VESK_CO_TRY(staged, forward<StageError>(std::move(loading), "Failed to deserialize link staged state"));
    const auto [parent, merge_parent] = state_parents(*staged);
    auto targeting = co_await deserialize_state(side_ == ResolveSide::Parent ? parent : merge_parent, *linked_states);
    VESK_CO_TRY(target, forward<StageError>(std::move(targeting), "Failed to deserialize link target state"));
    auto currenting = co_await deserialize_state(parent, *linked_states);
    VESK_CO_TRY(current, forward<StageError>(std::move(currenting), "Failed to deserialize link current state"));
    groups_.push_back(LinkGroup{link, link_path, std::move(linked), std::move(linked_states), std::move(staged),
                                std::move(target), std::move(current), {}});
    co_return &groups_.back();
  }

  using FoundNode = std::optional<std::pair<NodeLink, Node>>;

  asio::awaitable<FoundNode> node_at(const LinkGroup& group, const StateRef& state, const RepoPath& path) {
    auto found = co_await find_node_link(state, *group.states, path.text());
    if (!found || found->node == kNoNode) co_return std::nullopt;
    auto read = co_await read_node_in_state(state, *group.states, found->node);
    co_return std::pair<NodeLink, Node>{*found, read ? *read : Node{}};
  }

  // The chosen side's node at `path`: its content is restored from it, so a node that cannot be
  // read fails the resolution.
  asio::awaitable<StageResult<FoundNode>> target_node_at(const LinkGroup& group, const RepoPath& path) {
    auto found = co_await find_node_link(group.target, *group.states, path.text());
    if (!found || found->node == kNoNode) co_return FoundNode();
    auto reading = co_await read_node_in_state(group.target, *group.states, found->node);
    VESK_CO_TRY(node, forward<StageError>(std::move(reading), "Failed deserializing link target state node block"));
    co_return FoundNode(std::pair<NodeLink, Node>{*found, std::move(node)});
  }

  asio::awaitable<StageResult<void>> resolve_group(LinkGroup& group, const StageRunRef& run) {
    VESK_CO_TRY(root, parent_root(*repository_));
    const std::filesystem::path link_root = join_to_fs_path(repo_path_from_str(group.link_path), root);
    const StageTarget target{group.context, group.states, group.staged};
    for (const RepoPath& path : group.work) {
      auto found = co_await find_node_link(group.staged, *group.states, path.text());
      if (!found || found->node == kNoNode) continue;
      auto reading = co_await read_node_in_state(group.staged, *group.states, found->node);
      VESK_CO_TRY(staged_node, forward<StageError>(std::move(reading), kLinkBlockFailed));
      VESK_CO_TRY(chosen, co_await target_node_at(group, path));
      auto current = co_await node_at(group, group.current, path);
      StageOptions options;
      options.case_change = CaseChange::Keep;
      options.node_flags = resolution_node_flags(staged_node.flags, side_, chosen.has_value(), current.has_value(),
                                                 chosen ? chosen->second.address : base::AddressWithId{},
                                                 current ? current->second.address : base::AddressWithId{});
      options.file_id = staged_node.address.id;
      options.scan = true;
      const std::filesystem::path file = join_to_fs_path(path, link_root);
      if (!chosen) {
        auto removing = remove_entry_forced(file);
        (void)co_await std::move(removing);
      } else if (chosen->second.flags & node_flags::File) {
        auto provider = std::make_shared<const FilesystemProvider>(link_root);
        auto writing = write_node_file(group.context, provider, path, new_realize_progress(), chosen->second);
        auto written = co_await std::move(writing);
        VESK_CO_TRY_VOID(forward<StageError>(std::move(written), "Unable to restore link path to selected state"));
      } else {
        continue;  // directories are not restored inside links
      }
      auto staging = stage_path(link_root, empty_repo_path(), path, target, options, kRootNode, run);
      VESK_CO_TRY_VOID(co_await std::move(staging));
      co_await remove_conflict_side_copies(file);
    }
    auto storing = co_await store_revision_state(group.staged, group.states);
    VESK_CO_TRY(address, forward<StageError>(std::move(storing), "Failed to serialize link state"));
    auto pinning = co_await update_link_entry(staged_, *states_, group.link.link_id, group.link.local_node, address,
                                              group.link.branch);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(pinning), "Failed to update link pin"));
    co_return StageResult<void>{};
  }

  RepositoryRef repository_;
  StateRepositoryRef states_;
  StateRef staged_;
  ResolveSide side_;
  std::vector<LinkGroup> groups_;
};

}  // namespace

asio::awaitable<StageResult<void>> stage_merge_links(RepositoryRef repository, StateRef staged,
                                                     std::vector<std::string> paths, ResolveSide side) {
  LinkResolution resolution(std::move(repository), std::move(staged), side);
  co_return co_await resolution.run(paths);
}

}  // namespace vesk::revision
