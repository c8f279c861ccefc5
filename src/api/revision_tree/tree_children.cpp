// Listing the children of one directory of an open revision tree. A link node is followed into the
// linked repository's revision (at most eight links in a row) and the directory found there is
// listed; the header event names the state actually listed, then one event per child follows.
#include <string_view>
#include <utility>

#include "api/revision_tree/tree_bodies.h"
#include "api/revision_tree/tree_call.h"
#include "revision/content/state_content_access.h"
#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_child_iterators.h"
#include "revision/state/state_load.h"

namespace vesk::api {
namespace {

using revision::kNoNode;

constexpr unsigned kMaxLinksFollowed = 8;

constexpr std::string_view kInvalidParentText = "parent node id is invalid";
constexpr std::string_view kNotADirectoryText = "parent node id is unknown or not a directory";
constexpr std::string_view kTooManyLinksText = "parent node id resolves through too many links";

// The directory being listed: the state and repository it lies in and its node id there.
struct ListedDirectory {
  revision::RepositoryRef context;
  revision::StateRepositoryRef states;
  revision::StateRef state;
  revision::NodeId node = 0;
};

void send_header(uint64_t id, uint32_t status, const ListedDirectory* listed = nullptr) {
  VeskRevisionTreeListChildrenEventData data{};
  data.id = id;
  data.status = status;
  if (listed != nullptr) {
    data.repository = c_id_of(listed->context->repository_id());
    data.revision = c_address_of(revision::revision_state_address(*listed->state));
  }
  send_record_event(VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN, data);
}

CallOutcome listing_invalid(uint64_t id, std::string_view reason) {
  send_header(id, kQueryInvalid);
  return invalid_tree_input(reason);
}

void send_child(uint64_t id, revision::NodeId parent, const revision::NamedStateChild& child) {
  auto name = std::make_shared<const OwnedText>(child.name);
  VeskRevisionTreeChildEventData data{};
  data.id = id;
  data.node_id = child.id;
  data.name = name->c_str();
  data.name_length = name->size();
  data.parent_node_id = parent;
  data.kind = node_kind(child.node.flags);
  data.mode = child.node.mode;
  data.size = child.node.size;
  data.address = c_address_of(child.node.address);
  data.status = kQueryOk;
  send_record_event(VESK_EVENT_REVISION_TREE_CHILD, data, std::move(name));
}

// Moves `listed` into the state a link node mounts: the linked repository is the id part of the
// link's address, its revision the content part, and the listing goes on at the link's child.
asio::awaitable<revision::StateResult<void>> follow_link(ListedDirectory& listed, const revision::Node& link) {
  const base::Id16 linked = link.address.id;
  revision::RepositoryRef context = co_await revision::connect_repository_remote(listed.context, linked);
  revision::StateRepositoryRef states = revision::repository_states(context);
  auto state = co_await revision::deserialize_state(link.address.address, *states);
  if (!state) co_return std::unexpected(std::move(state.error()));
  listed.context = std::move(context);
  listed.states = std::move(states);
  listed.state = std::move(*state);
  listed.node = link.child;
  co_return revision::StateResult<void>{};
}

}  // namespace

asio::awaitable<CallOutcome> revision_tree_list_children(OperationCall& call,
                                                         const VeskRevisionTreeListChildrenArgs& args) {
  auto guard = begin_tree_call(call, args.handle.handle_id);
  if (!guard) co_return listing_invalid(args.id, kUnknownTreeText);
  if (args.parent_node_id == kNoNode) co_return listing_invalid(args.id, kInvalidParentText);
  const RevisionTreeHandle& tree = guard->tree();
  ListedDirectory listed{tree.context, tree.states, tree.state, args.parent_node_id};

  for (unsigned links = 0;;) {
    auto node = co_await revision::read_node_in_state(listed.state, *listed.states, listed.node);
    if (!node) co_return listing_invalid(args.id, kNotADirectoryText);
    const bool is_file = (node->flags & revision::node_flags::File) != 0;
    const bool is_link = (node->flags & revision::node_flags::Link) != 0;
    if (!is_link && !is_file) break;
    if (!is_link) co_return listing_invalid(args.id, kNotADirectoryText);
    if (links == kMaxLinksFollowed) co_return listing_invalid(args.id, kTooManyLinksText);
    ++links;
    auto followed = co_await follow_link(listed, *node);
    if (!followed) {
      send_header(args.id, kQueryFailed);
      co_return failed_tree_read(std::move(followed.error()), "deserialize link target state");
    }
  }

  auto children =
      co_await revision::StateNodeChildrenWithNameIterator::create(listed.state, listed.states, listed.node);
  if (!children) {
    send_header(args.id, kQueryFailed);
    co_return failed_tree_read(std::move(children.error()), "StateNodeChildrenWithNameIterator::new");
  }
  send_header(args.id, kQueryOk, &listed);
  while (true) {
    auto child = co_await children->next();
    if (!child) co_return failed_tree_read(std::move(child.error()), "StateNodeChildrenWithNameIterator::next");
    if (!*child) break;
    send_child(args.id, listed.node, **child);
  }
  co_return CallOutcome::success();
}

}  // namespace vesk::api
