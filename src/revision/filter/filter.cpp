/*
 * Turns ignore-style patterns into an ordered list of glob rules and decides from it whether a
 * path is left out. A pattern is normalised by prepare, expanded into one or more rules, then
 * compiled and appended by append_rules. Matching walks the rules in order and flips between
 * excluded and included, so the order of the lines matters. Patterns are lower-cased when added,
 * and filter_matches_lower expects its path lower-cased too.
 */
#include "revision/filter/filter.h"

#include <fstream>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "base/log/log.h"
#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kFilterTarget = "vesk_revision::filter";
// The values are tied to filter_matches_lower, which compares a rule's kind with the excluded flag
// as a number: 0 applies while the path is included, 1 while it is excluded.
constexpr uint8_t kExclusion = 0;
constexpr uint8_t kInclusion = 1;

struct PreparedPattern {
  std::string text;  // without leading and trailing "/", lower-cased
  bool directory_only = false;
  bool path_pattern = false;
};

PreparedPattern prepare(std::string_view pattern) {
  bool leading_slash = pattern.starts_with('/');
  bool directory_only = pattern.ends_with('/');
  while (pattern.starts_with('/')) pattern.remove_prefix(1);
  while (pattern.ends_with('/')) pattern.remove_suffix(1);
  std::string text = to_lower_case(pattern);
  // Tested after the outer slashes are gone, so "build/" stays a plain name while "/build" and
  // "a/build" are matched against the whole path. "/Build/" gives the text "build" with both flags
  // set.
  bool path_pattern = leading_slash || text.find('/') != std::string::npos;
  return PreparedPattern{std::move(text), directory_only, path_pattern};
}

struct RuleSpec {
  std::string glob;
  uint8_t kind;
  bool directory_only;
  bool derived;
  bool file_name_only;
};

std::optional<RuleSpec> descendant_rule(const std::string& text, uint8_t kind) {
  if (!text.empty() && text.back() == '*') return std::nullopt;
  return RuleSpec{text.empty() ? "/**" : text + "/**", kind, false, true, false};
}

// Compiles every rule of one pattern; appends all of them or, when one cannot be compiled, none.
void append_rules(Filter& filter, std::string_view pattern, std::vector<RuleSpec> specs) {
  std::vector<FilterRule> rules;
  for (RuleSpec& spec : specs) {
    auto matcher = Glob::compile(spec.glob);
    if (!matcher) {
      VESK_LOG_WARN(kFilterTarget, "Ignoring filter pattern {}: {}", pattern, matcher.error());
      return;
    }
    rules.push_back(FilterRule{std::move(spec.glob), spec.kind, spec.directory_only, spec.derived,
                               spec.file_name_only, std::move(*matcher)});
  }
  for (FilterRule& rule : rules) {
    filter.rules.push_back(std::move(rule));
    // ends_known_for counts the leading rules whose possible last bytes are in last_bytes. Once
    // one rule cannot supply them the count stays behind the size for good, which switches off the
    // quick rejection in filter_matches_lower; counting past such a rule could reject paths that
    // it matches.
    const bool ends_known = filter.ends_known_for + 1 == filter.rules.size() &&
                            filter.rules.back().matcher.add_last_bytes(filter.last_bytes);
    if (ends_known) filter.ends_known_for = filter.rules.size();
  }
}

// Unicode White_Space characters, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view trim_white_space(std::string_view line) {
  // Kinds of space can alternate, so passes repeat until one removes nothing. From " \t x" the
  // first pass takes the space, the second the tab and the next space, the third nothing.
  bool changed = true;
  while (changed && !line.empty()) {
    changed = false;
    for (std::string_view space : kWhiteSpace) {
      if (line.starts_with(space)) {
        line.remove_prefix(space.size());
        changed = true;
      }
      if (line.ends_with(space)) {
        line.remove_suffix(space.size());
        changed = true;
      }
    }
  }
  return line;
}

struct LineCounts {
  bool inclusion = false;
  bool exclusion = false;
};

FilterResult<void> add_line(Filter& filter, std::string_view line, LineCounts& counts) {
  line = trim_white_space(line);
  if (line.empty() || line.starts_with('#')) return {};
  bool negated = false;
  // Pairs of "!" cancel out, so "!!a" is an exclusion again.
  while (line.starts_with('!')) {
    negated = !negated;
    line.remove_prefix(1);
  }
  // An escaped "\!a" stands for a name that begins with "!". This runs after the loop, so the
  // freed "!" is not taken as a negation.
  if (line.size() >= 2 && line.starts_with("\\!")) line.remove_prefix(1);
  if (negated) {
    counts.inclusion = true;
    return add_filter_inclusion(filter, line);
  }
  counts.exclusion = true;
  return add_filter_exclusion(filter, line);
}

}  // namespace

FilterResult<void> add_filter_exclusion(Filter& filter, std::string_view pattern) {
  PreparedPattern prepared = prepare(pattern);
  std::vector<RuleSpec> specs;
  if (prepared.path_pattern) {
    specs.push_back({prepared.text, kExclusion, prepared.directory_only, false, false});
    if (auto below = descendant_rule(prepared.text, kExclusion)) specs.push_back(*below);
  } else if (prepared.text == "**") {
    specs.push_back({prepared.text, kExclusion, prepared.directory_only, false, false});
  } else {
    specs.push_back({prepared.text, kExclusion, prepared.directory_only, false, true});
    if (prepared.directory_only) {
      if (auto below = descendant_rule(prepared.text, kExclusion)) specs.push_back(*below);
    }
  }
  append_rules(filter, pattern, std::move(specs));
  return {};
}

namespace {

// The inclusion of `pattern`. For the path of a node (`node_path`) the ancestors are taken back
// whatever kind of node stands at them, and a name without "/" is the entry at the root alone, not
// an entry of that name in every directory the walk enters; other patterns take back directories
// only, and a name matches at any depth.
FilterResult<void> include_pattern(Filter& filter, std::string_view pattern, bool node_path) {
  if (pattern.size() >= 2 && pattern.starts_with("**")) {
    return std::unexpected(error_set::internal_from_text<error_set::InternalOnlyError>(
        "filter inclusions cannot start with ** as that will force traversal of the entire "
        "revision tree"));
  }
  PreparedPattern prepared = prepare(pattern);
  std::vector<RuleSpec> specs;
  if (!prepared.path_pattern) {
    specs.push_back({prepared.text, kInclusion, prepared.directory_only, false, !node_path});
    append_rules(filter, pattern, std::move(specs));
    return {};
  }
  std::string prefix;
  std::string_view rest = prepared.text;
  for (size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    std::string_view component = rest.substr(0, slash);
    if (!component.empty()) {
      if (!prefix.empty()) prefix.push_back('/');
      prefix.append(component);
    }
    specs.push_back({prefix, kInclusion, !node_path, true, false});
    rest.remove_prefix(slash + 1);
  }
  specs.push_back({prepared.text, kInclusion, prepared.directory_only, false, false});
  if (auto below = descendant_rule(prepared.text, kInclusion)) specs.push_back(*below);
  append_rules(filter, pattern, std::move(specs));
  return {};
}

}  // namespace

FilterResult<void> add_filter_inclusion(Filter& filter, std::string_view pattern) {
  return include_pattern(filter, pattern, false);
}

FilterResult<void> add_filter_path_inclusion(Filter& filter, std::string_view path) {
  return include_pattern(filter, path, true);
}

// These patterns contain no "/", so they apply to names at any depth. An inclusion added later can
// still take one back.
void add_builtin_exclusions(Filter& filter) {
  for (std::string_view pattern : {".zub", ".vesk", "*~mine", "*~theirs", "*~base", "*.~vesktemp"}) {
    (void)add_filter_exclusion(filter, pattern);
  }
}

FilterResult<Filter> load_filter_file(const std::filesystem::path& path) {
  Filter filter;
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened, a missing one included, gives an empty filter, which excludes
  // nothing.
  if (!file) return filter;
  char buffer[8192];
  file.rdbuf()->pubsetbuf(buffer, sizeof buffer);
  LineCounts counts;
  std::string line;
  while (std::getline(file, line)) {
    if (line.ends_with('\r')) line.pop_back();
    // Reading stops at the first line that is not valid UTF-8; the rules from the lines before it
    // are kept.
    if (!base::is_valid_utf8(line)) break;
    if (auto added = add_line(filter, line, counts); !added) return std::unexpected(added.error());
  }
  if (counts.inclusion && !counts.exclusion) {
    VESK_LOG_WARN(kFilterTarget, "{}",
                  "Filter only has inclusions but no exclusions, this will not have any effect - "
                  "did you forget to exclude all?");
  }
  return filter;
}

// The rules go into the view half and the ignore half stays empty, so a match can come back only
// as PairMatch::View, and only if the mask has kViewFilterBit.
FilterResult<FilterPair> load_filter_file_as_view(const std::filesystem::path& path) {
  VESK_TRY(view, load_filter_file(path));
  return FilterPair{Filter{}, std::move(view)};
}

bool filter_matches(const Filter& filter, const RepoPath& path, bool is_directory) {
  return filter_matches_lower(filter, path.lower(), is_directory);
}

bool filter_matches_lower(const Filter& filter, std::string_view whole, bool is_directory) {
  if (whole.empty() || whole == "." || filter.rules.empty()) return false;
  // A file's name ends where its path does: a byte no rule's literal ending ends in rules out both.
  if (filter.ends_known_for == filter.rules.size() && !filter.last_bytes.test(static_cast<uint8_t>(whole.back()))) {
    return false;
  }
  const size_t slash = whole.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  bool excluded = false;
  for (const FilterRule& rule : filter.rules) {
    // With "*.log" then "!keep.log", the path "a/keep.log" is excluded by the first rule and taken
    // back by the second. In the opposite order the inclusion is passed over because nothing is
    // excluded yet, and the path ends up excluded.
    if (rule.kind != static_cast<uint8_t>(excluded)) continue;
    if (rule.directory_only && !is_directory) continue;
    if (rule.matcher.matches(rule.file_name_only ? name : whole)) excluded = rule.kind == kExclusion;
  }
  return excluded;
}

PairMatch filter_pair_match(const FilterPair& pair, const RepoPath& path, bool is_directory, uint16_t mask) {
  if (path.is_root()) return PairMatch::None;
  return filter_pair_match_lower(pair, path.lower(), is_directory, mask);
}

PairMatch filter_pair_match_lower(const FilterPair& pair, std::string_view lower_path, bool is_directory,
                                  uint16_t mask) {
  if (lower_path.empty()) return PairMatch::None;
  // Ignore is asked first, so a path that both filters exclude is reported as Ignore when the mask
  // selects both.
  if ((mask & kIgnoreFilterBit) != 0 && filter_matches_lower(pair.ignore, lower_path, is_directory)) {
    return PairMatch::Ignore;
  }
  if ((mask & kViewFilterBit) != 0 && filter_matches_lower(pair.view, lower_path, is_directory)) {
    return PairMatch::View;
  }
  return PairMatch::None;
}

bool filter_pair_matches(const FilterPair& pair, const RepoPath& path, bool is_directory, uint16_t mask) {
  return filter_pair_match(pair, path, is_directory, mask) != PairMatch::None;
}

}  // namespace vesk::revision
