/*
 * Derives the flags of a change, turns changes into the ones that undo them, moves their paths
 * below another prefix and puts change lists in path order. Lists and changes are edited in place,
 * so a caller that still needs the old ones must copy them first.
 */
#include "revision/change/node_change.h"

#include <algorithm>

namespace vesk::revision {
namespace {

// Tests for the whole mask because the change flags overlap: kMerge is 0x2 and kConflict 0x6, so a
// plain merge gives 0x2 & 0x6 = 0x2 and does not pass as a conflict.
bool has_all(uint16_t flags, uint16_t bits) { return (flags & bits) == bits; }

NodeChangeAction inverted_action(const NodeChange& change) {
  switch (change.action) {
    case NodeChangeAction::Add:
    case NodeChangeAction::Copy:
      return NodeChangeAction::Delete;
    case NodeChangeAction::Delete:
      // A conflicted delete whose to side is itself staged as deleted stays a Delete; any other
      // delete is undone by an Add.
      if (has_all(change.flags, change_flags::kConflict) &&
          has_all(change.to.flags, node_flags::StagedDelete)) {
        return NodeChangeAction::Delete;
      }
      return NodeChangeAction::Add;
    case NodeChangeAction::Move:
    case NodeChangeAction::Keep:
      return change.action;
  }
  return change.action;
}

// The rest of `text` after `prefix` when `prefix` names `text` or one of its ancestors.
std::optional<std::string_view> rest_below(std::string_view text, std::string_view prefix) {
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  if (prefix.empty()) return text;
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  // With the prefix `src`, the text `src2/a` leaves `2/a` and is rejected, while `src/a` leaves
  // `/a` and `src` itself leaves an empty rest.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

void move_below(RepoPath& path, std::string_view old_prefix, std::string_view new_prefix) {
  if (auto rest = rest_below(path.text(), old_prefix)) {
    path = repo_path_from_parts(new_prefix, *rest);
  }
}

}  // namespace

uint16_t derive_change_flags(NodeFlags record_flags, NodeChangeAction action, NodeId to_node) {
  struct Rule {
    NodeFlags node_bits;
    uint16_t change_bits;
  };
  static constexpr Rule kRules[] = {
      {node_flags::Dirty, change_flags::kDirty},
      {node_flags::Staged, change_flags::kStaged},
      {node_flags::StagedMerge, change_flags::kMerge},
      {node_flags::StagedMergeConflict, change_flags::kConflict},
      {node_flags::StagedMergeResolved, change_flags::kConflictResolved},
      {node_flags::StagedMergeMine, change_flags::kConflictMine},
      {node_flags::StagedMergeTheirs, change_flags::kConflictTheirs},
  };
  uint16_t flags = change_flags::kNone;
  for (const Rule& rule : kRules) {
    // Matching rules add up: kConflict (0x6) and kConflictMine (0x26) together give 0x26.
    if ((record_flags & rule.node_bits) == rule.node_bits) flags |= rule.change_bits;
  }
  if (action == NodeChangeAction::Keep && !is_chain_node(to_node)) flags |= change_flags::kModify;
  return flags;
}

void invert_change(NodeChange& change) {
  // Has to run first, as it reads `flags` and `to.flags` before they are cleared and swapped
  // below.
  change.action = inverted_action(change);
  if (change.action == NodeChangeAction::Move && change.from_path) {
    std::swap(change.path, *change.from_path);
  }
  std::swap(change.from, change.to);
  change.flags &= change_flags::kModify;
  change.merged_mode.reset();
}

void invert_changes(std::vector<NodeChange>& changes) {
  // Later changes can depend on earlier ones: adding `a` and then `a/b` becomes deleting `a/b` and
  // then `a`.
  std::reverse(changes.begin(), changes.end());
  for (NodeChange& change : changes) invert_change(change);
}

void replace_change_path_prefix(NodeChange& change, std::string_view old_prefix,
                                std::string_view new_prefix) {
  move_below(change.path, old_prefix, new_prefix);
  if (change.from_path) move_below(*change.from_path, old_prefix, new_prefix);
}

void sort_changes_by_path(std::vector<NodeChange>& changes) {
  // Stability keeps several changes of one path in their given order.
  std::stable_sort(changes.begin(), changes.end(), [](const NodeChange& a, const NodeChange& b) {
    return repo_path_less(a.path, b.path);
  });
}

void sort_change_pairs_by_path(std::vector<NodeChangePair>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const NodeChangePair& a, const NodeChangePair& b) {
    return repo_path_less(a.second.path, b.second.path);
  });
}

NodeChangeState empty_change_side(std::shared_ptr<RepositoryContext> repository,
                                  std::shared_ptr<State> state) {
  return NodeChangeState{std::move(repository), std::move(state), base::AddressWithId{}, kNoNode, 0};
}

}  // namespace vesk::revision
