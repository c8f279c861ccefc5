/*
 * Stores the linked states that a staging call changed and points the links of the staged state at
 * them. Nested links are stored first, then each direct link gets its base revision from
 * linked_base_revision, its store and its staged mark.
 */
#include "revision/stage/stage_link_parents.h"

#include <optional>
#include <utility>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/link/linked_state_store.h"
#include "revision/stage/nested_link_parents.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"

namespace vesk::revision {

using error_set::StageError;

// Take a link added at revision R and staged into once: its linked state has number 0 and parent
// R, while the staged entry already names the staged state. The parent is used there, so the next
// store is again based on R.
std::optional<base::Address> linked_base_revision(const StateResult<LinkEntry>& committed, const State& linked,
                                                  const LinkEntry& staged) {
  if (committed) return committed->signature;
  if (committed.error().inner.kind() != error_set::ErrorKind::LinkNotFound) return std::nullopt;
  // A link added since the last commit: the linked state stays on the revision it was added at.
  return state_revision_number(linked) == 0 ? state_parent(linked) : staged.signature;
}

asio::awaitable<StageResult<void>> update_link_parents(const StageTarget& target, StateRef current,
                                                       LinkParentMap& links, std::string_view store_failure) {
  auto nesting = co_await store_nested_link_parents(target.context, links);
  VESK_CO_TRY_VOID(forward<StageError>(std::move(nesting), "Failed to update link"));
  for (LinkParentEntry& entry : links.collect_changed_link_parents()) {
    // Already stored by store_nested_link_parents above; its node belongs to another repository,
    // so a lookup in `target.state` would be wrong.
    if (is_nested_link(entry, *target.context)) continue;
    auto staged_finding = co_await find_link_entry(target.state, *target.repository, entry.linked_id, entry.link_node);
    VESK_CO_TRY(staged_link, forward<StageError>(std::move(staged_finding), ""));
    // Not unwrapped at once, because a missing link is a normal answer here: it marks a link that
    // is new in the staged state.
    auto current_finding = co_await find_link_entry(current, *target.repository, entry.linked_id, entry.link_node);
    std::optional<base::Address> base_revision = linked_base_revision(current_finding, *entry.linked_state, staged_link);
    // No base revision is given only when the lookup failed, so `current_finding` is sure to hold
    // an error to pass on.
    if (!base_revision) co_return std::unexpected(forward<StageError>(std::move(current_finding), "").error());
    VESK_LOG_DEBUG("vesk_revision::stage", "Setting link parent to {}", base::address32_to_hex_string(*base_revision));
    LinkedStateChange change{entry.linked_id, entry.linked_state, *base_revision,
                             target.state,    entry.link_node,    staged_link.branch, store_failure};
    auto storing = co_await store_linked_state(target.context, std::move(change));
    VESK_CO_TRY_VOID(forward<StageError>(std::move(storing), "Failed to update link"));
    auto marking = co_await set_node_staged_flags(target.state, *target.repository, entry.link_node,
                                                  node_flags::Staged, true);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(marking), "Failed to mark node as staged"));
  }
  co_return StageResult<void>{};
}

}  // namespace vesk::revision
