#include "revision/branch/branch_create_links.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "revision/branch/branch_names.h"
#include "revision/commit/revision_metadata.h"
#include "revision/commit/weave_history.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/link/link_node.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

constexpr std::string_view kBranchCreateLinksTarget = "vesk_revision::branch";
constexpr std::string_view kLinkTarget = "vesk_revision::link";
constexpr std::string_view kUnreadableMetadata = "Failed to deserialize revision metadata";

std::string hex(const base::Id16& id) { return base::id16_to_hex_string(id); }
std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

BranchFailure links_internal(std::string_view text) { return error_set::internal_from_text<BranchError>(text); }

struct LinkJob {
  RepositoryRef linked;
  RemoteConnectionRef connection;
  LinkEntry entry;
};

// The linked repository's branch is named as the new one unless that name leads to a branch there.
asio::awaitable<std::string> linked_branch_name(const RepositoryRef& linked, const LinkedBranchRequest& request) {
  auto resolving = resolve_branch_id_by_name(linked, request.name);
  if (!co_await std::move(resolving)) co_return request.name;
  VESK_LOG_DEBUG(kLinkTarget, "Link branch with name {} already exists, appending branch ID", request.name);
  co_return fmt::format("{}-{}", request.name, hex(request.id));
}

// The linked branch starts at the revision the link pins, from the branch the link follows (the
// working copy's current branch for a link that follows none).
asio::awaitable<BranchResult<void>> create_on_linked_server(const LinkJob& job, const LinkedBranchRequest& request) {
  const std::string creator = current_call_identity().value_or(std::string());
  const base::Id16 parent = job.entry.branch != base::Id16{} ? job.entry.branch : request.current_branch;
  std::vector<BranchStackEntry> stack{BranchStackEntry{job.entry.signature, parent}};
  auto connecting = job.connection->revision_client(job.entry.link_id);
  auto connected = co_await std::move(connecting);
  VESK_CO_TRY(client, forward<BranchError>(std::move(connected), "Not connected"));
  auto naming = linked_branch_name(job.linked, request);
  std::string name = co_await std::move(naming);
  RemoteBranchCreate created{request.id, std::move(name), request.category, creator, std::move(stack)};
  auto creating = client->branch_create(std::move(created));
  auto outcome = co_await std::move(creating);
  VESK_CO_TRY_VOID(forward<BranchError>(std::move(outcome), "Failed to create branch in linked repository"));
  co_return BranchResult<void>{};
}

// One linked repository: its branch, and the link entry to move onto it when the link follows a branch.
asio::awaitable<BranchResult<std::optional<LinkEntry>>> create_link_branch_task(LinkJob job,
                                                                               LinkedBranchRequest request) {
  VESK_LOG_DEBUG(kLinkTarget, "Creating link branch {} for link id {} at revision {}", request.name,
                 hex(job.entry.link_id), hex(job.entry.signature));
  auto creating = create_on_linked_server(job, request);
  auto created = co_await std::move(creating);
  if (!created) {
    co_return std::unexpected(error_set::add_context(
        std::move(created.error()),
        fmt::format("Failed to create branch for link repository {}", hex(job.entry.link_id))));
  }
  if (job.entry.branch == base::Id16{}) co_return std::nullopt;
  co_return job.entry;
}

// Every linked repository is reached before its task starts; one that cannot be ends the walk, and
// dropping the set cancels the tasks already running.
asio::awaitable<BranchResult<std::vector<LinkEntry>>> run_link_tasks(const RepositoryRef& repository,
                                                                    const std::vector<LinkEntry>& entries,
                                                                    const LinkedBranchRequest& request) {
  base::JoinSet<BranchResult<std::optional<LinkEntry>>> tasks;
  for (const LinkEntry& entry : entries) {
    if ((entry.flags & kLinkDisableAutoFollow) != 0) {
      VESK_LOG_DEBUG(kBranchCreateLinksTarget, "Auto follow disabled for link {}", hex(entry.link_id));
      continue;
    }
    auto reaching = connect_repository_remote(repository, entry.link_id);
    RepositoryRef linked = co_await std::move(reaching);
    auto connecting = get_remote_connection(*linked);
    auto connection = co_await std::move(connecting);
    if (!connection) {
      co_return std::unexpected(forward_with<BranchError>(std::move(connection), [&] {
                                  return fmt::format("Failed to connect to link repository {}", hex(entry.link_id));
                                }).error());
    }
    tasks.spawn(create_link_branch_task(LinkJob{std::move(linked), std::move(*connection), entry}, request));
  }
  // In completion order: the first failure to finish is the one reported.
  auto joining = tasks.join_all();
  auto outcomes = co_await std::move(joining);
  std::optional<BranchFailure> first_failure;
  std::vector<LinkEntry> moves;
  for (auto& outcome : outcomes) {
    if (!outcome) {
      if (!first_failure) first_failure = links_internal("Task failed");
    } else if (!*outcome) {
      if (!first_failure) first_failure = std::move(outcome->error());
    } else if (**outcome) {
      moves.push_back(std::move(***outcome));
    }
  }
  if (first_failure) co_return std::unexpected(std::move(*first_failure));
  co_return moves;
}

// The moves are applied one after another once all tasks are done: a link list is rewritten whole,
// so two tasks changing it at once could each drop the other's move.
asio::awaitable<BranchResult<void>> move_links(const StateRef& state, StateRepository& states,
                                               const std::vector<LinkEntry>& moves, const base::Id16& branch) {
  for (const LinkEntry& entry : moves) {
    auto updating = update_link_node(state, states, entry.local_node, entry.signature, entry.link_id, branch);
    auto updated = co_await std::move(updating);
    VESK_CO_TRY_VOID(forward_with<BranchError>(std::move(updated), [&] {
      return fmt::format("Failed to update link reference for link repository {}", hex(entry.link_id));
    }));
  }
  co_return BranchResult<void>{};
}

asio::awaitable<BranchResult<std::string>> start_message(const StateRef& state, StateRepository& states) {
  const base::Address address = state_metadata_address(*state);
  if (address == base::Address{}) co_return std::unexpected(links_internal(kUnreadableMetadata));
  auto loading = load_metadata_blob(states.objects(), address);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(blob, forward<BranchError>(std::move(loaded), kUnreadableMetadata));
  auto message = metadata_blob_get_str(blob, "message");
  VESK_CO_TRY(text, forward<BranchError>(std::move(message), kUnreadableMetadata));
  co_return std::string(text);
}

// The start revision's state with its links moved becomes that revision's only child on the new
// branch, with the start revision's message. It changes no file, so it carries no delta of its own:
// the start revision's changes stay recorded as the start revision's.
asio::awaitable<BranchResult<base::Address>> store_moved_state(const RepositoryRef& repository, const StateRef& state,
                                                               const LinkedBranchRequest& request) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(message, co_await start_message(state, *states));
  auto writing = write_revision_metadata(new_metadata_buffer(), repository, request.id, std::move(message),
                                         MetadataArrays{});
  auto written = co_await std::move(writing);
  VESK_CO_TRY(metadata, forward<BranchError>(std::move(written), "Failed setting revision metadata"));
  clear_state_merge_flags(*state);
  set_state_merge_parent(*state, base::Address{});
  set_state_parent(*state, request.start);
  auto storing_metadata = store_metadata_blob(states->objects(), *metadata);
  auto stored_metadata = co_await std::move(storing_metadata);
  VESK_CO_TRY(metadata_address, forward<BranchError>(std::move(stored_metadata), "Failed to write revision metadata"));
  set_state_metadata_address(*state, metadata_address);
  auto tree = co_await load_tree(state, *states);
  VESK_CO_TRY_VOID(forward<BranchError>(std::move(tree), "Failed to serialize revision state"));
  VESK_CO_TRY_VOID(forward<BranchError>(set_state_delta_block(*state, base::Address{}, 0),
                                        "Failed to serialize revision state"));
  auto weaving = weave_history(states, state, false);
  auto woven = co_await std::move(weaving);
  VESK_CO_TRY_VOID(forward<BranchError>(std::move(woven), "Failed to weave history"));
  mark_state_header_dirty(*state);
  auto storing = store_revision_state(state, states);
  auto stored = co_await std::move(storing);
  co_return forward<BranchError>(std::move(stored), "Failed to serialize revision state");
}

// The staged state carried onto the new head: its links moved as the head's were, and the head its
// parent where it was the start revision's child, so that the next commit builds on the head.
asio::awaitable<BranchResult<base::Address>> store_staged_on_head(const RepositoryRef& repository,
                                                                  const LinkedBranchRequest& request,
                                                                  const base::Address& head,
                                                                  const std::vector<LinkEntry>& moves) {
  const StateRepositoryRef states = repository_states(repository);
  const StateRef& staged = *request.staged;
  VESK_CO_TRY_VOID(co_await move_links(staged, *states, moves, request.id));
  if (state_parent(*staged) == request.start) set_state_parent(*staged, head);
  auto storing = store_revision_state(staged, states);
  auto stored = co_await std::move(storing);
  co_return forward<BranchError>(std::move(stored), "Failed to serialize revision state");
}

// The staged state once the head is known: the new head itself when nothing is staged; else the
// staged state on top of it, stored again only when its links or its parent change.
asio::awaitable<BranchResult<LinkedBranchHeads>> stage_on_head(const RepositoryRef& repository,
                                                               const LinkedBranchRequest& request,
                                                               const base::Address& head,
                                                               const std::vector<LinkEntry>& staged_moves) {
  LinkedBranchHeads heads{head, std::nullopt};
  if (!request.staged) {
    if (head != request.start) heads.staged = head;
    co_return heads;
  }
  if (head == request.start && staged_moves.empty()) co_return heads;
  VESK_CO_TRY(staged, co_await store_staged_on_head(repository, request, head, staged_moves));
  heads.staged = staged;
  co_return heads;
}

bool same_link(const LinkEntry& left, const LinkEntry& right) {
  return left.link_id == right.link_id && left.local_node == right.local_node;
}

bool lists_link(const std::vector<LinkEntry>& entries, const LinkEntry& entry) {
  return std::ranges::any_of(entries, [&](const LinkEntry& listed) { return same_link(listed, entry); });
}

// The links the new branch follows: the start revision's, at the revisions it pins, then those only
// the staged state mounts.
std::vector<LinkEntry> followed_links(std::vector<LinkEntry> start, const std::vector<LinkEntry>& staged) {
  for (const LinkEntry& entry : staged) {
    if (!lists_link(start, entry)) start.push_back(entry);
  }
  return start;
}

// The entries of `entries` that follow a branch and that one of `moves` names, each with its own pin.
std::vector<LinkEntry> moves_within(const std::vector<LinkEntry>& entries, const std::vector<LinkEntry>& moves) {
  std::vector<LinkEntry> within;
  for (const LinkEntry& entry : entries) {
    if (entry.branch != base::Id16{} && lists_link(moves, entry)) within.push_back(entry);
  }
  return within;
}

asio::awaitable<BranchResult<std::vector<LinkEntry>>> list_links(const StateRef& state, StateRepository& states) {
  auto listing = load_link_list(state, states);
  auto listed = co_await std::move(listing);
  co_return forward<BranchError>(std::move(listed), "Failed to list links");
}

asio::awaitable<BranchResult<std::vector<LinkEntry>>> list_staged_links(const LinkedBranchRequest& request,
                                                                        StateRepository& states) {
  if (!request.staged) co_return std::vector<LinkEntry>{};
  co_return co_await list_links(*request.staged, states);
}

}  // namespace

asio::awaitable<BranchResult<LinkedBranchHeads>> create_linked_branches(RepositoryRef repository,
                                                                        LinkedBranchRequest request) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(start_links, co_await list_links(request.state, *states));
  VESK_CO_TRY(staged_links, co_await list_staged_links(request, *states));
  const std::vector<LinkEntry> followed = followed_links(start_links, staged_links);
  if (followed.empty()) co_return LinkedBranchHeads{request.start, std::nullopt};

  auto running = run_link_tasks(repository, followed, request);
  VESK_CO_TRY(moves, co_await std::move(running));
  const std::vector<LinkEntry> head_moves = moves_within(start_links, moves);
  base::Address head = request.start;
  if (!head_moves.empty()) {
    VESK_CO_TRY_VOID(co_await move_links(request.state, *states, head_moves, request.id));
    VESK_CO_TRY(moved, co_await store_moved_state(repository, request.state, request));
    head = moved;
  }
  const std::vector<LinkEntry> staged_moves = moves_within(staged_links, moves);
  co_return co_await stage_on_head(repository, request, head, staged_moves);
}

}  // namespace vesk::revision
