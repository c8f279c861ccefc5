/*
 * Checks the repository path type, which carries a text in its own spelling next to a lower-case
 * form. Paths are built from strings or through a pair of growing buffers, and can then be
 * narrowed from either end, ordered, compared for overlap, reduced to their topmost members or
 * walked prefix by prefix. Most tests look at both forms, because the two have to stay in step
 * even where their byte lengths differ.
 */
#include "revision/path/repo_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "revision/path/path_walk.h"

namespace vesk::revision {
namespace {

std::vector<std::string> texts(const std::vector<RepoPath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.emplace_back(p.text());
  return out;
}

TEST(RepoPath, RootReadsAsEmpty) {
  RepoPath root = empty_repo_path();
  EXPECT_TRUE(root.is_root());
  EXPECT_EQ(file_name_of_path(root), "");
  EXPECT_FALSE(parent_text_of_path(root).has_value());
  // The root has no parent, so narrowing it leaves it as it is.
  parent_view(root);
  EXPECT_TRUE(root.is_root());
  EXPECT_EQ(path_depth(root), 1u);
  EXPECT_EQ(join_to_fs_path(root, "/base").native(), "/base/");
  EXPECT_EQ(join_to_fs_path(root, "/base/").native(), "/base/");
}

TEST(RepoPath, LowerCaseFormFollowsUnicodeRules) {
  struct Case {
    std::string component;
    std::string lower;
  };
  // Some literals are split because a hex escape swallows every hex digit after it: "\x84B" would
  // be read as one escape and not as a byte followed by B.
  const Case cases[] = {
      {"README.md", "readme.md"},
      {"\xC3\x84" "B", "\xC3\xA4" "b"},                                      // ÄB -> äb
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},              // ΣΑΣ -> σας (final sigma)
      {"\xCE\xA3", "\xCF\x83"},                                              // lone Σ -> σ
      {"\xC4\xB0x", "i\xCC\x87x"},                                           // İ -> i + combining dot
      {"STRASSE\xE1\xBA\x9E", "strasse\xC3\x9F"},                            // ẞ -> ß
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
  };
  for (const auto& c : cases) {
    // The parent also shows that casing does not look across the separator: a lone Σ below Dir
    // stays σ and does not become a final ς.
    RepoPath child = child_path(repo_path_from_str("Dir"), c.component);
    EXPECT_EQ(child.text(), "Dir/" + c.component);
    EXPECT_EQ(child.lower(), "dir/" + c.lower) << c.component;
    EXPECT_EQ(lower_file_name_of_path(child), c.lower);
  }
  // U+0130 grows by one byte when lower-cased.
  EXPECT_EQ(repo_path_from_str("\xC4\xB0").lower().size(), 3u);
  // Final sigma is decided per component: the separator is neither cased nor case-ignorable.
  EXPECT_EQ(repo_path_from_str("\xCE\xA3\xCE\x91\xCE\xA3/x").lower(), "\xCF\x83\xCE\xB1\xCF\x82/x");
}

TEST(RepoPath, BuilderPushAndPop) {
  RepoPathBuf b = new_path_buffers();
  EXPECT_GE(b.text.capacity(), 256u);
  push_path_component(b, "A");
  push_path_component(b, "");
  // One push may bring several components. They are still separate for popping, so the first pop
  // below removes C and leaves A/B.
  push_path_component(b, "B/C");
  EXPECT_EQ(b.text, "A/B/C");
  EXPECT_EQ(b.lower, "a/b/c");
  RepoPathBuf trailing{"a/", "a/"};
  push_path_component(trailing, "b");
  EXPECT_EQ(trailing.text, "a/b");
  pop_last_component(b);
  EXPECT_EQ(b.text, "A/B");
  EXPECT_EQ(b.lower, "a/b");
  pop_last_component(b);
  pop_last_component(b);
  EXPECT_EQ(b.text, "");
  EXPECT_EQ(b.lower, "");
  // Popping an empty builder does nothing.
  pop_last_component(b);
  EXPECT_EQ(b.text, "");
}

TEST(RepoPath, Joining) {
  RepoPath root = empty_repo_path();
  EXPECT_EQ(join_path(root, "docs").text, "docs");
  RepoPath docs = repo_path_from_str("Docs");
  RepoPathBuf same = join_path(docs, "");
  EXPECT_EQ(same.text, "Docs");
  EXPECT_EQ(same.lower, "docs");
  RepoPathBuf child = join_path(docs, "A.TXT");
  EXPECT_EQ(child.text, "Docs/A.TXT");
  EXPECT_EQ(child.lower, "docs/a.txt");
  // The suffix is attached to the last component without a separator, in both forms.
  RepoPathBuf side = append_to_path(repo_path_from_str("a/F.txt"), "~MINE");
  EXPECT_EQ(side.text, "a/F.txt~MINE");
  EXPECT_EQ(side.lower, "a/f.txt~mine");

  struct Case {
    std::string first, second, expected;
  };
  // A slash on each side of the joint yields one separator, and an empty side yields none, so ""
  // and "b" give "b" and not "/b".
  const Case cases[] = {
      {"a/", "/b", "a/b"}, {"", "b", "b"}, {"a", "", "a"}, {"", "", ""}, {"ext/lib", "x/y", "ext/lib/x/y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path_texts(c.first, c.second).text, c.expected) << c.first << "+" << c.second;
    EXPECT_EQ(repo_path_from_parts(c.first, c.second).text(), c.expected);
  }
  EXPECT_EQ(join_to_fs_path(repo_path_from_str("a/b"), "/base").native(), "/base/a/b");
}

TEST(RepoPath, NarrowingViews) {
  // İ takes 2 bytes in the text but 3 in lower case, so the two forms need offsets of their own.
  // After two pops the rest begins at byte 5 of the text and at byte 6 of the lower-case form; one
  // shared offset would cut the latter in the wrong place.
  RepoPath p = repo_path_from_str("A/\xC4\xB0/C");
  EXPECT_EQ(file_name_of_path(p), "C");
  EXPECT_EQ(*parent_text_of_path(p), "A/\xC4\xB0");
  EXPECT_EQ(path_depth(p), 3u);

  RepoPath walk = p;
  EXPECT_EQ(pop_first_component(walk), "A");
  EXPECT_EQ(walk.text(), "\xC4\xB0/C");
  EXPECT_EQ(walk.lower(), "i\xCC\x87/c");
  EXPECT_EQ(pop_first_component(walk), "\xC4\xB0");
  EXPECT_EQ(walk.lower(), "c");
  EXPECT_EQ(pop_first_component(walk), "C");
  EXPECT_TRUE(walk.is_root());
  EXPECT_EQ(walk.lower(), "");

  RepoPath up = p;
  parent_view(up);
  EXPECT_EQ(up.text(), "A/\xC4\xB0");
  EXPECT_EQ(up.lower(), "a/i\xCC\x87");
  parent_view(up);
  EXPECT_EQ(up.text(), "A");
  parent_view(up);
  EXPECT_TRUE(up.is_root());
  EXPECT_EQ(p.text(), "A/\xC4\xB0/C") << "narrowing a copy leaves the original alone";

  RepoPath trailing = repo_path_from_str("c/");
  EXPECT_EQ(pop_first_component(trailing), "c");
  EXPECT_TRUE(trailing.is_root());
}

TEST(RepoPath, IntoBuffersReusesOrCopies) {
  // The reserved capacity matters for the pointer check below. A string as short as "a/B" could
  // otherwise live inside the string object, and its data pointer would change with a move even
  // though nothing was reallocated.
  RepoPathBuf b = new_path_buffers();
  push_path_component(b, "a/B");
  const char* data = b.text.data();
  RepoPath sole = repo_path_from_buffers(std::move(b));
  RepoPathBuf back = repo_path_into_buffers(std::move(sole));
  EXPECT_EQ(back.text.data(), data) << "the only reference hands its strings back";
  EXPECT_EQ(back.lower, "a/b");

  RepoPath shared = repo_path_from_str("x/Y/z");
  // The view shares its strings with the longer path, so they cannot be handed over. The narrowed
  // part is copied, and the original must still read x/Y/z.
  RepoPath view = shared;
  pop_first_component(view);
  RepoPathBuf copied = repo_path_into_buffers(std::move(view));
  EXPECT_EQ(copied.text, "Y/z");
  EXPECT_EQ(copied.lower, "y/z");
  EXPECT_EQ(shared.text(), "x/Y/z");

  // This path is the only holder of its strings but shows just part of them, so the buffers must
  // come back cut to "p" and not as "p/Q".
  RepoPath narrowed = repo_path_from_str("p/Q");
  parent_view(narrowed);
  RepoPathBuf exact = repo_path_into_buffers(std::move(narrowed));
  EXPECT_EQ(exact.text, "p");
  EXPECT_EQ(exact.lower, "p");
}

TEST(RepoPath, OrderIsByUnsignedBytes) {
  std::vector<RepoPath> paths;
  // The bytes of '-', '.', '/' and '0' are 0x2D to 0x30, so a-b and a.b sort between a and a/b: a
  // directory's children need not follow it directly. With signed bytes, ä (0xC3) would come first
  // instead of last.
  for (const char* t : {"a0", "a/b", "\xC3\xA4", "a.b", "a", "B", "a-b"}) paths.push_back(repo_path_from_str(t));
  std::stable_sort(paths.begin(), paths.end(), repo_path_less);
  EXPECT_EQ(texts(paths),
            (std::vector<std::string>{"B", "a", "a-b", "a.b", "a/b", "a0", "\xC3\xA4"}));
  EXPECT_TRUE(repo_path_from_str("a") == repo_path_from_str("a"));
  EXPECT_FALSE(repo_path_from_str("a") == repo_path_from_str("A"));
}

TEST(RepoPath, Overlap) {
  struct Case {
    std::string a, b;
    bool overlap;
  };
  // Overlap means that the paths are equal or that one contains the other by whole components, so
  // a shared beginning as in lib and libfoo/x does not count. The relation is symmetric, hence
  // both orders are tried.
  const Case cases[] = {
      {"", "x/y", true},   {"a", "a/b", true},  {"a/b", "a/b", true}, {"a/b", "a/bc", false},
      {"a/b", "a/c", false}, {"a", "b", false}, {"lib", "libfoo/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap) << c.a << " | " << c.b;
    EXPECT_EQ(paths_overlap(c.b, c.a), c.overlap) << c.b << " | " << c.a;
    EXPECT_EQ(repo_paths_overlap(repo_path_from_str(c.a), repo_path_from_str(c.b)), c.overlap);
  }
}

TEST(RepoPath, ReduceToTopPaths) {
  struct Case {
    std::vector<std::string> input;
    std::vector<std::string> expected;
  };
  // The result is in byte order, without duplicates and without paths below a kept one. An input
  // containing the root gives an empty list, just as an empty input does; minimize_paths is the
  // one that tells these apart.
  const Case cases[] = {
      {{"b/c", "a", "a/x", "b"}, {"a", "b"}},
      {{"a/x", "", "b"}, {}},
      {{}, {}},
      {{"a", "a", "ab", "a-b/c"}, {"a", "a-b/c", "ab"}},
      {{"lib/x", "libfoo", "lib"}, {"lib", "libfoo"}},
  };
  for (const auto& c : cases) {
    std::vector<RepoPath> input;
    for (const auto& t : c.input) input.push_back(repo_path_from_str(t));
    EXPECT_EQ(texts(reduce_to_top_paths(std::move(input))), c.expected);
  }
}

// The whole repository (none) is told apart from nothing named (an empty list), and the kept paths
// keep their own spelling and lower-case form.
TEST(RepoPath, MinimizePathsTellsTheWholeRepositoryFromNoPaths) {
  struct Case {
    std::vector<std::string> input;
    std::optional<std::vector<std::string>> expected;
  };
  // The last row is the tricky one. Sorted, it reads a/b, a/b-c, a/b/c, so a check against only
  // the most recently kept path would compare a/b/c with a/b-c and miss that a/b covers it.
  const Case cases[] = {
      {{}, std::vector<std::string>{}},
      {{""}, std::nullopt},
      {{"a/x", "", "b"}, std::nullopt},
      {{"B/c", "a", "a/x", "B", "a"}, std::vector<std::string>{"B", "a"}},
      {{"a/b/c", "a/b-c", "a/b"}, std::vector<std::string>{"a/b", "a/b-c"}},
  };
  for (const auto& c : cases) {
    std::vector<RepoPath> input;
    for (const auto& t : c.input) input.push_back(repo_path_from_str(t));
    auto minimized = minimize_paths(std::move(input));
    ASSERT_EQ(minimized.has_value(), c.expected.has_value()) << ::testing::PrintToString(c.input);
    if (!minimized) continue;
    EXPECT_EQ(texts(*minimized), *c.expected);
  }
  auto kept = minimize_paths({repo_path_from_str("Dir/Sub"), repo_path_from_str("Dir/Sub/File")});
  ASSERT_TRUE(kept && kept->size() == 1);
  EXPECT_EQ(kept->front().lower(), "dir/sub");
}

TEST(RepoPath, SortedPathWalkStartsSorted) {
  std::vector<RepoPath> input;
  for (const char* t : {"b", "a/c", "a"}) input.push_back(repo_path_from_str(t));
  SortedPathWalk walk = new_sorted_path_walk(std::move(input));
  EXPECT_EQ(texts(walk.paths), (std::vector<std::string>{"a", "a/c", "b"}));
  EXPECT_TRUE(walk.current.is_root());
  EXPECT_EQ(walk.taken, 0u);
}

TEST(RepoPath, PathWalkYieldsEachDirectoryPrefixOnceFromTheLastPath) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> yielded;
  };
  // The walk takes the sorted paths from the end and yields the prefixes not yet passed, parents
  // before children. In the fourth row d/g gives d and d/g, then d/e/f adds only d/e and d/e/f
  // because d is already out. The root itself is never yielded.
  const std::vector<Case> cases = {
      {{}, {}},
      {{""}, {}},
      {{"b", "a/c", "a"}, {"b", "a", "a/c"}},
      {{"a", "a/c", "b", "d/e/f", "d/g"}, {"d", "d/g", "d/e", "d/e/f", "b", "a", "a/c"}},
      {{"x/y", "x/y"}, {"x", "x/y"}},
      {{"ab/c", "a/b"}, {"ab", "ab/c", "a", "a/b"}},
  };
  for (const Case& c : cases) {
    std::vector<RepoPath> input;
    for (const std::string& t : c.paths) input.push_back(repo_path_from_str(t));
    SortedPathWalk walk = new_sorted_path_walk(std::move(input));
    std::vector<std::string> yielded;
    while (auto next = next_path_walk_entry(walk)) yielded.emplace_back(next->text());
    EXPECT_EQ(yielded, c.yielded) << ::testing::PrintToString(c.paths);
    // A finished walk keeps answering with nothing.
    EXPECT_FALSE(next_path_walk_entry(walk).has_value());
  }
}

TEST(RepoPath, PathWalkBuildsTheLowerCaseFormAlongside) {
  std::vector<RepoPath> input{repo_path_from_str("Dir/File.TXT")};
  SortedPathWalk walk = new_sorted_path_walk(std::move(input));
  auto top = next_path_walk_entry(walk);
  auto file = next_path_walk_entry(walk);
  ASSERT_TRUE(top && file);
  EXPECT_EQ(top->lower(), "dir");
  EXPECT_EQ(file->text(), "Dir/File.TXT");
  EXPECT_EQ(file->lower(), "dir/file.txt");
}

}  // namespace
}  // namespace vesk::revision
