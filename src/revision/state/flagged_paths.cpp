#include "revision/state/flagged_paths.h"

#include "revision/state/node_child_iterators.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> collect_flagged_paths(StateRef state, StateRepositoryRef states, NodeId node,
                                                         std::string prefix, const FlaggedPathChooser& choose,
                                                         std::vector<std::string>& paths) {
  VESK_CO_TRY(children, co_await StateNodeChildrenWithNameIterator::create(state, states, node));
  for (;;) {
    VESK_CO_TRY(child, co_await children.next());
    if (!child) co_return StateResult<void>{};
    const FlaggedPathChoice choice = choose(child->node.flags);
    if (!choice.list && !choice.descend) continue;
    std::string path = prefix.empty() ? std::string(child->name) : prefix + "/" + std::string(child->name);
    const NodeId id = child->id;
    if (choice.list) paths.push_back(path);
    if (!choice.descend) continue;
    VESK_CO_TRY_VOID(co_await collect_flagged_paths(state, states, id, std::move(path), choose, paths));
  }
}

bool dirty_walk_descends(NodeFlags flags) {
  if (flags & (node_flags::File | node_flags::Link)) return false;
  return !has_all(flags, node_flags::DirtyDelete) && !has_all(flags, node_flags::DirtyMove);
}

}  // namespace vesk::revision
