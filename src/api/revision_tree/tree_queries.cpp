// The four queries of an open revision tree: the revision's information, one node's information,
// one node's path, and the node at a path. Each answers with one event, sent before the result
// whether it succeeds or fails.
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "api/revision_tree/tree_bodies.h"
#include "api/revision_tree/tree_call.h"
#include "api/revision_tree/tree_errors.h"
#include "api/revision_tree/tree_metadata.h"
#include "base/utf8.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/node/node_id.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"

namespace vesk::api {
namespace {

using error_set::ErrorKind;
using revision::kNoNode;

constexpr std::string_view kInvalidNodeText = "node id is invalid";
constexpr std::string_view kUnknownNodeText = "node id is unknown";
constexpr std::string_view kPathNotUtf8Text = "path is not valid UTF-8";
constexpr std::string_view kUnresolvedPathText = "path does not resolve to a node";

// --- info ---

VeskRevisionTreeInfoEventData info_failure(uint64_t id, uint32_t status) {
  // Value initialisation leaves `created_by` null with length 0, so a failure record carries no
  // text and needs no owner.
  VeskRevisionTreeInfoEventData data{};
  data.id = id;
  data.status = status;
  return data;
}

// `owned` holds the buffer that `data` points into and travels with the event; it stays null when
// the record has no text.
void send_info(const VeskRevisionTreeInfoEventData& data, std::shared_ptr<const void> owned = nullptr) {
  send_record_event(VESK_EVENT_REVISION_TREE_INFO, data, std::move(owned));
}

// --- node info ---

VeskRevisionTreeNodeInfoEventData node_info_failure(uint64_t id, uint32_t status) {
  VeskRevisionTreeNodeInfoEventData data{};
  data.id = id;
  // Both ids need an explicit `kNoNode`, since the zero left by `{}` is the root's id and would
  // read as a real node.
  data.node_id = kNoNode;
  data.parent_node_id = kNoNode;
  data.status = status;
  return data;
}

void send_node_info(const VeskRevisionTreeNodeInfoEventData& data, std::shared_ptr<const void> owned = nullptr) {
  send_record_event(VESK_EVENT_REVISION_TREE_NODE_INFO, data, std::move(owned));
}

// Sends the event and builds the outcome together, so a check can end the query in one `co_return`
// without losing the event.
CallOutcome node_info_invalid(uint64_t id, std::string_view reason) {
  send_node_info(node_info_failure(id, kQueryInvalid));
  return invalid_tree_input(reason);
}

// --- node path ---

VeskRevisionTreeNodePathEventData node_path_failure(uint64_t id, uint32_t status) {
  VeskRevisionTreeNodePathEventData data{};
  data.id = id;
  data.status = status;
  return data;
}

CallOutcome node_path_invalid(uint64_t id, std::string_view reason) {
  send_record_event(VESK_EVENT_REVISION_TREE_NODE_PATH, node_path_failure(id, kQueryInvalid));
  return invalid_tree_input(reason);
}

// --- resolve path ---

VeskRevisionTreeResolvePathEventData resolved(uint64_t id, revision::NodeId node, const base::Id16& repository,
                                              const base::Address& revision) {
  VeskRevisionTreeResolvePathEventData data{};
  data.id = id;
  data.node_id = node;
  // Taken from the parameters and not from the open tree: a path can end in another repository's
  // state, and the node id has meaning only within that state.
  data.repository = c_id_of(repository);
  data.revision = c_address_of(revision);
  data.status = kQueryOk;
  return data;
}

void send_unresolved(uint64_t id, uint32_t status) {
  VeskRevisionTreeResolvePathEventData data{};
  data.id = id;
  // Zero would claim that the path resolved to the root.
  data.node_id = kNoNode;
  data.status = status;
  send_record_event(VESK_EVENT_REVISION_TREE_RESOLVE_PATH, data);
}

// The kinds of a path walk that mean the path leads nowhere, as opposed to a read that failed.
bool path_leads_nowhere(ErrorKind kind) {
  // A kind listed here is answered as invalid input (code 1); the rest become a failed read (code
  // -1) that keeps the original error as its source.
  switch (kind) {
    case ErrorKind::NodeNotFound:
    case ErrorKind::LinkNotFound:
    case ErrorKind::NotFound:
    case ErrorKind::RevisionNotFound:
    case ErrorKind::AddressNotFound:
      return true;
    default:
      return false;
  }
}

// Null and zero length both become an empty path, which the query takes as the root. The view
// borrows the caller's bytes, so they must stay valid until the path walk has finished.
std::string_view tree_text_of(const VeskStringView& view) {
  if (view.ptr == nullptr || view.len == 0) return {};
  return std::string_view(view.ptr, view.len);
}

}  // namespace

asio::awaitable<CallOutcome> revision_tree_info(OperationCall& call, const VeskRevisionTreeInfoArgs& args) {
  auto guard = begin_tree_call(call, args.handle.handle_id);
  if (!guard) {
    send_info(info_failure(args.id, kQueryInvalid));
    co_return invalid_tree_input(kUnknownTreeText);
  }
  const RevisionTreeHandle& tree = guard->tree();
  const base::Address metadata_address = revision::state_metadata_address(*tree.state);
  revision::MetadataBlob blob;
  // A revision with a default address has no metadata to load. `blob` then stays empty, and the
  // summary reports timestamp 0, no creator and 0 entries, which is a success.
  if (metadata_address != base::Address{}) {
    auto loaded = co_await revision::load_metadata_blob(tree.states->objects(), metadata_address);
    if (!loaded) {
      send_info(info_failure(args.id, kQueryFailed));
      co_return failed_tree_read(std::move(loaded.error()), "Metadata::deserialize");
    }
    blob = std::move(*loaded);
  }
  const RevisionSummary summary = summarize_revision_metadata(blob);
  const auto [parent, merge_parent] = revision::state_parents(*tree.state);

  VeskRevisionTreeInfoEventData data{};
  data.id = args.id;
  data.repository = c_id_of(tree.repository);
  data.revision = c_address_of(revision::revision_state_address(*tree.state));
  data.parent = c_address_of(parent);
  data.merge_parent = c_address_of(merge_parent);
  data.timestamp = summary.timestamp;
  std::shared_ptr<const OwnedText> created_by;
  if (summary.created_by) {
    // `summary` dies with this coroutine, so the text is copied into a shared buffer that can
    // outlive it along with the event. Without a creator the pointer stays null and the length 0.
    created_by = std::make_shared<const OwnedText>(*summary.created_by);
    data.created_by = created_by->c_str();
    data.created_by_length = created_by->size();
  }
  data.metadata_key_count = summary.key_count;
  data.status = kQueryOk;
  send_info(data, std::move(created_by));
  co_return CallOutcome::success();
}

namespace {

// The name the tree stores for `node`, as it stands: the query reports it and never makes a path of
// it, so an empty name (a slot no node uses) is an answer, not a fault.
asio::awaitable<revision::StateResult<std::string>> stored_node_name(const RevisionTreeHandle& tree,
                                                                      revision::NodeId node) {
  // Names are read by block: the id is split into the block to load and the slot within it. A
  // failed read of the block and a failed read of the slot both come back as a state error.
  auto reading = co_await revision::read_node_name_entry(tree.state, *tree.states, revision::node_block_of(node));
  VESK_CO_TRY(block, std::move(reading));
  co_return forward<error_set::StateError>(block->node_name_owned(revision::node_slot_of(node)), "Node name");
}

}  // namespace

// The node is read before its name, so an unknown id is refused as invalid input, while a name
// that cannot be read for a node that was found counts as a failed read.
asio::awaitable<CallOutcome> revision_tree_node_info(OperationCall& call, const VeskRevisionTreeNodeInfoArgs& args) {
  auto guard = begin_tree_call(call, args.handle.handle_id);
  if (!guard) co_return node_info_invalid(args.id, kUnknownTreeText);
  if (args.node_id == kNoNode) co_return node_info_invalid(args.id, kInvalidNodeText);
  const RevisionTreeHandle& tree = guard->tree();
  auto node = co_await revision::read_node_in_state(tree.state, *tree.states, args.node_id);
  if (!node) co_return node_info_invalid(args.id, kUnknownNodeText);

  std::string name;
  // The root has no stored name, so id 0 skips the lookup and is reported with an empty one.
  if (args.node_id != 0) {
    auto cloned = co_await stored_node_name(tree, args.node_id);
    if (!cloned) {
      send_node_info(node_info_failure(args.id, kQueryFailed));
      co_return failed_tree_read(std::move(cloned.error()), "State::node_name_clone");
    }
    // The node read can succeed for a slot that no node uses. The empty name gives it away, and
    // refusing it here keeps the slot's contents out of the event.
    if (cloned->empty()) co_return node_info_invalid(args.id, kUnnamedNodeReason);
    name = std::move(*cloned);
  }

  // Made for the root too, so `data.name` points at an owned empty text with length 0.
  auto owned_name = std::make_shared<const OwnedText>(name);
  VeskRevisionTreeNodeInfoEventData data{};
  data.id = args.id;
  data.node_id = args.node_id;
  data.repository = c_id_of(tree.repository);
  data.revision = c_address_of(revision::revision_state_address(*tree.state));
  data.name = owned_name->c_str();
  data.name_length = owned_name->size();
  data.parent_node_id = node->parent;
  data.kind = node_kind(node->flags);
  data.mode = node->mode;
  data.size = node->size;
  data.address = c_address_of(node->address);
  // The id part of the address is copied whatever the kind of node; for a link it names the linked
  // repository, so readers must check `kind` first.
  data.file_id = c_id_of(node->address.id);
  data.status = kQueryOk;
  // The pointer and length were taken above, before `owned_name` is moved from; moving the shared
  // pointer leaves the buffer where it is.
  send_node_info(data, std::move(owned_name));
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> revision_tree_node_path(OperationCall& call, const VeskRevisionTreeNodePathArgs& args) {
  auto guard = begin_tree_call(call, args.handle.handle_id);
  if (!guard) co_return node_path_invalid(args.id, kUnknownTreeText);
  if (args.node_id == kNoNode) co_return node_path_invalid(args.id, kInvalidNodeText);
  const RevisionTreeHandle& tree = guard->tree();
  // Tests the slot itself before any path is built, because an unused slot is recognised by its
  // own empty name.
  if (args.node_id != 0) {
    auto stored = co_await stored_node_name(tree, args.node_id);
    // Just a successful read with an empty name ends the query here. If the read failed, its error
    // is dropped and the path lookup below decides the answer.
    if (stored && stored->empty()) co_return node_path_invalid(args.id, kUnnamedNodeReason);
  }
  auto path = co_await revision::node_path_in_state(tree.state, *tree.states, args.node_id);
  if (!path) co_return node_path_invalid(args.id, kUnknownNodeText);
  // An empty path is the right answer for the root, so it is refused for other ids alone.
  if (path->empty() && args.node_id != 0) co_return node_path_invalid(args.id, kUnnamedNodeReason);

  auto owned_path = std::make_shared<const OwnedText>(*path);
  VeskRevisionTreeNodePathEventData data{};
  data.id = args.id;
  data.repository = c_id_of(tree.repository);
  data.revision = c_address_of(revision::revision_state_address(*tree.state));
  data.path = owned_path->c_str();
  data.path_length = owned_path->size();
  data.status = kQueryOk;
  send_record_event(VESK_EVENT_REVISION_TREE_NODE_PATH, data, std::move(owned_path));
  co_return CallOutcome::success();
}

// Ends in one of three ways: a node with the repository and revision it lies in, invalid input
// when the path is malformed or leads nowhere, or a failed read.
asio::awaitable<CallOutcome> revision_tree_resolve_path(OperationCall& call,
                                                        const VeskRevisionTreeResolvePathArgs& args) {
  auto guard = begin_tree_call(call, args.handle.handle_id);
  if (!guard) {
    send_unresolved(args.id, kQueryInvalid);
    co_return invalid_tree_input(kUnknownTreeText);
  }
  const std::string_view path = tree_text_of(args.path);
  // Checked before the walk, so malformed bytes get their own message and are not reported as a
  // path that does not resolve.
  if (!base::is_valid_utf8(path)) {
    send_unresolved(args.id, kQueryInvalid);
    co_return invalid_tree_input(kPathNotUtf8Text);
  }
  const RevisionTreeHandle& tree = guard->tree();
  // The empty path names the root, node 0 of the tree's own revision, and is answered without a
  // walk.
  if (path.empty()) {
    send_record_event(VESK_EVENT_REVISION_TREE_RESOLVE_PATH,
                    resolved(args.id, 0, tree.repository, revision::revision_state_address(*tree.state)));
    co_return CallOutcome::success();
  }
  auto found = co_await revision::find_node_link(tree.state, *tree.states, path);
  if (!found) {
    // The kind is inspected while `found` still holds the error; the failure branch below moves it
    // out.
    if (path_leads_nowhere(found.error().inner.kind())) {
      send_unresolved(args.id, kQueryInvalid);
      co_return invalid_tree_input(kUnresolvedPathText);
    }
    send_unresolved(args.id, kQueryFailed);
    co_return failed_tree_read(std::move(found.error()), "State::find_node_link");
  }
  // Repository and revision come from the walk, so a path that crossed a link reports the state it
  // ended in. The caller needs them to interpret `found->node`, which is not an id in the open
  // tree in that case.
  send_record_event(VESK_EVENT_REVISION_TREE_RESOLVE_PATH,
                  resolved(args.id, found->node, found->repository_id, found->state_address));
  co_return CallOutcome::success();
}

}  // namespace vesk::api
