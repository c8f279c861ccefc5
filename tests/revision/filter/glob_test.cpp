/*
 * Compiles glob patterns and matches them against whole subjects, with one table for answers and
 * one test for patterns that must be refused. Compiling comes first and returns either a usable
 * glob or an error, so matching is only tried on patterns that compiled. Several inputs are there
 * for their cost and not their answer: they would take far too long, or exhaust the stack, in a
 * naive matcher or parser.
 */
#include "revision/filter/glob.h"

#include <gtest/gtest.h>

namespace vesk::revision {
namespace {

TEST(Glob, MatchesWholeSubjects) {
  struct Case {
    std::string pattern, subject;
    bool match;
  };
  const Case cases[] = {
      {"*.tmp", "a.tmp", true},
      {"*.tmp", "dir/a.tmp", false},  // a star stays within one component
      {"*", "", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "a\xC3\xA4" "c", true},  // ? is one code point, not one byte
      {"?", "\xE2\x82\xAC", true},
      {"??", "\xE2\x82\xAC", false},
      {"**", "a", true},
      {"**", "a/b/c", true},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "a/bx", false},
      {"a/**", "a", false},
      {"a/**", "a/b", true},
      {"a/**", "a/b/c", true},
      {"a/**", "ab/c", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"**/a/**/b", "x/a/y/a/z/b", true},
      {"a**b", "axxb", true},
      {"a**b", "ax/xb", false},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]", "b", true},
      {"[!a-c]", "b", false},
      {"[^a-c]", "d", true},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA4", true},  // ranges of code points
      {"[!a]", "\xC3\xA4", true},
      {"{src,lib}/*.c", "lib/x.c", true},
      {"{src,lib}/*.c", "doc/x.c", false},
      {"x.{c,{h,hpp}}", "x.hpp", true},
      {"{a,}b", "b", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\{a\\}", "{a}", true},
      {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"**/**/**/**/**/z", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/y", false},
      // the literal text after the last wildcard, class, brace or escape must end the subject
      {"*~mine", "f~mine", true},
      {"*~mine", "f~min", false},
      {"*~mine", "f-mine", false},  // the same last byte
      {"*~mine", "~mine", true},
      {"*~mine", "mine", false},  // shorter than the literal text
      {"a*", "a", true},          // no literal text after the wildcard
      {"a\\bc", "abc", true},
      {"x\\\\", "x\\", true},
      {"[ab]c.txt", "bc.txt", true},
      {"[ab]c.txt", "bc.tx", false},
      {"{a,b}.c", "b.c", true},
      {"x.{c,h}", "x.h", true},
      {"dir/*.txt", "dir/b.txt", true},
      {"dir/*.txt", "dir/b.txt/c", false},
      {"dir/a", "x/dir/a", false},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern);
    // Stops here on a refused pattern, since the next line dereferences the result.
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.subject), c.match) << c.pattern << " ~ " << c.subject;
  }
}

TEST(Glob, RefusesMalformedPatterns) {
  // Eleven groups of two would expand to 2^11 = 2048 alternatives, so the last pattern is refused
  // for its size although it is well formed.
  const std::string patterns[] = {"[abc", "a{b,c", "a}b", "x\\", "\xFF", "{a,b}}",
                                 "{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}"};
  for (const auto& pattern : patterns) {
    EXPECT_FALSE(Glob::compile(pattern)) << pattern;
  }
  std::string many_groups;
  // Each group has a single alternative, so the product of alternatives stays at 1 and a limit on
  // that number alone would not stop this pattern.
  for (int i = 0; i < 100000; ++i) many_groups += "{a}";
  EXPECT_FALSE(Glob::compile(many_groups)) << "refused, not expanded until the stack runs out";
  // Nested and never closed: the parser must return an error without recursing once per brace
  // until the stack is gone.
  std::string deep(100000, '{');
  EXPECT_FALSE(Glob::compile(deep));
}

}  // namespace
}  // namespace vesk::revision
