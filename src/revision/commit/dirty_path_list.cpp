#include "revision/commit/dirty_path_list.h"

#include "revision/node/node_flags.h"
#include "revision/state/node_child_iterators.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

bool descends(NodeFlags flags) {
  if (flags & (node_flags::File | node_flags::Link)) return false;
  return !has_all(flags, node_flags::DirtyDelete) && !has_all(flags, node_flags::DirtyMove);
}

asio::awaitable<CommitResult<void>> collect_level(StateRef state, StateRepositoryRef states, NodeId node,
                                                  std::string path, std::vector<std::string>& paths) {
  auto created = co_await StateNodeChildrenWithNameIterator::create(state, states, node);
  VESK_CO_TRY(children, into_commit_error(std::move(created)));
  for (;;) {
    auto stepped = co_await children.next();
    VESK_CO_TRY(child, into_commit_error(std::move(stepped)));
    if (!child) co_return CommitResult<void>{};
    const NodeFlags flags = child->node.flags;
    if ((flags & node_flags::Dirty) == 0) continue;
    std::string child_path = path.empty() ? std::string(child->name) : path + "/" + std::string(child->name);
    if ((flags & node_flags::ActionBits) != 0 && (flags & node_flags::Staged) == 0) paths.push_back(child_path);
    if (!descends(flags)) continue;
    auto below = co_await collect_level(state, states, child->id, std::move(child_path), paths);
    VESK_CO_TRY_VOID(std::move(below));
  }
}

}  // namespace

asio::awaitable<CommitResult<std::vector<std::string>>> collect_unstaged_dirty_paths(StateRef state,
                                                                                    StateRepositoryRef states) {
  std::vector<std::string> paths;
  auto collected = co_await collect_level(std::move(state), std::move(states), kRootNode, std::string(), paths);
  VESK_CO_TRY_VOID(std::move(collected));
  co_return paths;
}

}  // namespace vesk::revision
