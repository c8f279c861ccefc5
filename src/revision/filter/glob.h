// Glob patterns over "/"-separated paths: `*` (within one component), `**` (any number of whole
// components), `?`, character classes, braces and backslash escapes, over UTF-8 code points.
// A compiled `Glob` is immutable; matching reads it from any thread and allocates nothing.
#pragma once

#include <bitset>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::revision {

class Glob {
 public:
  // The pattern compiled, or a text saying why it is refused (unbalanced braces or brackets, a
  // trailing backslash, text that is not UTF-8, too many brace alternatives).
  static std::expected<Glob, std::string> compile(std::string_view pattern);

  // True when the whole of `subject` (well-formed UTF-8, as every repository path is) matches.
  bool matches(std::string_view subject) const;

  // Adds to `bytes` the last byte of every subject this glob can match, and returns true, when each
  // of its alternatives ends in literal text; false when a subject ending in any byte might match
  // (`bytes` then holds no promise).
  bool add_last_bytes(std::bitset<256>& bytes) const;

 private:
  struct Component {
    std::string pattern;
    bool any_depth = false;  // exactly "**"
  };
  // One brace alternative: its components, and the literal text every subject it matches ends
  // with (the last component's characters after its last wildcard), which rejects most subjects
  // with one comparison.
  struct Alternative {
    std::vector<Component> components;
    std::string literal_tail;
  };

  static bool matches_alternative(const Alternative& alternative, std::string_view subject);
  static bool matches_components(const std::vector<Component>& alternative, std::string_view subject);

  std::vector<Alternative> alternatives_;
};

}  // namespace vesk::revision
