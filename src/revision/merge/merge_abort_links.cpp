#include "revision/merge/merge_abort_links.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/merge/merge_abort.h"
#include "revision/merge/merge_paths.h"
#include "revision/merge/merge_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

error_set::Traced<MergeError> no_merge() { return internal_error_from_text<MergeError>("No merge is in progress"); }

error_set::Traced<MergeError> link_not_found(std::string_view path) {
  return internal_error_from_string<MergeError>(fmt::format("link not found: {}", path));
}

// A link of the staged state: its path and its current record.
struct StagedLink {
  std::string path;
  LinkEntry link;
};

asio::awaitable<MergeResult<StagedLink>> resolve_link_node_path(StateRef staged, StateRepository& states,
                                                               const LinkMergeRecord& entry) {
  auto naming = co_await node_path_in_state(staged, states, entry.local_node);
  VESK_CO_TRY(path, forward<MergeError>(std::move(naming), "resolving link node path"));
  auto found = co_await find_link_entry(staged, states, entry.link.link_id, entry.local_node);
  if (!found) co_return std::unexpected(link_not_found(path));
  co_return StagedLink{std::move(path), *found};
}

// Puts the link's pin and branch back to what the entry recorded and stages the link node.
asio::awaitable<MergeResult<void>> restore_pin(StateRef staged, StateRepository& states, LinkMergeRecord entry,
                                               std::string context) {
  auto updating = co_await update_link_entry(staged, states, entry.link.link_id, entry.local_node,
                                             entry.link.signature, entry.link.branch);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(updating), context));
  auto staging = co_await set_node_staged_flags(staged, states, entry.local_node, node_flags::StagedModify, false);
  co_return forward<MergeError>(std::move(staging), context);
}

asio::awaitable<MergeResult<std::vector<LinkMergeRecord>>> link_merge_entries(StateRef staged,
                                                                              StateRepository& states) {
  auto loading = co_await load_link_merge_state(std::move(staged), states);
  co_return forward<MergeError>(std::move(loading), "deserializing link merge state");
}

asio::awaitable<MergeResult<std::optional<StateRef>>> staged_if_anchored(RepositoryRef repository,
                                                                         StateRepository& states) {
  auto anchor = co_await load_staged_anchor(repository);
  if (!anchor || !*anchor) co_return std::optional<StateRef>{};
  auto loading = co_await deserialize_state(**anchor, states);
  VESK_CO_TRY(staged, forward<MergeError>(std::move(loading), "deserializing staged state"));
  co_return std::optional<StateRef>{std::move(staged)};
}

// Road 1: each recorded link from the last to the first, with a checkpoint after each.
asio::awaitable<MergeResult<void>> abort_whole(RepositoryRef repository, bool dry_run) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(staged, co_await staged_if_anchored(repository, *states));
  if (staged) {
    VESK_CO_TRY(entries, co_await link_merge_entries(*staged, *states));
    std::vector<StagedLink> links;
    for (const LinkMergeRecord& entry : entries) {
      VESK_CO_TRY(link, co_await resolve_link_node_path(*staged, *states, entry));
      links.push_back(std::move(link));
    }
    for (size_t i = links.size(); i-- > 0;) {
      std::string context = fmt::format("staging link pin for {}", links[i].path);
      VESK_CO_TRY_VOID(co_await restore_pin(*staged, *states, entries[i], std::move(context)));
      if (i > 0) {
        std::vector<LinkMergeRecord> remaining(entries.begin(), entries.begin() + long(i));
        auto checkpoint = co_await store_link_merge_state(*staged, *states, std::move(remaining));
        VESK_CO_TRY_VOID(forward<MergeError>(std::move(checkpoint), "serializing link merge state"));
      } else {
        clear_state_link_merge_address(**staged);
      }
      VESK_CO_TRY_VOID(co_await store_staged_merge_state(repository, states, *staged));
    }
  }
  co_return co_await abort_merge(repository, PendingMergeKind::Merge, dry_run);
}

// Road 2: the merge is abandoned first, then every recorded link gets its pin back.
asio::awaitable<MergeResult<void>> abort_ignoring_links(RepositoryRef repository, bool dry_run) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(staged, co_await staged_if_anchored(repository, *states));
  if (!staged || !state_has_merge_in_progress(**staged)) co_return std::unexpected(no_merge());
  VESK_CO_TRY(entries, co_await link_merge_entries(*staged, *states));
  std::vector<StagedLink> links;
  for (const LinkMergeRecord& entry : entries) {
    VESK_CO_TRY(link, co_await resolve_link_node_path(*staged, *states, entry));
    links.push_back(std::move(link));
  }
  VESK_CO_TRY_VOID(co_await abort_merge(repository, PendingMergeKind::Merge, dry_run));
  VESK_CO_TRY(reloaded, co_await load_staged_or_current(repository, *states));
  for (size_t i = 0; i < entries.size(); ++i) {
    auto found = co_await find_node_link(reloaded, *states, links[i].path);
    if (!found || found->node == kNoNode) co_return std::unexpected(link_not_found(links[i].path));
    LinkMergeRecord entry = entries[i];
    entry.local_node = found->node;
    std::string context = fmt::format("restoring link pin for {}", links[i].path);
    VESK_CO_TRY_VOID(co_await restore_pin(reloaded, *states, entry, std::move(context)));
  }
  VESK_CO_TRY_VOID(co_await store_staged_merge_state(repository, states, reloaded));
  co_return MergeResult<void>{};
}

// Road 3: only the link at `path` gets its pin back.
asio::awaitable<MergeResult<void>> abort_one_link(RepositoryRef repository, std::string path) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(loaded, co_await load_merge_states(repository, *states));
  if (!loaded.staged) co_return std::unexpected(no_merge());
  StateRef staged = *loaded.staged;
  VESK_CO_TRY(entries, co_await link_merge_entries(staged, *states));
  if (entries.empty()) co_return std::unexpected(no_merge());
  VESK_CO_TRY(root, merge_working_root(*repository));
  const std::optional<RepoPath> link_path = user_repo_path(root, path);
  if (!link_path) co_return std::unexpected(link_not_found(path));
  auto found = co_await find_node_link(staged, *states, link_path->text());
  if (!found || found->node == kNoNode) co_return std::unexpected(link_not_found(path));
  for (const LinkMergeRecord& entry : entries) {
    if (entry.local_node != found->node) continue;
    std::string context = fmt::format("staging link pin for {}", path);
    VESK_CO_TRY_VOID(co_await restore_pin(staged, *states, entry, std::move(context)));
    VESK_CO_TRY_VOID(co_await store_staged_merge_state(repository, states, staged));
    co_return MergeResult<void>{};
  }
  co_return std::unexpected(link_not_found(path));
}

}  // namespace

asio::awaitable<MergeResult<void>> abort_merge_with_links(RepositoryRef repository, std::optional<std::string> link,
                                                          bool ignore_links, bool dry_run) {
  if (ignore_links) co_return co_await abort_ignoring_links(std::move(repository), dry_run);
  if (link) co_return co_await abort_one_link(std::move(repository), std::move(*link));
  co_return co_await abort_whole(std::move(repository), dry_run);
}

}  // namespace vesk::revision
