/*
 * Walks the children of a node depth first and gathers the paths of those whose flags a caller's
 * chooser accepts. The walk is one recursive coroutine: each level reads the children of one node,
 * appends to the caller's vectors and passes its own path down as the next prefix. The dirty
 * listing is this walk begun at the root, with a chooser over the flags and an exclusion built
 * from the filters.
 */
#include "revision/state/flagged_paths.h"

#include "revision/state/node_blocks.h"
#include "revision/state/node_child_iterators.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> collect_flagged_paths(StateRef state, StateRepositoryRef states, NodeId node,
                                                         std::string prefix, const FlaggedPathChooser& choose,
                                                         std::vector<std::string>& paths,
                                                         const FlaggedPathExclusion& excluded,
                                                         std::vector<NodeFlags>* listed_flags) {
  VESK_CO_TRY(children, co_await StateNodeChildrenIterator::create(state, states, node));
  for (;;) {
    VESK_CO_TRY(child, co_await children.next());
    if (!child) co_return StateResult<void>{};
    // Flags are judged before the name is fetched, so a child that is neither listed nor descended
    // into costs no name read.
    const FlaggedPathChoice choice = choose(child->node.flags);
    if (!choice.list && !choice.descend) continue;
    // A chosen child's name is read only now; one that cannot be read fails the walk ("Node name"),
    // so that no chosen path drops out of the list unnoticed.
    VESK_CO_TRY(name, co_await node_name_clone(state, *states, child->id));
    // Prefix "a/b" and name "c" give "a/b/c"; an empty prefix gives "c", with no leading slash.
    std::string path = prefix.empty() ? std::move(name) : prefix + "/" + name;
    if (excluded && excluded(repo_path_from_str(path), child->node.flags)) continue;
    const NodeId id = child->id;
    if (choice.list) {
      paths.push_back(path);
      if (listed_flags) listed_flags->push_back(child->node.flags);
    }
    if (!choice.descend) continue;
    VESK_CO_TRY_VOID(
        co_await collect_flagged_paths(state, states, id, std::move(path), choose, paths, excluded, listed_flags));
  }
}

FlaggedPathExclusion ignored_or_out_of_view(const FilterPair* filters) {
  if (filters == nullptr) return {};
  // The exclusion keeps the pointer, not a copy, so the filter pair must outlive every walk that
  // uses it.
  return [filters](const RepoPath& path, NodeFlags flags) {
    const bool is_directory = (flags & (node_flags::File | node_flags::Link)) == 0;
    return filter_pair_matches(*filters, path, is_directory, kIgnoreFilterBit | kViewFilterBit);
  };
}

asio::awaitable<StateResult<std::vector<std::string>>> collect_dirty_paths(StateRef state, StateRepositoryRef states,
                                                                          bool skip_staged, const FilterPair* filters) {
  const FlaggedPathChooser choose = [skip_staged](NodeFlags flags) {
    if ((flags & node_flags::Dirty) == 0) return FlaggedPathChoice{};
    const bool staged = skip_staged && (flags & node_flags::Staged) != 0;
    return FlaggedPathChoice{(flags & node_flags::ActionBits) != 0 && !staged, dirty_walk_descends(flags)};
  };
  const FlaggedPathExclusion excluded = ignored_or_out_of_view(filters);
  std::vector<std::string> paths;
  VESK_CO_TRY_VOID(co_await collect_flagged_paths(std::move(state), std::move(states), kRootNode, std::string(),
                                                  choose, paths, excluded));
  co_return paths;
}

// Does not test the dirty mark itself: a clean directory also gets true, so a chooser has to turn
// clean nodes away first, as the one above does.
bool dirty_walk_descends(NodeFlags flags) {
  if (flags & (node_flags::File | node_flags::Link)) return false;
  return !has_all(flags, node_flags::DirtyDelete) && !has_all(flags, node_flags::DirtyMove);
}

}  // namespace vesk::revision
