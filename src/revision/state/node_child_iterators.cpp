/*
 * Walks a directory's child chain one sibling at a time and keeps the last block loaded, so that
 * neighbours in one block cost one load. `create` reads the parent's record and sets the position;
 * each `next` then goes through the shared `step`, which loads, checks and moves on. The named
 * cursor reads the name from the block that `step` left cached. The text for errors is built by a
 * separate walk that makes no parent or loop check and is bounded by a count alone.
 */
#include "revision/state/node_child_iterators.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "error_set/traced_text.h"
#include "revision/path/node_name_join.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kStateTarget = "vesk_revision::state";
constexpr size_t kDescribedChildren = 64;

// Turns an id that ends the chain into an empty position, so that `step` has one test for the end.
std::optional<NodeId> chain_next(NodeId id) {
  if (!is_chain_node(id)) return std::nullopt;
  return id;
}

}  // namespace

namespace detail {

asio::awaitable<StateResult<void>> ChildChainCursor::load_block(uint64_t number, bool with_names) {
  // The null test matters because `block_number_` starts at 0 and would otherwise match a first
  // request for block 0. `with_names` takes no part in the match, so a cursor must pass the same
  // value in all its calls.
  if (block_ != nullptr && block_number_ == number) co_return StateResult<void>{};
  StateResult<NodeBlockRef> loaded;
  if (with_names) {
    loaded = co_await read_node_name_entry(state_, *repository_, number);
  } else {
    loaded = co_await get_node_block(state_, *repository_, number);
  }
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // Block and number change together and only after a successful load, so a failure leaves the
  // former pair still matching.
  block_ = std::move(*loaded);
  block_number_ = number;
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> ChildChainCursor::start(bool with_names) {
  const NodeId parent = check_.walk_parent;
  if (parent == kNoNode) co_return StateResult<void>{};
  VESK_CO_TRY(record, co_await read_node_in_state(state_, *repository_, parent));
  next_ = chain_next(record.child);
  if (!next_) co_return StateResult<void>{};
  co_return co_await load_block(node_block_of(*next_), with_names);
}

asio::awaitable<StateResult<std::optional<StateChild>>> ChildChainCursor::step(bool with_names) {
  if (!next_) co_return std::optional<StateChild>();
  const NodeId id = *next_;
  // A failed load returns with `next_` still on this child, so the child is not silently passed
  // over.
  VESK_CO_TRY_VOID(co_await load_block(node_block_of(id), with_names));
  const Node record = block_->read_node(node_slot_of(id));
  // The check comes before the move to the sibling: a child that fails it is neither yielded nor
  // used to go further.
  VESK_CO_TRY_VOID(check_child_parent(record, id, check_.walk_parent, check_));
  next_ = chain_next(record.sibling);
  co_return std::optional<StateChild>(StateChild{id, record});
}

}  // namespace detail

asio::awaitable<StateResult<StateNodeChildrenIterator>> StateNodeChildrenIterator::create(
    StateRef state, StateRepositoryRef repository, NodeId parent) {
  StateNodeChildrenIterator cursor(std::move(state), std::move(repository), parent);
  VESK_CO_TRY_VOID(co_await cursor.start(false));
  co_return cursor;
}

asio::awaitable<StateResult<std::optional<StateChild>>> StateNodeChildrenIterator::next() {
  co_return co_await step(false);
}

asio::awaitable<StateResult<StateNodeChildrenWithNameIterator>> StateNodeChildrenWithNameIterator::create(
    StateRef state, StateRepositoryRef repository, NodeId parent) {
  StateNodeChildrenWithNameIterator cursor(std::move(state), std::move(repository), parent);
  VESK_CO_TRY_VOID(co_await cursor.start(true));
  co_return cursor;
}

asio::awaitable<StateResult<std::optional<NamedStateChild>>> StateNodeChildrenWithNameIterator::next() {
  for (;;) {
    // Errors of the walk itself end the call; only a name that cannot be read leads to another
    // turn of the loop, since `step` has already moved on by then.
    VESK_CO_TRY(child, co_await step(true));
    if (!child) co_return std::optional<NamedStateChild>();
    // The name is copied under the block's lock into the cursor's own buffer, whose capacity is
    // reused from child to child.
    auto named = block_->with_read([&](const NodeBlockData& data) -> SizeResult<void> {
      auto name = child_name(data, child->id);
      if (!name) return std::unexpected(std::move(name.error()));
      name_.assign(*name);
      return {};
    });
    if (named) co_return std::optional<NamedStateChild>(NamedStateChild{child->id, child->node, name_});
    VESK_LOG_WARN(kStateTarget, "Skipping node {} with invalid name: {}", child->id,
                  error_set::traced_to_string(named.error()));
  }
}

asio::awaitable<std::string> describe_child_chain(StateRef state, StateRepository& repository, NodeId node) {
  auto own = co_await get_node_block(state, repository, node_block_of(node));
  if (!own) co_return std::string("<parent block unreadable>");
  NodeId current = (*own)->read_node(node_slot_of(node)).child;
  if (!is_chain_node(current)) co_return std::string("<empty>");
  std::string text;
  for (size_t count = 0; is_chain_node(current); ++count) {
    // Tested before the id is added: counts 0 to 63 add 64 ids, and a 65th child gives the
    // truncation mark. This also ends the text of a looping chain.
    if (count == kDescribedChildren) {
      text += " -> …(truncated)";
      break;
    }
    if (count > 0) text += " -> ";
    // The id is written before its block is read, so a failure still names the node concerned, as
    // in "7 -> <unreadable>".
    text += fmt::format("{}", current);
    auto block = co_await get_node_block(state, repository, node_block_of(current));
    if (!block) {
      text += " -> <unreadable>";
      break;
    }
    current = (*block)->read_node(node_slot_of(current)).sibling;
  }
  co_return text;
}

}  // namespace vesk::revision
