// Merge resolutions of paths inside linked repositories: each path is matched to the link that
// holds it and taken below the directory that link mounts, the linked repository is opened once
// per call, the chosen side of every resolved file is written below the link's path and staged in
// the linked staged state the call shares with the staging walk, and the changed linked states are
// stored and their links re-pinned the way staging does before the parent's staged state is
// stored. Sequential.
#include <memory>
#include <optional>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/path/resolve.h"
#include "revision/realize/write_node_file.h"
#include "revision/repository/remote_connect.h"
#include "revision/stage/merge_resolution.h"
#include "revision/stage/stage_link_parents.h"
#include "revision/stage/stage_path.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/fs.h"
#include "revision/util/unlinked_target.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kMergeResolutionLinksStageTarget = "vesk_revision::stage";
constexpr std::string_view kLinkBlockFailed = "Failed deserializing link state node block";
constexpr std::string_view kNestedLinks = "Link nodes inside a link are not supported";

// One linked repository the call resolves paths in. The work entries are paths below the directory
// the link mounts, which is where they lie below the link's path in the working tree.
struct LinkGroup {
  LinkEntry link;
  RepoPath link_path;
  NodeId mount = kRootNode;  // the mounted directory in the linked states
  std::string mount_path;    // its path there, empty for the linked repository's root
  StageTarget staged;        // the linked repository and the staged state shared with the staging walk
  StateRef target;
  StateRef current;
  std::vector<RepoPath> work;
};

void ignore_link_path(std::string_view user_path, std::string_view reason) {
  send_invalid_path_event(user_path);
  VESK_LOG_DEBUG(kMergeResolutionLinksStageTarget, "{}{}", reason, user_path);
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

// `below` (a path below the mounted directory) as a path of the linked repository's states.
std::string linked_path(const LinkGroup& group, const RepoPath& below) {
  if (group.mount_path.empty()) return std::string(below.text());
  if (below.is_root()) return group.mount_path;
  return group.mount_path + "/" + std::string(below.text());
}

// The working-tree path of an entry; refused when a symbolic link or a file stands where a directory
// leading to it belongs, so that no write or removal reaches through it. Blocks (it looks at every
// directory on the way): call it on the blocking pool.
StageResult<std::filesystem::path> link_working_entry(const std::filesystem::path& root, const RepoPath& path) {
  auto entry = unlinked_target(root, path);
  if (!entry) return std::unexpected(stage_internal_error_from_string(entry.error().text()));
  return std::move(*entry);
}

class LinkResolution {
 public:
  LinkResolution(RepositoryRef repository, StateRef staged, ResolveSide side)
      : repository_(std::move(repository)), states_(repository_states(repository_)), staged_(std::move(staged)),
        side_(side), run_(new_stage_run(false)) {
    run_->link_map = std::make_shared<LinkParentMap>();
  }

  asio::awaitable<StageResult<void>> run(const std::vector<std::string>& paths) {
    for (const std::string& user_path : paths) {
      VESK_CO_TRY_VOID(co_await classify(user_path));
    }
    if (groups_.empty()) co_return StageResult<void>{};
    for (LinkGroup& group : groups_) {
      VESK_CO_TRY_VOID(co_await resolve_group(group));
    }
    VESK_CO_TRY_VOID(co_await repin_links());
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
    RepoPath below = repo_path_from_str(inner);
    const NodeLink mounted{group->mount, link.link_id, link.signature};
    StateResult<NodeLink> found = mounted;
    // Awaited in a statement of its own: awaiting inside a conditional expression is unsound with
    // this compiler.
    const std::string in_link = linked_path(*group, below);
    if (!below.is_root()) found = co_await find_node_link(group->staged.state, *group->staged.repository, in_link);
    if (!found || found->node == kNoNode) {
      ignore_link_path(user_path, "Ignoring invalid link path, does not exist in link staged state: ");
      co_return StageResult<void>{};
    }
    if (found->repository_id != link.link_id) co_return std::unexpected(stage_internal_error_from_text(kNestedLinks));
    auto reading = co_await read_node_in_state(group->staged.state, *group->staged.repository, found->node);
    VESK_CO_TRY(record, forward<StageError>(std::move(reading), kLinkBlockFailed));
    if (record.flags & node_flags::File) {
      if (!has_all(record.flags, node_flags::StagedMerge)) {
        ignore_link_path(user_path, "Ignoring invalid path, link node is not a staged merge: ");
        co_return StageResult<void>{};
      }
      group->work.push_back(std::move(below));
      co_return StageResult<void>{};
    }
    if (record.flags & node_flags::Link) co_return std::unexpected(stage_internal_error_from_text(kNestedLinks));
    auto collecting = collect_staged_merge_paths(group->staged.state, group->staged.context, found->node, below);
    VESK_CO_TRY(collected, co_await std::move(collecting));
    group->work.insert(group->work.end(), std::make_move_iterator(collected.begin()),
                       std::make_move_iterator(collected.end()));
    co_return StageResult<void>{};
  }

  asio::awaitable<StageResult<LinkGroup*>> group_for(const LinkEntry& link, const std::string& link_path) {
    for (LinkGroup& group : groups_) {
      if (group.link.link_id == link.link_id) co_return &group;
    }
    auto reading = co_await read_node_in_state(staged_, *states_, link.local_node);
    VESK_CO_TRY(link_node, forward<StageError>(std::move(reading), "Failed deserializing state node block"));
    RepositoryRef linked = co_await connect_repository_remote(repository_, link.link_id);
    StateRepositoryRef linked_states = repository_states(linked);
    // The state the staging walk stages into when it crosses this link, so that both see one state.
    LinkParentEntry entry{repo_path_from_str(link_path), nullptr, link.link_id, repository_->repository_id(),
                          link.local_node};
    auto sharing = share_linked_state(*run_->link_map, std::move(entry), *linked_states, link.signature);
    auto shared = co_await std::move(sharing);
    VESK_CO_TRY(staged, forward<StageError>(std::move(shared), "Failed to deserialize link staged state"));
    auto naming = co_await node_path_in_state(staged, *linked_states, link_node.child);
    VESK_CO_TRY(mount_path, forward<StageError>(std::move(naming), "Failed to resolve node path in state"));
    const auto [parent, merge_parent] = state_parents(*staged);
    auto targeting = co_await deserialize_state(side_ == ResolveSide::Parent ? parent : merge_parent, *linked_states);
    VESK_CO_TRY(target, forward<StageError>(std::move(targeting), "Failed to deserialize link target state"));
    auto currenting = co_await deserialize_state(parent, *linked_states);
    VESK_CO_TRY(current, forward<StageError>(std::move(currenting), "Failed to deserialize link current state"));
    groups_.push_back(LinkGroup{link, repo_path_from_str(link_path), link_node.child, std::move(mount_path),
                                StageTarget{std::move(linked), std::move(linked_states), std::move(staged)},
                                std::move(target), std::move(current), {}});
    co_return &groups_.back();
  }

  using FoundNode = std::optional<std::pair<NodeLink, Node>>;

  asio::awaitable<FoundNode> node_at(const LinkGroup& group, const StateRef& state, const RepoPath& below) {
    const std::string in_link = linked_path(group, below);
    auto found = co_await find_node_link(state, *group.staged.repository, in_link);
    if (!found || found->node == kNoNode) co_return std::nullopt;
    auto read = co_await read_node_in_state(state, *group.staged.repository, found->node);
    co_return std::pair<NodeLink, Node>{*found, read ? *read : Node{}};
  }

  // The chosen side's node at `below`: its content is restored from it, so a node that cannot be
  // read fails the resolution.
  asio::awaitable<StageResult<FoundNode>> target_node_at(const LinkGroup& group, const RepoPath& below) {
    const std::string in_link = linked_path(group, below);
    auto found = co_await find_node_link(group.target, *group.staged.repository, in_link);
    if (!found || found->node == kNoNode) co_return FoundNode();
    auto reading = co_await read_node_in_state(group.target, *group.staged.repository, found->node);
    VESK_CO_TRY(node, forward<StageError>(std::move(reading), "Failed deserializing link target state node block"));
    co_return FoundNode(std::pair<NodeLink, Node>{*found, std::move(node)});
  }

  asio::awaitable<StageOptions> entry_options(const LinkGroup& group, const Node& staged_node,
                                              const FoundNode& chosen, const RepoPath& below) {
    auto current = co_await node_at(group, group.current, below);
    StageOptions options;
    options.case_change = CaseChange::Keep;
    options.node_flags = resolution_node_flags(staged_node.flags, side_, chosen.has_value(), current.has_value(),
                                               chosen ? chosen->second.address : base::AddressWithId{},
                                               current ? current->second.address : base::AddressWithId{});
    options.file_id = staged_node.address.id;
    options.scan = true;
    co_return options;
  }

  asio::awaitable<StageResult<void>> resolve_entry(const LinkGroup& group, const RepoPath& below) {
    const std::string in_link = linked_path(group, below);
    auto found = co_await find_node_link(group.staged.state, *group.staged.repository, in_link);
    if (!found || found->node == kNoNode) co_return StageResult<void>{};
    auto reading = co_await read_node_in_state(group.staged.state, *group.staged.repository, found->node);
    VESK_CO_TRY(staged_node, forward<StageError>(std::move(reading), kLinkBlockFailed));
    VESK_CO_TRY(chosen, co_await target_node_at(group, below));
    if (chosen && !(chosen->second.flags & node_flags::File)) co_return StageResult<void>{};  // not restored
    const StageOptions options = co_await entry_options(group, staged_node, chosen, below);
    VESK_CO_TRY(root, parent_root(*repository_));
    const RepoPath host_path = below.is_root() ? group.link_path : child_path(group.link_path, below.text());
    auto probing = base::run_blocking([&root, &host_path] { return link_working_entry(root, host_path); });
    VESK_CO_TRY(file, co_await std::move(probing));
    if (!chosen) {
      auto removing = remove_entry_forced(file);
      (void)co_await std::move(removing);
    } else {
      auto writing = write_node_file(group.staged.context, repository_->filesystem(), host_path,
                                     new_realize_progress(), chosen->second);
      auto written = co_await std::move(writing);
      VESK_CO_TRY_VOID(forward<StageError>(std::move(written), "Unable to restore link path to selected state"));
    }
    // Staged from the mounted directory on, as the walk from the host's root does once it crossed
    // the link, so that the host's own directories on the way keep their marks.
    auto staging = stage_path(join_to_fs_path(group.link_path, root), group.link_path, below, group.staged, options,
                              group.mount, run_);
    VESK_CO_TRY_VOID(co_await std::move(staging));
    co_await remove_conflict_side_copies(file);
    co_return StageResult<void>{};
  }

  asio::awaitable<StageResult<void>> resolve_group(const LinkGroup& group) {
    for (const RepoPath& below : group.work) {
      VESK_CO_TRY_VOID(co_await resolve_entry(group, below));
    }
    co_return StageResult<void>{};
  }

  // The changed linked states are stored on the revisions their links hold in the current state and
  // the links re-pointed at them, as after staging inside linked repositories.
  asio::awaitable<StageResult<void>> repin_links() {
    auto anchoring = co_await load_current_anchor(repository_);
    VESK_CO_TRY(anchor, forward<StageError>(std::move(anchoring), "Failed to deserialize current revision anchor"));
    auto loading = co_await deserialize_state(anchor.address, *states_);
    VESK_CO_TRY(current, forward<StageError>(std::move(loading), "Failed to deserialize revision state"));
    const StageTarget host{repository_, states_, staged_};
    auto updating = update_link_parents(host, std::move(current), *run_->link_map, "Failed to serialize link state");
    auto updated = co_await std::move(updating);
    co_return forward<StageError>(std::move(updated), "Failed to update link pin");
  }

  RepositoryRef repository_;
  StateRepositoryRef states_;
  StateRef staged_;
  ResolveSide side_;
  StageRunRef run_;
  std::vector<LinkGroup> groups_;
};

}  // namespace

asio::awaitable<StageResult<void>> stage_merge_links(RepositoryRef repository, StateRef staged,
                                                     std::vector<std::string> paths, ResolveSide side) {
  LinkResolution resolution(std::move(repository), std::move(staged), side);
  co_return co_await resolution.run(paths);
}

}  // namespace vesk::revision
