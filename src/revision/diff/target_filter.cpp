/*
 * Serves three separate stages of the three-way difference: a filter built from the source changes
 * before the target is walked, the pairing of moves once both walks are matched, and the split of
 * the finished item stream into changes and conflicts. The stages share no state here; each works
 * on what it is handed.
 */
#include "revision/diff/target_filter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/log/log.h"
#include "error_set/traced_text.h"
#include "revision/diff/three_way_items.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kTargetFilterTarget = "vesk_revision::revision";

// Compares the content address alone; the id stored beside it and the file mode play no part.
bool same_content(const NodeChange& change) {
  return std::memcmp(change.from.address.address.bytes.data(), change.to.address.address.bytes.data(),
                     change.from.address.address.bytes.size()) == 0;
}

}  // namespace

bool deletes_directory(const NodeChange& change) {
  return change.action == NodeChangeAction::Delete && (change.from.flags & (node_flags::File | node_flags::Link)) == 0;
}

std::optional<Filter> build_target_filter(std::span<const NodeChange> changes) {
  Filter filter;
  if (auto excluded = add_filter_exclusion(filter, "**"); !excluded) {
    VESK_LOG_WARN(kTargetFilterTarget, "Failed to add target filter global exclusion: {}",
                  error_set::traced_to_string(excluded.error()));
    return std::nullopt;
  }
  for (const NodeChange& change : changes) {
    if (auto included = add_filter_path_inclusion(filter, change.path.text()); !included) {
      VESK_LOG_WARN(kTargetFilterTarget, "Failed to add target filter re-inclusion: {}",
                    error_set::traced_to_string(included.error()));
      // A filter lacking one rule would hide the target's changes at that path, so the whole
      // filter is given up.
      return std::nullopt;
    }
    if (deletes_directory(change) && !change.path.is_root()) {
      const std::string below = std::string(change.path.text()) + "/**";
      if (auto included = add_filter_path_inclusion(filter, below); !included) {
        VESK_LOG_WARN(kTargetFilterTarget, "Failed to add target filter re-inclusion below a deleted directory: {}",
                      error_set::traced_to_string(included.error()));
        return std::nullopt;
      }
    }
    if (!change.from_path) continue;
    if (auto included = add_filter_path_inclusion(filter, change.from_path->text()); !included) {
      VESK_LOG_WARN(kTargetFilterTarget, "Failed to add target filter re-inclusion of from path: {}",
                    error_set::traced_to_string(included.error()));
      return std::nullopt;
    }
  }
  return filter;
}

void pair_move_conflicts(std::vector<NodeChange>& changes, std::vector<NodeChangePair>& conflicts) {
  // Matches are only collected as indexes at first. `changes` stays untouched during the scan,
  // because `move` and `source` refer into it.
  std::vector<size_t> removals;
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < changes.size(); ++i) {
    const NodeChange& move = changes[i];
    if (move.action != NodeChangeAction::Move || !move.from_path) continue;
    const std::string_view source = move.from_path->text();
    for (size_t j = 0; j < changes.size(); ++j) {
      if (j == i || changes[j].path.text() != source) continue;
      // For a move from a to b with its content kept, a change of a that is no deletion is
      // dropped, while a deletion of a is paired with the move.
      if (changes[j].action != NodeChangeAction::Delete && same_content(move)) {
        removals.push_back(j);
      } else {
        pairs.emplace_back(i, j);
      }
    }
  }
  if (removals.empty() && pairs.empty()) return;
  std::vector<uint8_t> marked(changes.size(), 0);
  // Dropped changes are marked before the pairs are formed, so none of them can end up in a
  // conflict.
  for (size_t j : removals) marked[j] = 1;
  for (const auto& [i, j] : pairs) {
    // The first pair wins: after (0, 2), the pair (1, 2) is skipped and change 1 stays an ordinary
    // change.
    if (marked[i] || marked[j]) continue;
    NodeChange first = changes[i];
    NodeChange second = changes[j];
    // The conflict mark replaces the earlier flags instead of being added to them.
    first.flags = change_flags::kConflict;
    second.flags = change_flags::kConflict;
    conflicts.emplace_back(std::move(first), std::move(second));
    marked[i] = 1;
    marked[j] = 1;
  }
  // Closes the gaps in place and keeps the order: with 1 and 3 of five marked, 0, 2 and 4 move to
  // slots 0, 1 and 2.
  size_t kept = 0;
  for (size_t k = 0; k < changes.size(); ++k) {
    if (marked[k]) continue;
    if (kept != k) changes[kept] = std::move(changes[k]);
    ++kept;
  }
  changes.resize(kept);
}

ThreeWayDiff split_three_way_diff_items(ThreeWayRevisions revisions, std::vector<ThreeWayDiffItem> items) {
  auto split = split_branch_diff_items(revisions, std::move(items));
  return ThreeWayDiff{split.value, std::move(split.changes), std::move(split.pairs)};
}

}  // namespace vesk::revision
