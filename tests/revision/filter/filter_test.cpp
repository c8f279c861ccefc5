/*
 * Checks how ignore patterns turn into rules and how those rules decide whether a path is
 * excluded. Patterns enter through the add functions or a filter file, one pattern may produce
 * several rules, and a later matching rule overrides an earlier one. The table tests look at this
 * from both ends, comparing the rule list itself and the answers it gives for probe paths. Further
 * tests compare the last-byte shortcut with plain rule evaluation and check which file contents
 * are skipped, warned about or refused.
 */
#include "revision/filter/filter.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../util/log_capture.h"

namespace vesk::revision {
namespace {

struct Probe {
  std::string path;
  bool is_directory;
  bool excluded;
};

// Patterns are applied in the order listed, and the probes are then tested against the finished
// filter.
struct Scenario {
  std::string name;
  std::vector<std::string> exclusions_and_inclusions;  // "!" first: re-inclusion
  std::vector<Probe> probes;
};

// Adds the patterns in order, stripping the leading "!" before an inclusion is added. An invalid
// glob such as "[oops" still counts as added: it is dropped without an error, so the expectation
// holds for it too.
Filter build(const std::vector<std::string>& patterns) {
  Filter filter;
  for (const auto& p : patterns) {
    auto added = p.starts_with('!') ? add_filter_inclusion(filter, std::string_view(p).substr(1))
                                    : add_filter_exclusion(filter, p);
    EXPECT_TRUE(added) << p;
  }
  return filter;
}

TEST(Filter, RulesDecideExclusion) {
  // With "**" followed by "!keep/me.txt", the directory "keep" stays in so that the file below it
  // can be reached, while a plain file called "keep" is excluded. "build/" matches a directory of
  // that name at any depth, but its rule for the contents is anchored at the root: "build/x.o" is
  // out, whereas the nested "y" in the non-ASCII case is not matched by itself. Swapping "a.txt"
  // and "!a.txt" flips the answer, because the last match wins.
  const Scenario scenarios[] = {
      {"directory pattern", {"build/"},
       {{"build", false, false}, {"build", true, true}, {"src/build", true, true},
        {"build/x.o", false, true}, {"builder", true, false}}},
      {"file-name pattern with case folding", {"*.tmp"},
       {{"a/b/c.TMP", false, true}, {"x.tmp", true, true}, {"x.tmpl", false, false}}},
      {"anchored path", {"/docs"},
       {{"docs", false, true}, {"docs/a", false, true}, {"src/docs", false, false},
        {"docsx", false, false}}},
      {"everything but one file", {"**", "!keep/me.txt"},
       {{"keep", true, false}, {"keep/me.txt", false, false}, {"keep/me.txt/deeper", false, false},
        {"keep/other", false, true}, {"other", false, true}, {"keep", false, true}}},
      {"inclusion then exclusion", {"!a.txt", "a.txt"}, {{"a.txt", false, true}}},
      {"exclusion then inclusion", {"a.txt", "!a.txt"}, {{"a.txt", false, false}, {"d/a.txt", false, false}}},
      {"empty and dot paths", {"**"}, {{"", true, false}, {".", false, false}, {"x", false, true}}},
      {"non-ASCII names", {"\xC3\x84rger/"},
       {{"\xC3\xA4rger", true, true}, {"x/\xC3\x84RGER/y", false, false}, {"\xC3\xA4rger/y", false, true}}},
      {"final sigma", {"\xCE\xA3\xCE\x91\xCE\xA3"}, {{"\xCF\x83\xCE\xB1\xCF\x82", false, true}}},
      {"braces and classes", {"*.{o,a}", "[0-9]*.log"},
       {{"x/lib.A", false, true}, {"7days.log", false, true}, {"days.log", false, false}}},
      {"invalid pattern dropped, others kept", {"[oops", "*.bak"},
       {{"[oops", false, false}, {"x.bak", false, true}}},
  };
  for (const auto& s : scenarios) {
    Filter filter = build(s.exclusions_and_inclusions);
    for (const auto& p : s.probes) {
      EXPECT_EQ(filter_matches(filter, repo_path_from_str(p.path), p.is_directory), p.excluded)
          << s.name << ": " << p.path << (p.is_directory ? "/" : "");
    }
  }
}

// A filter that would match has no effect unless its bit is set: "a.o" is excluded under the
// ignore bit and kept under the view bit. With both bits set, one match is enough.
TEST(Filter, PairTestsConsultTheFiltersTheMaskSelects) {
  FilterPair pair{build({"*.o"}), build({"docs/"})};
  struct Case {
    const char* path;
    bool is_directory;
    uint16_t mask;
    bool excluded;
  };
  const Case cases[] = {
      {"a.o", false, kIgnoreFilterBit, true},
      {"a.o", false, kViewFilterBit, false},
      {"docs", true, kViewFilterBit, true},
      {"docs", true, kIgnoreFilterBit, false},
      {"docs", true, kIgnoreFilterBit | kViewFilterBit, true},
      {"a.o", false, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter_pair_matches(pair, repo_path_from_str(c.path), c.is_directory, c.mask), c.excluded)
        << c.path << " mask " << c.mask;
  }
  // The root is never excluded, not even by a filter that excludes every path.
  FilterPair everything{build({"**"}), build({"**"})};
  EXPECT_FALSE(filter_pair_matches(everything, empty_repo_path(), true, kIgnoreFilterBit | kViewFilterBit));
}

TEST(Filter, PatternsBecomeRules) {
  // The flags of one expected rule. A kind of 0 excludes and 1 includes; derived marks rules added
  // alongside the one for the written pattern.
  struct Expected {
    std::string glob;
    uint8_t kind, directory_only, derived, file_name_only;
  };
  struct Case {
    std::string pattern;
    bool inclusion;
    std::vector<Expected> rules;
  };
  const Case cases[] = {
      {"build/", false, {{"build", 0, 1, 0, 1}, {"build/**", 0, 0, 1, 0}}},
      {"*.TMP", false, {{"*.tmp", 0, 0, 0, 1}}},
      {"/docs", false, {{"docs", 0, 0, 0, 0}, {"docs/**", 0, 0, 1, 0}}},
      {"**", false, {{"**", 0, 0, 0, 0}}},
      {"src/*", false, {{"src/*", 0, 0, 0, 0}}},
      {"keep/me.txt", true,
       {{"keep", 1, 1, 1, 0}, {"keep/me.txt", 1, 0, 0, 0}, {"keep/me.txt/**", 1, 0, 1, 0}}},
      {"a/b/c/", true,
       {{"a", 1, 1, 1, 0}, {"a/b", 1, 1, 1, 0}, {"a/b/c", 1, 1, 0, 0}, {"a/b/c/**", 1, 0, 1, 0}}},
      {"name/", true, {{"name", 1, 1, 0, 1}}},
      {"/**/x", true, {{"**", 1, 1, 1, 0}, {"**/x", 1, 0, 0, 0}, {"**/x/**", 1, 0, 1, 0}}},
  };
  for (const auto& c : cases) {
    Filter filter;
    auto added = c.inclusion ? add_filter_inclusion(filter, c.pattern) : add_filter_exclusion(filter, c.pattern);
    ASSERT_TRUE(added) << c.pattern;
    // Has to stop the test on a mismatch, because the loop below indexes both lists up to the
    // expected size.
    ASSERT_EQ(filter.rules.size(), c.rules.size()) << c.pattern;
    for (size_t i = 0; i < c.rules.size(); ++i) {
      const auto& r = filter.rules[i];
      const auto& e = c.rules[i];
      EXPECT_EQ(r.glob, e.glob) << c.pattern;
      EXPECT_EQ(std::tuple(r.kind, r.directory_only, r.derived, r.file_name_only),
                std::tuple(e.kind, e.directory_only, e.derived, e.file_name_only))
          << c.pattern << " rule " << i;
    }
  }
}

TEST(Filter, InclusionStartingWithDoubleStarIsRefused) {
  Filter filter;
  auto refused = add_filter_inclusion(filter, "**/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().trace.locations.size(), 1u);
  EXPECT_EQ(error_set::display_string(*refused.error().inner.source()),
            "filter inclusions cannot start with ** as that will force traversal of the entire revision tree");
  // The refused pattern must leave nothing behind, including rules for its parents.
  EXPECT_TRUE(filter.rules.empty());
}

TEST(Filter, BuiltinExclusionsCoverRepositoryFiles) {
  Filter filter;
  add_builtin_exclusions(filter);
  // The names cover the repository's own directories, conflict suffixes at any depth and temporary
  // files. "f~THEIRS" shows that these rules ignore case as well.
  for (const char* path : {".vesk", ".zub", "a/f.c~mine", "f~THEIRS", "d/x~base", "x.~vesktemp"}) {
    EXPECT_TRUE(filter_matches(filter, repo_path_from_str(path), false)) << path;
  }
  EXPECT_TRUE(filter_matches(filter, repo_path_from_str(".vesk"), true));
  // The suffix counts only with its tilde, so a file simply named "mine" is kept.
  EXPECT_FALSE(filter_matches(filter, repo_path_from_str("mine"), false));
}

// A filter whose every rule ends in literal text rules a path out by its last byte alone: the answer
// must be the one the rules give one by one, and a rule without a literal ending must turn that off.
TEST(Filter, LastByteDecidesOnlyWhatTheRulesWould) {
  struct Case {
    std::string name;
    std::vector<std::string> patterns;
    bool ends_known;
  };
  const Case cases[] = {
      {"built-in exclusions", {}, true},
      {"with file patterns and an inclusion", {"*.o", "!keep.o", "*.{log,tmp}", "notes.txt"}, true},
      {"with a directory pattern, then a file pattern", {"build/", "*.o"}, false},
      {"with a class at the end", {"*.tx[ty]"}, false},
  };
  // A mix of hits, near misses such as "a.vesk" and "n.txy", one-letter names, and a name whose
  // last byte is not ASCII.
  const char* paths[] = {"a.txt",    "x.o",      "keep.o",     "d/keep.o",  "f.c~mine", "d/x~base", ".vesk",
                         "s/.vesk",  "a.vesk",   "x.~vesktemp", "run.log",  "notes.txt", "d/notes.txt",
                         "build",    "build/x.c", "n.txy",      "Z",        "\xC3\xA9", "o"};
  for (const Case& c : cases) {
    Filter filter;
    add_builtin_exclusions(filter);
    for (const std::string& pattern : c.patterns) {
      auto added = pattern.starts_with('!') ? add_filter_inclusion(filter, std::string_view(pattern).substr(1))
                                            : add_filter_exclusion(filter, pattern);
      ASSERT_TRUE(added) << pattern;
    }
    // The shortcut applies when the count of rules it covers equals the size of the rule list.
    EXPECT_EQ(filter.ends_known_for == filter.rules.size(), c.ends_known) << c.name;
    Filter rule_by_rule = filter;
    // Zero differs from the rule count, so this copy has to evaluate its rules one by one and
    // serves as the reference answer.
    rule_by_rule.ends_known_for = 0;
    for (const char* path : paths) {
      for (const bool is_directory : {false, true}) {
        // Copied into a string because the path object is a temporary, and the lowered text is
        // needed by both calls below.
        const std::string lower(repo_path_from_str(path).lower());
        EXPECT_EQ(filter_matches_lower(filter, lower, is_directory),
                  filter_matches_lower(rule_by_rule, lower, is_directory))
            << c.name << ": " << path << (is_directory ? "/" : "");
      }
    }
  }
}

// Gives each test its own scratch directory. The test's name is part of the directory name, which
// keeps the tests of this fixture from sharing files.
class FilterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vesk-filter-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces the one "ignore" file with the given bytes. Binary mode keeps "\\r\\n" and invalid
  // bytes as written, and the temporary stream is closed at the end of its statement, so the file
  // is complete when the path is returned.
  std::filesystem::path write(const std::string& content) {
    auto path = dir_ / "ignore";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(FilterFile, LinesBecomePatterns) {
  struct Case {
    std::string content;
    std::vector<Probe> probes;
    size_t rule_count;
  };
  // Surrounding whitespace is trimmed, including the carriage return and non-ASCII spaces: "*.o"
  // gives one rule and "/out/" two, hence 3. "\\!x" excludes a file literally called "!x", while
  // "!!x" is a plain exclusion of "x". Invalid UTF-8 ends the reading, so "a" is kept and "b" is
  // never added. A malformed glob drops just its own line, so "x" after "[bad" still counts.
  const Case cases[] = {
      {"# comment\n\n!keep.txt\n", {{"keep.txt", false, false}, {"x", false, false}}, 1},
      {"\\!x\n", {{"!x", false, true}, {"x", false, false}}, 1},
      {"!!x\n", {{"x", false, true}}, 1},
      {"  *.o \r\n\t/out/\r\n", {{"a/b.o", false, true}, {"out", true, true}, {"out", false, false}}, 3},
      {"\xE3\x80\x80" "tmp" "\xC2\xA0\n", {{"tmp", false, true}}, 1},
      {"a\n\xFF\nb\n", {{"a", false, true}, {"b", false, false}}, 1},
      {"*.log\n[bad\nx\n", {{"y.log", false, true}, {"x", false, true}}, 2},
  };
  for (const auto& c : cases) {
    auto filter = load_filter_file(write(c.content));
    ASSERT_TRUE(filter) << c.content;
    EXPECT_EQ(filter->rules.size(), c.rule_count) << c.content;
    for (const auto& p : c.probes) {
      EXPECT_EQ(filter_matches(*filter, repo_path_from_str(p.path), p.is_directory), p.excluded)
          << c.content << " -> " << p.path;
    }
  }
}

TEST_F(FilterFile, WarningsNameWhatHasNoEffect) {
  struct Case {
    std::string content;
    std::string warning;  // empty: nothing is logged
  };
  // An inclusion can only take back what an exclusion removed, so a file with inclusions alone is
  // worth a warning. A broken pattern is named in the log, yet the load still succeeds.
  const Case cases[] = {
      {"# only\n!keep\n",
       "Filter only has inclusions but no exclusions, this will not have any effect - did you forget to exclude all?"},
      {"{broken\n*.o\n", "Ignoring filter pattern {broken: unbalanced braces"},
      {"*.o\n!keep.o\n", ""},
  };
  for (const auto& c : cases) {
    // A fresh capture per row, so the record count belongs to one load.
    testing::LogCapture log;
    ASSERT_TRUE(load_filter_file(write(c.content)));
    auto records = log.take();
    if (c.warning.empty()) {
      EXPECT_TRUE(records.empty()) << c.content;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.content;
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].target, "vesk_revision::filter");
    EXPECT_EQ(records[0].message, c.warning);
  }
  testing::LogCapture log;
  ASSERT_TRUE(load_filter_file(dir_ / "absent"));
  EXPECT_TRUE(log.take().empty()) << "a missing file is not reported";
}

// A missing file gives an empty filter, not an error. A refused inclusion is stricter than a
// malformed glob: it fails the whole load, even though the line "a" before it was fine.
TEST_F(FilterFile, MissingFileIsEmptyAndRefusedInclusionFailsTheLoad) {
  auto missing = load_filter_file(dir_ / "absent");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->rules.empty());

  auto refused = load_filter_file(write("a\n!**/b\n"));
  ASSERT_FALSE(refused);

  // The same parsing, but the rules land in the view half of a pair and the ignore half stays
  // empty. "x/" accounts for two rules, the directory and its contents.
  auto view = load_filter_file_as_view(write("x/\n"));
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->ignore.rules.empty());
  EXPECT_EQ(view->view.rules.size(), 2u);
}

}  // namespace
}  // namespace vesk::revision
