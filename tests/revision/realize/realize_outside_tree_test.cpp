// Realization never writes outside the working tree or into the repository directory: a symbolic
// link where the target state holds a directory is an obstacle, paths in ".vesk" or ".zub" are left
// out, and a file whose name fills the whole file-name limit is still written through a temporary
// file beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "realize_fixture.h"

namespace vesk::revision::testing {
namespace {

using Action = NodeChangeAction;

// `outside` stands for a place beyond the working tree. Symbolic links in the tree point into it,
// and its files show whether anything was written through them.
class RealizeOutsideTree : public RealizeTest {
 protected:
  TempDir outside;
};

TEST_F(RealizeOutsideTree, NothingIsWrittenRemovedOrChangedThroughALinkedDirectory) {
  outside.write("x.txt", "keep");
  outside.write("gone.txt", "keep");
  // The tree has a link where the target has a directory, so sub/x.txt would resolve to x.txt in
  // `outside`.
  std::filesystem::create_directory_symlink(outside.path(), at("sub"));
  const NodeId sub = add_dir(target, "sub", kRootNode);
  // The last argument is the mode, and 1 asks for the execute bits. A chmod that followed the link
  // would therefore show on the outside file even if its text stayed the same.
  const NodeId x = add_file(target, "x.txt", "new content", sub, 1);
  const NodeId empty = add_file(target, "empty.txt", "", sub);
  const NodeId deeper = add_dir(target, "deeper", sub);
  // A deletion takes its node from the source state, so this file exists there and not in the
  // target.
  const NodeId gone = add_file(source, "gone.txt", "old", add_dir(source, "sub", kRootNode));
  struct Case {
    const char* what;
    std::vector<NodeChange> changes;
  };
  const Case cases[] = {
      {"a file with content", {change(Action::Add, "sub/x.txt", kNoNode, x)}},
      {"an empty file", {change(Action::Add, "sub/empty.txt", kNoNode, empty)}},
      {"a directory", {change(Action::Add, "sub/deeper", kNoNode, deeper)}},
      {"a deletion", {change(Action::Delete, "sub/gone.txt", gone, kNoNode)}},
  };
  // The cases run one after another on the same directories without a reset, which works because
  // each has to leave them as they were.
  for (const Case& c : cases) {
    EXPECT_FALSE(realize(c.changes).has_value()) << c.what;
    EXPECT_EQ(read_text(outside / "x.txt"), "keep") << c.what;
    EXPECT_EQ(read_text(outside / "gone.txt"), "keep") << c.what;
    EXPECT_FALSE(std::filesystem::exists(outside / "empty.txt")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(outside / "deeper")) << c.what;
    EXPECT_EQ(std::filesystem::status(outside / "x.txt").permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none)
        << c.what;
  }
  // The link itself has to survive as well: replacing it with a real directory would also leave
  // `outside` untouched, but would lose what stood at the path.
  EXPECT_TRUE(std::filesystem::is_symlink(at("sub")));
}

TEST_F(RealizeOutsideTree, ALinkWhereAFileGoesIsReplacedNotWrittenThrough) {
  outside.write("x.txt", "keep");
  std::filesystem::create_symlink(outside / "x.txt", at("x.txt"));
  // Both links lead to the same outside file. Opening e.txt for truncation through its link would
  // empty that file, which the check for "keep" would catch.
  std::filesystem::create_symlink(outside / "x.txt", at("e.txt"));
  const NodeId x = add_file(target, "x.txt", "new content", kRootNode);
  const NodeId e = add_file(target, "e.txt", "", kRootNode);
  ASSERT_TRUE(realize({change(Action::Add, "x.txt", kNoNode, x), change(Action::Add, "e.txt", kNoNode, e)}).has_value());
  EXPECT_EQ(read_text(outside / "x.txt"), "keep");
  // is_symlink looks at the entry itself, so this tells a replaced link from one whose target
  // happens to have the right text.
  EXPECT_FALSE(std::filesystem::is_symlink(at("x.txt")));
  EXPECT_EQ(read_text(at("x.txt")), "new content");
  EXPECT_FALSE(std::filesystem::is_symlink(at("e.txt")));
  EXPECT_EQ(std::filesystem::file_size(at("e.txt")), 0u);
}

TEST_F(RealizeOutsideTree, PathsInTheRepositoryDirectoryAreLeftOut) {
  tree.write(".vesk/config.toml", "mine");
  const NodeId vesk = add_dir(target, ".vesk", kRootNode);
  const NodeId config = add_file(target, "config.toml", "theirs", vesk);
  // The upper-case spelling has to be recognized as the repository directory too, so the
  // comparison of names can't depend on case.
  const NodeId zub = add_dir(target, ".ZUB", kRootNode);
  const NodeId planted = add_file(target, "id", "theirs", zub);
  const NodeId kept = add_file(target, "kept.txt", "kept", kRootNode);
  const NodeId old_config = add_file(source, "config.toml", "mine", add_dir(source, ".vesk", kRootNode));
  // Paths left out are no failure: the whole call succeeds and the ordinary file in the same list
  // is written.
  ASSERT_TRUE(realize({change(Action::Add, ".vesk/config.toml", kNoNode, config),
                       change(Action::Add, ".ZUB", kNoNode, zub), change(Action::Add, ".ZUB/id", kNoNode, planted),
                       change(Action::Delete, ".vesk/config.toml", old_config, kNoNode),
                       change(Action::Add, "kept.txt", kNoNode, kept)})
                  .has_value());
  EXPECT_EQ(read_text(at(".vesk/config.toml")), "mine");
  EXPECT_FALSE(std::filesystem::exists(at(".ZUB")));
  EXPECT_EQ(read_text(at("kept.txt")), "kept");
  // Skipped paths are not announced either; kept.txt is the one entry reported.
  EXPECT_EQ(events().entry_paths(), std::vector<std::string>{"kept.txt"});
}

TEST_F(RealizeOutsideTree, AFileNameOfTheFullLengthIsWritten) {
  // 255 bytes is the usual limit for one file name, so a temporary name formed by appending a
  // suffix to this one would be refused by the file system.
  const std::string name(255, 'n');
  const NodeId file = add_file(target, name, "long named", kRootNode);
  ASSERT_TRUE(realize({change(Action::Add, name, kNoNode, file)}).has_value());
  EXPECT_EQ(read_text(at(name)), "long named");
  // Counts the entries directly in the tree: the written file makes one, a leftover temporary file
  // would make two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path()), std::filesystem::directory_iterator()), 1)
      << "no temporary file stays behind";
}

}  // namespace
}  // namespace vesk::revision::testing
