#include "revision/filter/glob.h"

#include <optional>
#include <utility>

#include "base/utf8.h"

namespace vesk::revision {
namespace {

constexpr size_t kMaxAlternatives = 1024;
// Brace groups are expanded one per level of recursion; patterns with more are refused.
constexpr size_t kMaxBraceGroups = 64;

// One code point of well-formed UTF-8 at `at`, advancing `at` past it.
uint32_t next_code_point(std::string_view text, size_t& at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (at + length > text.size()) length = 1;
  uint32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
  at += length;
  return value;
}

// Index just past the "]" closing the class that starts at `open`, or none when unterminated.
std::optional<size_t> class_end(std::string_view pattern, size_t open) {
  size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;
  while (at < pattern.size()) {
    if (pattern[at] == '\\') {
      at += 2;
    } else if (pattern[at] == ']') {
      return at + 1;
    } else {
      ++at;
    }
  }
  return std::nullopt;
}

// Whether `c` is in the class pattern[open, end). The class is known to be well formed.
bool class_contains(std::string_view pattern, size_t open, size_t end, uint32_t c) {
  size_t at = open + 1;
  bool negated = pattern[at] == '!' || pattern[at] == '^';
  if (negated) ++at;
  bool found = false;
  bool first = true;
  size_t close = end - 1;
  while (at < close) {
    if (pattern[at] == ']' && !first) break;
    first = false;
    if (pattern[at] == '\\') ++at;
    uint32_t low = next_code_point(pattern, at);
    uint32_t high = low;
    if (at + 1 < close && pattern[at] == '-') {
      ++at;
      if (pattern[at] == '\\') ++at;
      high = next_code_point(pattern, at);
    }
    if (low <= c && c <= high) found = true;
  }
  return found != negated;
}

// One pattern component against one subject component (neither holds "/"). Stars match any run of
// code points; the last star seen is the only backtracking point, which is enough for stars.
bool component_matches(std::string_view pattern, std::string_view subject) {
  size_t p = 0, s = 0;
  std::optional<size_t> star_p, star_s;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star_p = p;
      star_s = s;
      continue;
    }
    size_t s_next = s;
    uint32_t c = next_code_point(subject, s_next);
    bool step = false;
    size_t p_next = p;
    if (p < pattern.size()) {
      if (pattern[p] == '?') {
        step = true;
        p_next = p + 1;
      } else if (pattern[p] == '[') {
        size_t end = *class_end(pattern, p);
        step = class_contains(pattern, p, end, c);
        p_next = end;
      } else {
        if (pattern[p] == '\\') ++p_next;
        step = next_code_point(pattern, p_next) == c;
      }
    }
    if (step) {
      p = p_next;
      s = s_next;
    } else if (star_p) {
      p = *star_p;
      next_code_point(subject, *star_s);
      s = *star_s;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> check_component(std::string_view pattern) {
  for (size_t at = 0; at < pattern.size();) {
    if (pattern[at] == '\\') {
      if (at + 1 >= pattern.size()) return "trailing backslash";
      at += 2;
    } else if (pattern[at] == '[') {
      auto end = class_end(pattern, at);
      if (!end) return "unterminated character class";
      at = *end;
    } else {
      ++at;
    }
  }
  return std::nullopt;
}

// Index of the "}" closing the brace at `open`, or none.
std::optional<size_t> brace_end(std::string_view pattern, size_t open) {
  int depth = 0;
  for (size_t at = open; at < pattern.size(); ++at) {
    if (pattern[at] == '\\') {
      ++at;
    } else if (pattern[at] == '{') {
      ++depth;
    } else if (pattern[at] == '}') {
      if (--depth == 0) return at;
    }
  }
  return std::nullopt;
}

// Top-level pieces of the brace body between the commas.
std::vector<std::string_view> brace_options(std::string_view body) {
  std::vector<std::string_view> options;
  int depth = 0;
  size_t start = 0;
  for (size_t at = 0; at < body.size(); ++at) {
    if (body[at] == '\\') {
      ++at;
    } else if (body[at] == '{') {
      ++depth;
    } else if (body[at] == '}') {
      --depth;
    } else if (body[at] == ',' && depth == 0) {
      options.push_back(body.substr(start, at - start));
      start = at + 1;
    }
  }
  options.push_back(body.substr(start));
  return options;
}

// Index of the first "{" outside escapes and classes, or npos.
size_t first_brace(std::string_view pattern) {
  for (size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] == '\\') {
      ++at;
    } else if (pattern[at] == '[') {
      auto end = class_end(pattern, at);
      if (!end) return std::string_view::npos;
      at = *end - 1;
    } else if (pattern[at] == '{') {
      return at;
    } else if (pattern[at] == '}') {
      return at;
    }
  }
  return std::string_view::npos;
}

std::expected<void, std::string> expand_braces(std::string_view pattern,
                                               std::vector<std::string>& out, size_t depth = 0) {
  size_t open = first_brace(pattern);
  if (open == std::string_view::npos) {
    if (out.size() >= kMaxAlternatives) return std::unexpected("too many brace alternatives");
    out.emplace_back(pattern);
    return {};
  }
  if (pattern[open] == '}') return std::unexpected("unbalanced braces");
  if (depth >= kMaxBraceGroups) return std::unexpected("too many brace groups");
  auto close = brace_end(pattern, open);
  if (!close) return std::unexpected("unbalanced braces");
  std::string_view head = pattern.substr(0, open);
  std::string_view tail = pattern.substr(*close + 1);
  for (std::string_view option : brace_options(pattern.substr(open + 1, *close - open - 1))) {
    std::string joined;
    joined.reserve(head.size() + option.size() + tail.size());
    joined.append(head).append(option).append(tail);
    if (auto expanded = expand_braces(joined, out, depth + 1); !expanded) return expanded;
  }
  return {};
}

// Splits at "/" outside classes and escapes.
std::vector<std::string_view> split_pattern(std::string_view pattern) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] == '\\') {
      ++at;
    } else if (pattern[at] == '[') {
      if (auto end = class_end(pattern, at)) at = *end - 1;
    } else if (pattern[at] == '/') {
      parts.push_back(pattern.substr(start, at - start));
      start = at + 1;
    }
  }
  parts.push_back(pattern.substr(start));
  return parts;
}

// The subject component starting at `at` (up to the next "/" or the end).
std::string_view subject_component(std::string_view subject, size_t at) {
  size_t end = subject.find('/', at);
  return subject.substr(at, (end == std::string_view::npos ? subject.size() : end) - at);
}

// Whether `subject` ends with `tail`, the last bytes compared first: a scan tests every file's path
// against every rule, and most paths already differ from a rule's tail in their last byte.
bool ends_with_tail(std::string_view subject, std::string_view tail) {
  if (tail.empty()) return true;
  return subject.size() >= tail.size() && subject.back() == tail.back() && subject.ends_with(tail);
}

// The characters at the end of the last component after its last wildcard, class, brace or escape:
// text that a matching subject ends with byte for byte. Empty after a trailing "**".
std::string literal_tail_of(std::string_view last_component) {
  size_t start = last_component.size();
  while (start > 0 && std::string_view("*?[]{}\\").find(last_component[start - 1]) == std::string_view::npos) --start;
  return std::string(last_component.substr(start));
}

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  if (!base::is_valid_utf8(pattern)) return std::unexpected("pattern is not UTF-8");
  std::vector<std::string> expanded;
  if (auto ok = expand_braces(pattern, expanded); !ok) return std::unexpected(ok.error());
  Glob glob;
  for (const std::string& alternative : expanded) {
    std::vector<Component> compiled;
    for (std::string_view part : split_pattern(alternative)) {
      if (auto problem = check_component(part)) return std::unexpected(*problem);
      compiled.push_back(Component{std::string(part), part == "**"});
    }
    // A trailing "**" after other components stands for everything below them, not for the
    // components themselves: "a/**" matches "a/x" but not "a".
    if (compiled.size() > 1 && compiled.back().any_depth) {
      compiled.back() = Component{"*", false};
      compiled.push_back(Component{"**", true});
    }
    const std::string& last = compiled.back().pattern;
    std::string tail = compiled.back().any_depth ? std::string() : literal_tail_of(last);
    glob.alternatives_.push_back(Alternative{std::move(compiled), std::move(tail)});
  }
  return glob;
}

bool Glob::add_last_bytes(std::bitset<256>& bytes) const {
  for (const Alternative& alternative : alternatives_) {
    if (alternative.literal_tail.empty()) return false;
    bytes.set(static_cast<uint8_t>(alternative.literal_tail.back()));
  }
  return true;
}

bool Glob::matches(std::string_view subject) const {
  for (const Alternative& alternative : alternatives_) {
    if (matches_alternative(alternative, subject)) return true;
  }
  return false;
}

// Components against components: "**" matches any run of whole components, every other pattern
// component exactly one. As within a component, the last "**" is the only backtracking point.
bool Glob::matches_alternative(const Alternative& alternative, std::string_view subject) {
  return ends_with_tail(subject, alternative.literal_tail) && matches_components(alternative.components, subject);
}

bool Glob::matches_components(const std::vector<Component>& alternative, std::string_view subject) {
  const size_t end = subject.size() + 1;  // offset just past the last component
  size_t p = 0, s = 0;
  std::optional<size_t> star_p, star_s;
  while (s < end) {
    if (p < alternative.size() && alternative[p].any_depth) {
      while (p < alternative.size() && alternative[p].any_depth) ++p;
      star_p = p;
      star_s = s;
      continue;
    }
    std::string_view component = subject_component(subject, s);
    if (p < alternative.size() && component_matches(alternative[p].pattern, component)) {
      ++p;
      s += component.size() + 1;
    } else if (star_p) {
      p = *star_p;
      *star_s += subject_component(subject, *star_s).size() + 1;
      s = *star_s;
    } else {
      return false;
    }
  }
  while (p < alternative.size() && alternative[p].any_depth) ++p;
  return p == alternative.size();
}

}  // namespace vesk::revision
