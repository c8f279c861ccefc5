/*
 * Checks the counts against the flattened lists, then cuts the lists into one dependency list per
 * path. The checks must come first, because hand_out and the final loop index the spans without
 * bounds checks. hand_out deals in indexes rather than texts, which lets it serve both levels:
 * dependencies to paths and tags to dependencies.
 */
#include "api/dependency/dependency_lists.h"

#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include <fmt/core.h>

#include "api/frame/record_text.h"

namespace vesk::api {
namespace {

using error_set::DependencyError;
using error_set::InvalidArguments;

// Null data gives an empty span whatever the length says.
std::span<const VeskStringView> entries(const VeskStringViewArray& list) {
  if (list.data == nullptr) return {};
  return {list.data, list.len};
}

std::span<const uint32_t> entries(const VeskU32Array& list) {
  if (list.data == nullptr) return {};
  return {list.data, list.len};
}

// Summed in 64 bits so that large counts cannot wrap into a match: 4294967295 + 1 gives
// 4294967296, not 0.
uint64_t sum_of(std::span<const uint32_t> counts) {
  uint64_t sum = 0;
  for (uint32_t count : counts) sum += count;
  return sum;
}

// The default argument is evaluated where invalid is called, so the trace points at the check that
// failed.
std::unexpected<error_set::Traced<DependencyError>> invalid(std::string reason,
                                                            std::source_location where = std::source_location::current()) {
  return std::unexpected(error_set::new_traced<DependencyError>(InvalidArguments{std::move(reason)}, where));
}

// Consecutive runs of `items`, one per count, or every item for each of `owners` without counts.
std::vector<std::vector<size_t>> hand_out(size_t owners, size_t items, std::span<const uint32_t> counts) {
  std::vector<std::vector<size_t>> runs(owners);
  // Carries on from owner to owner. Counts {2, 1} over 3 items give {0, 1} and {2}; with no
  // counts, two owners both get {0, 1, 2}.
  size_t next = 0;
  for (size_t owner = 0; owner < owners; ++owner) {
    const size_t count = counts.empty() ? items : counts[owner];
    for (size_t i = 0; i < count; ++i) runs[owner].push_back(counts.empty() ? i : next++);
  }
  return runs;
}

}  // namespace

Result<std::vector<PathDependencies>, DependencyError> build_dependency_lists(const FlatDependencyLists& lists) {
  const auto paths = entries(lists.paths);
  const auto dependencies = entries(lists.dependencies);
  const auto tags = entries(lists.tags);
  const auto dep_counts = entries(lists.dep_counts);
  const auto tag_counts = entries(lists.tag_counts);
  if (dep_counts.empty()) {
    if (!tag_counts.empty()) return invalid("tag_counts cannot be populated when dep_counts is empty");
  } else {
    if (dep_counts.size() != paths.size()) {
      return invalid(fmt::format("dep_counts length ({}) must match paths length ({})", dep_counts.size(), paths.size()));
    }
    if (const uint64_t sum = sum_of(dep_counts); sum != dependencies.size()) {
      return invalid(fmt::format("dep_counts sum ({}) must match dependencies length ({})", sum, dependencies.size()));
    }
    if (!tag_counts.empty() && tag_counts.size() != dependencies.size()) {
      return invalid(
          fmt::format("tag_counts length ({}) must match dependencies length ({})", tag_counts.size(), dependencies.size()));
    }
    // Without tag_counts the sum is 0, so the emptiness test keeps a plain tag list from being
    // refused.
    if (const uint64_t sum = sum_of(tag_counts); !tag_counts.empty() && sum != tags.size()) {
      return invalid(fmt::format("tag_counts sum ({}) must match tags length ({})", sum, tags.size()));
    }
  }
  const auto dependency_runs = hand_out(paths.size(), dependencies.size(), dep_counts);
  const auto tag_runs = hand_out(dependencies.size(), tags.size(), tag_counts);
  std::vector<PathDependencies> result;
  result.reserve(paths.size());
  for (size_t p = 0; p < paths.size(); ++p) {
    PathDependencies entry{text_of(paths[p]), {}};
    // Without dep_counts the same index turns up under each path, so the texts are copied for
    // every use.
    for (size_t d : dependency_runs[p]) {
      Dependency dependency{text_of(dependencies[d]), {}};
      for (size_t t : tag_runs[d]) dependency.tags.push_back(text_of(tags[t]));
      entry.dependencies.push_back(std::move(dependency));
    }
    result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace vesk::api
