/*
 * Turns a node reference into handles a scan can read from, taking the cheapest source that fits:
 * the side itself, another state of its repository, or a state of a linked repository reached
 * through a connection.
 */
#include "revision/scan/scan_node_ref.h"

#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

bool is_zero_id(const base::Id16& id) { return id == base::Id16{}; }

}  // namespace

asio::awaitable<StateResult<ScanHandles>> resolve_scan_node_ref(NodeRef ref, const ScanHandles& side) {
  const bool same_repository =
      is_zero_id(ref.repository_id) || ref.repository_id == side.repository->repository_id();
  if (ref.node == -1) co_return side;
  // Hands back the side's own state object, so nothing is opened when the addresses match.
  if (same_repository && ref.state_address == revision_state_address(*side.state)) co_return side;
  if (same_repository) {
    VESK_CO_TRY(opened, co_await deserialize_state(ref.state_address, *side.states));
    co_return ScanHandles{side.repository, std::move(opened), side.states};
  }
  RepositoryRef linked = co_await connect_repository_remote(side.repository, ref.repository_id);
  // The state stays null at first: opening it needs the linked repository's `states`, which these
  // handles build.
  ScanHandles handles = make_scan_handles(std::move(linked), nullptr);
  VESK_CO_TRY(opened, co_await deserialize_state(ref.state_address, *handles.states));
  handles.state = std::move(opened);
  co_return handles;
}

NodeRef link_node_ref(const Node& link) {
  return NodeRef{int32_t(link.child), link.address.id, link.address.address};
}

NodeRef node_ref_of(const NodeLink& link) {
  return NodeRef{int32_t(link.node), link.repository_id, link.state_address};
}

}  // namespace vesk::revision
