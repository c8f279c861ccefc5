// Filters: ordered exclusion and re-inclusion rules that decide whether a repository path is
// excluded from walks over the working tree and revision states. A built `Filter` is read-only and
// may be shared between threads; `filter_matches` allocates nothing.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/filter/glob.h"
#include "revision/path/repo_path.h"

namespace vesk::revision {

struct FilterRule {
  std::string glob;  // lower-cased pattern text
  uint8_t kind = 0;  // 0 exclusion, 1 re-inclusion
  uint8_t directory_only = 0;
  uint8_t derived = 0;  // added by the filter itself, not written by the user
  uint8_t file_name_only = 0;
  Glob matcher;
};

struct Filter {
  std::vector<FilterRule> rules;
  // The last bytes of every path the first `ends_known_for` rules can match, each of them needing a
  // literal ending: while that is every rule, a path ending in another byte matches none of them
  // and is decided without a rule's match. Kept by the functions below that add rules.
  std::bitset<256> last_bytes;
  size_t ends_known_for = 0;
};

struct FilterPair {
  Filter ignore;
  Filter view;
};

// The only rule error is an `Internal` whose source is a text error.
template <class T>
using FilterResult = Result<T, error_set::InternalOnlyError>;

// Appends the rules of one pattern. A pattern whose glob cannot be compiled is dropped with a
// warning; the rules already in the filter stay.
FilterResult<void> add_filter_exclusion(Filter& filter, std::string_view pattern);
// Fails, appending nothing, for patterns that begin with "**".
FilterResult<void> add_filter_inclusion(Filter& filter, std::string_view pattern);
// As `add_filter_inclusion`, for the path of a node in a walk the filter guides: its ancestors are
// taken back whatever kind of node stands at them, a link as well as a directory, so that the walk
// reaches the path through the links on its way, and a path without "/" takes back that entry of
// the root only (no descendant rule), not every entry of its name below.
FilterResult<void> add_filter_path_inclusion(Filter& filter, std::string_view path);

// The exclusions every repository's ignore filter ends with: its own directories and side files.
void add_builtin_exclusions(Filter& filter);

// Reads a filter file, one pattern a line; a missing or unreadable file gives an empty filter.
FilterResult<Filter> load_filter_file(const std::filesystem::path& path);
FilterResult<FilterPair> load_filter_file_as_view(const std::filesystem::path& path);

// True when the filter excludes the path; the last applicable match wins.
bool filter_matches(const Filter& filter, const RepoPath& path, bool is_directory);
// The same for a path given by its lower-case text (`RepoPath::lower`), for callers that have not
// built the path; the empty text is the root.
bool filter_matches_lower(const Filter& filter, std::string_view lower_path, bool is_directory);

// The filters of a pair a test consults, as bits of its mask.
inline constexpr uint16_t kIgnoreFilterBit = 0x1;
inline constexpr uint16_t kViewFilterBit = 0x2;

// The filter of a pair that excludes a path; the ignore filter is asked first.
enum class PairMatch { None, Ignore, View };

// Which filter the mask selects excludes the path; none for the root.
PairMatch filter_pair_match(const FilterPair& pair, const RepoPath& path, bool is_directory, uint16_t mask);
// The same for a path given by its lower-case text.
PairMatch filter_pair_match_lower(const FilterPair& pair, std::string_view lower_path, bool is_directory,
                                  uint16_t mask);
// True when a filter the mask selects excludes the path; never for the root.
bool filter_pair_matches(const FilterPair& pair, const RepoPath& path, bool is_directory, uint16_t mask);

}  // namespace vesk::revision
