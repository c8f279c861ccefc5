// The rules a working tree is opened with: which ignore file is read, the exclusions every
// repository ends with, where the view rules come from, and a rejected rule leaving no rules at all.
#include "revision/repository/ignore_filter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "../util/temp_dir.h"

namespace vesk::revision {
namespace {

using testing::TempDir;

// One question to the loaded rules and the answer it must give. The directory flag is part of the
// question, because a rule such as `docs/` is written for directories.
struct Probe {
  std::string path;
  bool is_directory;
  PairMatch expected;
};

// Asks with both filter bits set, so None means that neither the ignore rules nor the view rules
// matched, while Ignore and View also tell which set answered. EXPECT keeps the loop going after a
// mismatch, so the label and path in the message are what identify the failing probe.
void expect_matches(const FilterPair& pair, const std::vector<Probe>& probes, const std::string& label) {
  for (const Probe& probe : probes) {
    EXPECT_EQ(filter_pair_match(pair, repo_path_from_str(probe.path), probe.is_directory,
                                kIgnoreFilterBit | kViewFilterBit),
              probe.expected)
        << label << ": " << probe.path;
  }
}

// Flattens each rule to its numeric kind, a space and its glob, in stored order. Comparing two
// such lists therefore checks kind, text and order together, and a failure prints readable
// strings.
std::vector<std::string> globs_of(const Filter& filter) {
  std::vector<std::string> globs;
  for (const FilterRule& rule : filter.rules) globs.push_back(std::to_string(rule.kind) + " " + rule.glob);
  return globs;
}

// Builds the expected tail by passing the patterns through add_filter_exclusion, so the list holds
// globs in the form the filter stores them, not as typed here. The order of the patterns matters,
// since the result is compared as a whole vector.
std::vector<std::string> fixed_exclusion_globs() {
  Filter filter;
  for (const char* pattern : {".zub", ".vesk", "*~mine", "*~theirs", "*~base", "*.~vesktemp"}) {
    EXPECT_TRUE(add_filter_exclusion(filter, pattern));
  }
  return globs_of(filter);
}

// The probes fix the edges of the built-in patterns: `a/b/.vesk` matches below the root,
// `report~THEIRS` matches `*~theirs` despite its case, `mine` lacks the tilde that `*~mine` needs,
// and `.vesk2` shows that a name must match whole, not by prefix.
TEST(IgnoreFilter, WithoutFilesOnlyRepositoryFilesAreIgnored) {
  TempDir root;
  auto pair = load_ignore_filter_blocking(root.path());
  ASSERT_TRUE(pair);
  // Two layers are checked: the outer value says that loading succeeded, the inner pointer that
  // there is a pair to dereference.
  ASSERT_TRUE(*pair);
  EXPECT_EQ(globs_of((*pair)->ignore), fixed_exclusion_globs());
  EXPECT_TRUE((*pair)->view.rules.empty());
  expect_matches(**pair,
                 {{".vesk", true, PairMatch::Ignore},
                  {".zub", true, PairMatch::Ignore},
                  {"a/b/.vesk", true, PairMatch::Ignore},
                  {"docs/report~mine", false, PairMatch::Ignore},
                  {"report~THEIRS", false, PairMatch::Ignore},
                  {"x/y~base", true, PairMatch::Ignore},
                  {"src/main.c.ab12.~vesktemp", false, PairMatch::Ignore},
                  {"src/main.c", false, PairMatch::None},
                  {"mine", false, PairMatch::None},
                  {".vesk2", true, PairMatch::None}},
                 "no files");
}

TEST(IgnoreFilter, ChoosesTheIgnoreFile) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> prepare;
    std::vector<Probe> probes;
    // Rules expected from the chosen file alone; the fixed exclusions are added to this number in
    // the loop below.
    size_t user_rules;
  };
  const Case cases[] = {
      {"only .veskignore",
       [](const TempDir& root) { root.write(".veskignore", "*.o\n"); },
       {{"lib/x.o", false, PairMatch::Ignore}},
       1},
      {"only .zubignore",
       [](const TempDir& root) { root.write(".zubignore", "*.o\n"); },
       {{"lib/x.o", false, PairMatch::Ignore}},
       1},
      {"both: .zubignore is not read",
       [](const TempDir& root) {
         // The files hold one and two rules, so a total of one user rule proves that the second
         // file was neither merged nor used instead. `x.tmp` staying unmatched shows the same
         // through a probe.
         root.write(".veskignore", "*.o\n");
         root.write(".zubignore", "*.tmp\n*.log\n");
       },
       {{"x.o", false, PairMatch::Ignore}, {"x.tmp", false, PairMatch::None}},
       1},
      {"directory .veskignore is chosen and yields no rules",
       [](const TempDir& root) {
         // A directory of that name still counts as present, so the choice does not fall through
         // to `.zubignore`: `x.tmp` stays unmatched, yet loading succeeds and the fixed exclusions
         // still apply.
         std::filesystem::create_directory(root / ".veskignore");
         root.write(".zubignore", "*.tmp\n");
       },
       {{"x.tmp", false, PairMatch::None}, {"a~mine", false, PairMatch::Ignore}},
       0},
      {"dangling .veskignore link leaves .zubignore",
       [](const TempDir& root) {
         // The link target is never created. The link itself is there, but it does not count as an
         // ignore file, so the other file is read.
         std::filesystem::create_symlink(root / "absent", root / ".veskignore");
         root.write(".zubignore", "*.tmp\n");
       },
       {{"x.tmp", false, PairMatch::Ignore}},
       1},
      {"user rules cannot re-include repository files",
       [](const TempDir& root) { root.write(".veskignore", "!keep~mine\n!.vesk/\n"); },
       {{"keep~mine", false, PairMatch::Ignore}, {".vesk", true, PairMatch::Ignore}},
       2},
  };
  // Taken from the built list instead of a literal, so the totals below follow the patterns in
  // fixed_exclusion_globs.
  const size_t fixed = fixed_exclusion_globs().size();
  for (const Case& c : cases) {
    TempDir root;
    c.prepare(root);
    auto pair = load_ignore_filter_blocking(root.path());
    // A failed ASSERT leaves the whole test, so the cases after it do not run; the name in the
    // message tells how far the table got.
    ASSERT_TRUE(pair && *pair) << c.name;
    // In the re-include case both negated rules are still counted, so they are loaded and merely
    // lose to the fixed exclusions.
    EXPECT_EQ((*pair)->ignore.rules.size(), c.user_rules + fixed) << c.name;
    EXPECT_TRUE((*pair)->view.rules.empty()) << c.name;
    expect_matches(**pair, c.probes, c.name);
  }
}

TEST(IgnoreFilter, ViewRulesComeFromTheRepositoryDirectory) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> prepare;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {".vesk/view",
       [](const TempDir& root) { root.write(".vesk/view", "docs/\n"); },
       {{"docs", true, PairMatch::View}, {"src", true, PairMatch::None}}},
      {".zub directory: .zub/view is read, not .vesk/view",
       [](const TempDir& root) {
         // Each file names a different directory, so the probes reveal which one was read: `docs`
         // matching and `src` not matching means only `.zub/view` counted.
         root.write(".zub/view", "docs/\n");
         root.write(".vesk/view", "src/\n");
       },
       {{"docs", true, PairMatch::View}, {"src", true, PairMatch::None}}},
      {".zub file: .vesk/view is read",
       [](const TempDir& root) {
         // Here `.zub` is a plain file whose text would itself be a valid view rule. `docs` must
         // stay unmatched, which shows that its content is not taken for rules.
         root.write(".zub", "docs/\n");
         root.write(".vesk/view", "src/\n");
       },
       {{"src", true, PairMatch::View}, {"docs", true, PairMatch::None}}},
      {"ignore rules are asked first",
       [](const TempDir& root) {
         // `x.o` matches a rule in both files and must come back as Ignore, while `build` is named
         // only by the view file and comes back as View.
         root.write(".veskignore", "*.o\n");
         root.write(".vesk/view", "*.o\nbuild/\n");
       },
       {{"x.o", false, PairMatch::Ignore}, {"build", true, PairMatch::View}}},
  };
  for (const Case& c : cases) {
    TempDir root;
    c.prepare(root);
    auto pair = load_ignore_filter_blocking(root.path());
    ASSERT_TRUE(pair && *pair) << c.name;
    expect_matches(**pair, c.probes, c.name);
    // The view rules stay out of the ignore rules.
    for (const Probe& probe : c.probes) {
      // Only View probes qualify, since a path expected as Ignore must match the ignore rules.
      // Asking those rules alone makes the check independent of the order in which
      // filter_pair_match consults the two sets.
      if (probe.expected != PairMatch::View) continue;
      EXPECT_FALSE(filter_matches((*pair)->ignore, repo_path_from_str(probe.path), probe.is_directory))
          << c.name << ": " << probe.path;
    }
  }
}

TEST(IgnoreFilter, RejectedRuleInEitherFileLeavesNoRules) {
  struct Case {
    std::string file;
    std::string content;
  };
  // Two of the contents put an acceptable rule before the rejected one, so an empty result shows
  // that the rules already parsed are dropped too.
  const Case cases[] = {
      {".veskignore", "*.o\n!**/keep.o\n"},
      {".zubignore", "!**\n"},
      {".vesk/view", "build/\n!**/build/keep\n"},
  };
  for (const Case& c : cases) {
    TempDir root;
    root.write(".veskignore", "*.tmp\n");
    // While `.veskignore` exists, `.zubignore` is not read, and its bad rule would go unnoticed.
    if (c.file == ".zubignore") std::filesystem::remove(root / ".veskignore");
    root.write(c.file, c.content);
    EXPECT_FALSE(load_ignore_filter_blocking(root.path())) << c.file;
    EXPECT_FALSE(base::block_on(load_ignore_filter(root.path()))) << c.file;
  }
}

TEST(IgnoreFilter, AsynchronousFormReadsTheSameFiles) {
  TempDir root;
  // Writing this file also creates the `.zub` directory, which is what moves the view rules away
  // from `.vesk/view`.
  root.write(".zub/view", "docs/\n");
  root.write(".zubignore", "*.o\n");
  auto pair = base::block_on(load_ignore_filter(root.path()));
  ASSERT_TRUE(pair && *pair);
  expect_matches(**pair,
                 {{"x.o", false, PairMatch::Ignore},
                  {"docs", true, PairMatch::View},
                  {"d/.zub", true, PairMatch::Ignore},
                  {"src", true, PairMatch::None}},
                 "async");
}

}  // namespace
}  // namespace vesk::revision
