/*
 * Works out how deep each changed nested link lies, then stores the links from the innermost level
 * outwards. Control starts in store_nested_link_parents, which asks link_depth for the distance to
 * the host and hands each entry of the current level to store_nested. The link map is the shared
 * state: store_nested marks the enclosing repository as changed there, and the next, shallower
 * level collects it again. Depths are checked for all changed nested entries before the first one
 * is stored.
 */
#include "revision/stage/nested_link_parents.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/link/linked_state_store.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_children.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"

namespace vesk::revision {
namespace {

using error_set::LinkError;

// How many links lie between the host and the link node of `entry`: 0 for a link of the host.
std::optional<uint32_t> link_depth(const LinkParentMap& links, const LinkParentEntry& entry, const base::Id16& host) {
  // Climbs from the repository holding the link towards the host, one enclosing link per step. If
  // host H links A and A links B, the entry for B starts at A, does not match H, moves to A's own
  // parent H and returns 1.
  base::Id16 holder = entry.parent_id;
  // The bound also ends the climb when links lead back into each other, since such a chain never
  // reaches the host. Depths from 0 up to and including kMaxLinkDepth are accepted.
  for (uint32_t depth = 0; depth <= kMaxLinkDepth; ++depth) {
    if (holder == host) return depth;
    std::optional<LinkParentEntry> enclosing = links.find_link_parent(holder);
    if (!enclosing) return std::nullopt;
    holder = enclosing->parent_id;
  }
  return std::nullopt;
}

// Expects an entry with depth of at least 1: its parent must itself be a linked repository with an
// entry in the map, because that entry supplies the enclosing state in which the link node lies.
asio::awaitable<LinkResult<void>> store_nested(RepositoryRef host, LinkParentMap& links, const LinkParentEntry& entry) {
  std::optional<LinkParentEntry> enclosing = links.find_link_parent(entry.parent_id);
  if (!enclosing) co_return std::unexpected(internal_error_from_text<LinkError>("Failed to update link"));
  RepositoryRef holder = co_await connect_repository_remote(std::move(host), entry.parent_id);
  StateRepositoryRef holder_states = repository_states(holder);
  // The current link is read before anything is stored, as its signature may become the base and
  // its branch is carried over into the new link.
  auto finding = co_await find_link_entry(enclosing->linked_state, *holder_states, entry.linked_id, entry.link_node);
  VESK_CO_TRY(staged_link, forward<LinkError>(std::move(finding), "Failed to update link"));
  // A state staged by an earlier call stays on the revision it was staged on.
  const base::Address base = state_revision_number(*entry.linked_state) == 0 ? state_parent(*entry.linked_state)
                                                                             : staged_link.signature;
  VESK_LOG_DEBUG("vesk_revision::stage", "Setting nested link parent to {}", base::address32_to_hex_string(base));
  LinkedStateChange change{entry.linked_id, entry.linked_state, base,
                           enclosing->linked_state, entry.link_node, staged_link.branch};
  VESK_CO_TRY_VOID(co_await store_linked_state(holder, std::move(change)));
  auto marking = co_await set_node_staged_flags(enclosing->linked_state, *holder_states, entry.link_node,
                                                node_flags::Staged, true);
  VESK_CO_TRY_VOID(forward<LinkError>(std::move(marking), "Failed to mark node as staged"));
  // Reached only when the state is stored and its link node marked, so a failed step does not flag
  // the enclosing repository on behalf of this entry.
  links.mark_link_parent_changed(entry.parent_id);
  co_return LinkResult<void>{};
}

}  // namespace

bool is_nested_link(const LinkParentEntry& entry, const RepositoryContext& host) {
  return entry.parent_id != host.repository_id();
}

asio::awaitable<LinkResult<void>> store_nested_link_parents(RepositoryRef host, LinkParentMap& links) {
  const base::Id16 host_id = host->repository_id();
  uint32_t deepest = 0;
  // A first pass that only measures. A link without a depth fails the call here, before any state
  // has been stored.
  for (LinkParentEntry& entry : links.collect_changed_link_parents()) {
    if (!is_nested_link(entry, *host)) continue;
    const std::optional<uint32_t> depth = link_depth(links, entry, host_id);
    if (!depth) co_return std::unexpected(internal_error_from_text<LinkError>("Linked repositories link each other"));
    deepest = std::max(deepest, *depth);
  }
  // Level by level from the innermost: storing a level flags the level above it as changed.
  for (uint32_t level = deepest; level > 0; --level) {
    // The changed entries are collected anew for each level, because storing the level below may
    // have flagged repositories that were unchanged when the call began.
    for (LinkParentEntry& entry : links.collect_changed_link_parents()) {
      // An empty depth compares unequal to every level, so such an entry is passed over here
      // rather than stored.
      if (!is_nested_link(entry, *host) || link_depth(links, entry, host_id) != level) continue;
      VESK_CO_TRY_VOID(co_await store_nested(host, links, entry));
    }
  }
  co_return LinkResult<void>{};
}

}  // namespace vesk::revision
