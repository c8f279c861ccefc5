// Changes of a linked repository moved onto the link path: the part below the target path is put
// below the link path, with single separators, and moves carry both their paths.
#include "revision/link/link_remap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::revision::testing {
namespace {

NodeChange change_at(std::string_view path, std::optional<std::string_view> from = std::nullopt) {
  NodeChange change;
  change.path = repo_path_from_str(path);
  if (from) change.from_path = repo_path_from_str(*from);
  return change;
}

TEST(RemapChangesToLinkPath, PathsBelowTheTargetLandBelowTheLinkPath) {
  const struct {
    std::string_view link, target, path, expected;
  } cases[] = {
      {"c/d", "", "a/b", "c/d/a/b"},       // the linked root: paths kept whole
      {"c/d", "src", "src/x.c", "c/d/x.c"},
      {"c/d", "src", "src", "c/d"},         // the target itself becomes the link path
      {"a/", "", "/b", "a/b"},              // one separator between the parts
      {"", "src", "src/x.c", "x.c"},        // a link at the root
  };
  for (const auto& c : cases) {
    auto remapped = remap_changes_to_link_path(repo_path_from_str(c.link), repo_path_from_str(c.target),
                                               {change_at(c.path)});
    ASSERT_EQ(remapped->size(), 1u);
    EXPECT_EQ((*remapped)[0].path.text(), c.expected) << c.link << " " << c.target << " " << c.path;
    EXPECT_FALSE((*remapped)[0].from_path.has_value());
  }
}

TEST(RemapChangesToLinkPath, MovesCarryBothPathsInListOrder) {
  auto remapped = remap_changes_to_link_path(repo_path_from_str("ext"), repo_path_from_str("src"),
                                             {change_at("src/new.c", "src/old.c"), change_at("src/b.c")});
  ASSERT_EQ(remapped->size(), 2u);
  EXPECT_EQ((*remapped)[0].path.text(), "ext/new.c");
  EXPECT_EQ((*remapped)[0].from_path->text(), "ext/old.c");
  EXPECT_EQ((*remapped)[1].path.text(), "ext/b.c");
}

TEST(RemapConflictsToLinkPath, OnlyPairsInsideTheTargetAreMovedInOrder) {
  std::vector<NodeChangePair> conflicts{
      {change_at("src/a.c"), change_at("src/a.c")},
      {change_at("docs/r"), change_at("docs/r")},         // outside the mounted directory
      {change_at("srcx/b.c"), change_at("srcx/b.c")},     // a sibling sharing the prefix
      {change_at("src/n.c", "docs/o.c"), change_at("src/n.c")},  // moved in from outside
      {change_at("SRC/u/c.c"), change_at("src/u/c.c")},
  };
  auto remapped = remap_conflicts_to_link_path(repo_path_from_str("libs/ext"), repo_path_from_str("src"),
                                               std::move(conflicts));
  ASSERT_EQ(remapped.size(), 2u);
  EXPECT_EQ(remapped[0].first.path.text(), "libs/ext/a.c");
  EXPECT_EQ(remapped[0].second.path.text(), "libs/ext/a.c");
  EXPECT_EQ(remapped[1].first.path.text(), "libs/ext/u/c.c");
  EXPECT_EQ(remapped[1].second.path.text(), "libs/ext/u/c.c");

  auto whole = remap_conflicts_to_link_path(repo_path_from_str("ext"), empty_repo_path(),
                                            {{change_at("docs/r"), change_at("docs/r")}});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].second.path.text(), "ext/docs/r");
}

}  // namespace
}  // namespace vesk::revision::testing
