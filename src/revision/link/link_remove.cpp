#include "revision/link/link_remove.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/link/link_event.h"
#include "revision/link/link_staged_state.h"
#include "revision/node/node_flags.h"
#include "revision/path/resolve.h"
#include "revision/scan/vanished_additions.h"
#include "revision/stage/stage_delete.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/store_state.h"
#include "revision/util/fs.h"

namespace vesk::revision {
namespace {

using error_set::LinkError;

constexpr std::string_view kRemoveTarget = "vesk_revision::link::remove";

LinkResult<std::filesystem::path> working_root(const RepositoryContext& repository) {
  if (repository.working_tree_root()) return *repository.working_tree_root();
  return std::unexpected(
      error_set::new_traced<LinkError>(error_set::InvalidArguments{"repository context has no working-tree path"}));
}

struct FoundLinkNode {
  NodeId id = kNoNode;
  Node record;
};

asio::awaitable<LinkResult<FoundLinkNode>> find_link_node(StateRef staged, StateRepository& states,
                                                          const RepoPath& link_path) {
  VESK_LOG_DEBUG(kRemoveTarget, "Resolve link to unlink from {}", link_path.text());
  auto resolved = co_await find_node_link(staged, states, link_path.text());
  VESK_CO_TRY(found, forward<LinkError>(std::move(resolved), "Invalid path"));
  VESK_LOG_DEBUG(kRemoveTarget, "Link node is NodeLink {{ node: {}, repository: {}, revision: {} }}", found.node,
                 base::id16_to_hex_string(found.repository_id), base::address32_to_hex_string(found.state_address));
  if (found.node == kRootNode || found.node == kNoNode) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::InvalidPath{std::string(link_path.text())}));
  }
  auto read = co_await read_node_in_state(staged, states, found.node);
  VESK_CO_TRY(record, forward<LinkError>(std::move(read), "Failed deserializing state"));
  if ((record.flags & node_flags::Link) == 0) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::NotALink{std::string(link_path.text())}));
  }
  co_return FoundLinkNode{found.node, record};
}

asio::awaitable<LinkResult<void>> delete_link_directory(std::filesystem::path directory) {
  auto removing = remove_entry_forced(directory);
  auto removed = co_await std::move(removing);
  if (removed) co_return LinkResult<void>{};
  co_return std::unexpected(error_set::trace_error_with_message<LinkError>(
      error_set::new_string_error(removed.error().text()), fmt::format("Failed to delete directory {}", directory.native())));
}

// A link never committed leaves no trace in the state: its node is unlinked and freed, and an empty
// directory stays where it was mounted.
asio::awaitable<LinkResult<void>> discard_added_link(RepositoryRef repository, StateRef staged,
                                                     StateRepositoryRef states, const FoundLinkNode& link,
                                                     std::filesystem::path directory) {
  auto recreating = [directory] {
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
  };
  co_await base::run_blocking(std::move(recreating));
  VESK_LOG_DEBUG(kRemoveTarget, "Link node was staged for add, discarding instead of staging delete");
  const ScanHandles handles{std::move(repository), staged, std::move(states)};
  auto unlinked = co_await unlink_discarded_node(handles, link.id, link.record);
  if (!unlinked) co_return std::unexpected(error_set::forward_failure<LinkError>(
      std::move(unlinked.error()), "Failed to discard link node", std::source_location::current()));
  VESK_LOG_DEBUG(kRemoveTarget, "Discarded link node {}", link.id);
  mark_state_header_dirty(*staged);
  co_return LinkResult<void>{};
}

asio::awaitable<LinkResult<void>> stage_link_delete(StateRef staged, StateRepository& states, NodeId node) {
  StageCounters counters;
  LinkParentMap links;
  auto staging = co_await stage_delete_walk(states, staged, counters, &links, node, 0);
  co_return forward<LinkError>(std::move(staging), "Failed to delete link");
}

}  // namespace

asio::awaitable<LinkResult<void>> remove_link(RepositoryRef repository, RepoPath link_path) {
  StateRepositoryRef states = repository_states(repository);
  auto loading = load_link_states(repository, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(working, std::move(loaded));
  const StateRef current = working.current;
  const StateRef staged = working.staged;

  auto finding = co_await find_link_node(staged, *states, link_path);
  VESK_CO_TRY(link, std::move(finding));
  const bool staged_add = has_all(link.record.flags, node_flags::StagedAdd);
  auto path = co_await node_path_in_state(staged, *states, link.id);
  VESK_CO_TRY(node_path, forward<LinkError>(std::move(path), "Failed to resolve node path"));
  auto root = working_root(*repository);
  if (!root) co_return std::unexpected(std::move(root.error()));
  auto relative = forward<LinkError>(repo_path_from_relative(node_path), "Failed to resolve node path");
  if (!relative) co_return std::unexpected(std::move(relative.error()));
  std::filesystem::path directory = join_repo_path(*root, *relative);

  auto deleted = co_await delete_link_directory(directory);
  VESK_CO_TRY_VOID(std::move(deleted));
  if (staged_add) {
    auto discarded = co_await discard_added_link(repository, staged, states, link, directory);
    VESK_CO_TRY_VOID(std::move(discarded));
  } else {
    auto staged_delete = co_await stage_link_delete(staged, *states, link.id);
    VESK_CO_TRY_VOID(std::move(staged_delete));
  }
  auto removing = co_await remove_link_entry(staged, *states, link.record.address.id, link.id);
  VESK_CO_TRY_VOID(forward<LinkError>(std::move(removing), "Failed to remove link"));
  set_state_revision_number(*staged, 0);
  auto storing = store_link_staged_state(repository, staged, states, current);
  auto stored = co_await std::move(storing);
  VESK_CO_TRY_VOID(std::move(stored));
  send_link_event(new_link_event_data(link_path.text(), link.record.address.id, base::Id16{}, base::Address{},
                                      LinkAction::Removed));
  co_return LinkResult<void>{};
}

}  // namespace vesk::revision
