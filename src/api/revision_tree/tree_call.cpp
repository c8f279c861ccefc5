/*
 * Opens each tree query by pinning its tree and starting its log, and turns a refusal or a node's
 * flags into what the C side expects.
 */
#include "api/revision_tree/tree_call.h"

#include <string>

#include "revision/node/node_flags.h"

namespace vesk::api {

std::shared_ptr<RevisionTreeGuard> begin_tree_call(OperationCall& call, uint64_t handle_id) {
  auto guard = lookup_revision_tree(handle_id);
  if (!guard) return nullptr;
  // The call shares ownership, so the tree stays counted in flight after the query's own `guard`
  // is gone; otherwise a close could finish before the result is reported.
  call.held_until_reported = guard;
  call.start_command_log();
  return guard;
}

CallOutcome invalid_tree_input(std::string_view reason) {
  return CallOutcome::from_error(
      error_set::new_traced<error_set::HandleError>(error_set::InvalidArguments{std::string(reason)}));
}

uint32_t node_kind(revision::NodeFlags flags) {
  if ((flags & revision::node_flags::File) != 0) return VESK_REVISION_TREE_NODE_FILE;
  if ((flags & revision::node_flags::Link) != 0) return VESK_REVISION_TREE_NODE_LINK;
  return VESK_REVISION_TREE_NODE_DIRECTORY;
}

}  // namespace vesk::api
