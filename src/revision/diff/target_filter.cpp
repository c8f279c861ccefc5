#include "revision/diff/target_filter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "error_set/traced_text.h"
#include "revision/diff/three_way_items.h"
#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kTargetFilterTarget = "vesk_revision::revision";

bool same_content(const NodeChange& change) {
  return std::memcmp(change.from.address.address.bytes.data(), change.to.address.address.bytes.data(),
                     change.from.address.address.bytes.size()) == 0;
}

// Re-includes every ancestor of `path` whatever kind of node it is. The inclusion of a path takes
// its ancestors back as directories only, and the walk tests a link node as no directory: a link on
// the way to a changed path would otherwise keep the target walk out of the linked repository, and
// a change both sides made behind the link would read as the source's alone. (A file at an ancestor
// path is reported without this anyway, against the other side's directory or as a change of the
// source's own.) An ancestor whose text is no valid pattern is left out, as the inclusion leaves it.
void include_ancestors_of_any_kind(Filter& filter, std::string_view path) {
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;
    std::string glob = to_lower_case(path.substr(0, slash));
    auto matcher = Glob::compile(glob);
    if (!matcher) continue;
    filter.rules.push_back(FilterRule{.glob = std::move(glob), .kind = 1, .directory_only = 0, .derived = 1,
                                   .file_name_only = 0, .matcher = std::move(*matcher)});
  }
}

}  // namespace

std::optional<Filter> build_target_filter(std::span<const NodeChange> changes) {
  Filter filter;
  if (auto excluded = add_filter_exclusion(filter, "**"); !excluded) {
    VESK_LOG_WARN(kTargetFilterTarget, "Failed to add target filter global exclusion: {}",
                  error_set::traced_to_string(excluded.error()));
    return std::nullopt;
  }
  for (const NodeChange& change : changes) {
    if (auto included = add_filter_inclusion(filter, change.path.text()); !included) {
      VESK_LOG_WARN(kTargetFilterTarget, "Failed to add target filter re-inclusion: {}",
                    error_set::traced_to_string(included.error()));
      return std::nullopt;
    }
    include_ancestors_of_any_kind(filter, change.path.text());
    if (!change.from_path) continue;
    if (auto included = add_filter_inclusion(filter, change.from_path->text()); !included) {
      VESK_LOG_WARN(kTargetFilterTarget, "Failed to add target filter re-inclusion of from path: {}",
                    error_set::traced_to_string(included.error()));
      return std::nullopt;
    }
    include_ancestors_of_any_kind(filter, change.from_path->text());
  }
  return filter;
}

void pair_move_conflicts(std::vector<NodeChange>& changes, std::vector<NodeChangePair>& conflicts) {
  std::vector<size_t> removals;
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < changes.size(); ++i) {
    const NodeChange& move = changes[i];
    if (move.action != NodeChangeAction::Move || !move.from_path) continue;
    const std::string_view source = move.from_path->text();
    for (size_t j = 0; j < changes.size(); ++j) {
      if (j == i || changes[j].path.text() != source) continue;
      if (changes[j].action != NodeChangeAction::Delete && same_content(move)) {
        removals.push_back(j);
      } else {
        pairs.emplace_back(i, j);
      }
    }
  }
  if (removals.empty() && pairs.empty()) return;
  std::vector<uint8_t> marked(changes.size(), 0);
  for (size_t j : removals) marked[j] = 1;
  for (const auto& [i, j] : pairs) {
    if (marked[i] || marked[j]) continue;
    NodeChange first = changes[i];
    NodeChange second = changes[j];
    first.flags = change_flags::kConflict;
    second.flags = change_flags::kConflict;
    conflicts.emplace_back(std::move(first), std::move(second));
    marked[i] = 1;
    marked[j] = 1;
  }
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
