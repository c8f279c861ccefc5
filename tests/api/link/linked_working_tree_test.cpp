// The working-tree operations inside linked repositories through their exports: stage and unstage
// two links down, a commit scoped to the link that commits the linked repositories and stages the
// link's new pin in the host, one scoped to the link inside the linked repository, whose new pin is
// staged in that repository and pinned in turn by the host, a commit of everything, and the dirty
// marking and stage move that leave the linked repositories alone.
#include "api/link/linked_working_tree.h"

namespace vesk::api::testing {
namespace {

TEST_F(LinkedWorkingTree, StageAndUnstageTwoLinksDown) {
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  FileStageHost staged;
  ASSERT_EQ(stage(staged, {in_tree("ext/vendor/inner/new.c")}), 0) << staged.result;
  EXPECT_TRUE(revision::has_all(innermost_flags("inner/new.c"), revision::node_flags::StagedAdd));

  FileStageHost unstaged;
  ASSERT_EQ(unstage(unstaged, {in_tree("ext/vendor/inner/new.c")}), 0) << unstaged.result;
  EXPECT_FALSE(innermost_flags("inner/new.c") & revision::node_flags::Staged);
}

TEST_F(LinkedWorkingTree, ACommitScopedToTheLinkCommitsInsideAndStagesTheNewPin) {
  std::string result;
  EXPECT_EQ(commit_link(result, "ext"), 21) << result;  // nothing staged yet
  EXPECT_EQ(result, "Nothing staged for commit");

  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  FileStageHost staged;
  ASSERT_EQ(stage(staged, {in_tree("ext/vendor/inner/new.c")}), 0) << staged.result;
  EXPECT_EQ(commit_link(result, "elsewhere"), 24) << result;
  EXPECT_TRUE(committed.empty());
  ASSERT_EQ(commit_link(result, "ext"), 0) << result;
  EXPECT_EQ(committed, (std::vector<base::Id16>{third_id, linked_id}));
  // The committed file is no longer a staged change inside the links; the host stages the pin.
  EXPECT_FALSE(innermost_flags("inner/new.c") & revision::node_flags::Staged);
  with_repository([&](revision::RepositoryRef host) {
    auto states = revision::repository_states(host);
    revision::StateRef pinned = run(revision::load_link_states(host, *states)).value().staged;
    const revision::Node link = run(revision::read_node_in_state(pinned, *states, ext)).value();
    EXPECT_TRUE(link.flags & revision::node_flags::Staged);
    auto linked = run(revision::connect_repository_remote(host, linked_id));
    EXPECT_EQ(*run(revision::load_branch_head(linked, branch)), link.address.address);
  });
}

TEST_F(LinkedWorkingTree, ACommitScopedToTheInnerLinkRepinsItAtEveryLevel) {
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  FileStageHost staged;
  ASSERT_EQ(stage(staged, {in_tree("ext/vendor/inner/new.c")}), 0) << staged.result;
  std::string result;
  ASSERT_EQ(commit_link(result, "ext/vendor"), 0) << result;
  EXPECT_EQ(committed, std::vector<base::Id16>{third_id});
  EXPECT_FALSE(innermost_flags("inner/new.c") & revision::node_flags::Staged);
  EXPECT_TRUE(revision::has_all(innermost_flags("inner/new.c"), revision::node_flags::File));
  with_repository([&](revision::RepositoryRef host) {
    auto states = revision::repository_states(host);
    revision::StateRef pinned = run(revision::load_link_states(host, *states)).value().staged;
    const revision::Node ext_link = run(revision::read_node_in_state(pinned, *states, ext)).value();
    EXPECT_TRUE(ext_link.flags & revision::node_flags::Staged);
    auto linked = run(revision::connect_repository_remote(host, linked_id));
    EXPECT_EQ(*run(revision::load_branch_head(linked, branch)), linked_revision) << "the linked repository stays";
    EXPECT_NE(ext_link.address.address, linked_revision) << "the host pins the linked repository's staged state";
    auto linked_states = revision::repository_states(linked);
    revision::StateRef middle = run(revision::deserialize_state(ext_link.address.address, *linked_states)).value();
    EXPECT_EQ(revision::state_parent(*middle), linked_revision);
    const revision::Node vendor_link = run(revision::read_node_in_state(middle, *linked_states, vendor)).value();
    EXPECT_TRUE(vendor_link.flags & revision::node_flags::Staged);
    auto third = run(revision::connect_repository_remote(host, third_id));
    EXPECT_EQ(*run(revision::load_branch_head(third, branch)), vendor_link.address.address);
    const std::vector<revision::LinkEntry> entries = run(revision::load_link_list(middle, *linked_states)).value();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].signature, vendor_link.address.address);
  });

  // The outer link then has only the new pin to commit; the inner one has nothing left.
  ASSERT_EQ(commit_link(result, "ext"), 0) << result;
  EXPECT_EQ(committed, std::vector<base::Id16>{linked_id});
}

TEST_F(LinkedWorkingTree, ACommitOfEverythingCommitsTheLinksFirstAndTheTreeMatchesIt) {
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  FileStageHost staged;
  ASSERT_EQ(stage(staged, {in_tree("ext/vendor/inner/new.c")}), 0) << staged.result;
  std::string result;
  ASSERT_EQ(commit_link(result, ""), 0) << result;
  EXPECT_EQ(committed, (std::vector<base::Id16>{third_id, linked_id, id_of(0x42)}));
  EXPECT_TRUE(revision::has_all(innermost_flags("inner/new.c", true), revision::node_flags::File));
  EXPECT_FALSE(innermost_flags("inner/new.c", true) & revision::node_flags::Staged);

  // The working tree is what was committed: staging the file again finds nothing to stage, and a
  // reset brings an edit back to the committed bytes.
  FileStageHost again;
  ASSERT_EQ(stage(again, {in_tree("ext/vendor/inner/new.c")}), 0) << again.result;
  EXPECT_EQ(again.finished.total, 0u);
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "edited");
  VeskCommonArgs common = common_args();
  const std::string path = in_tree("ext/vendor/inner/new.c");
  VeskStringView views[] = {VeskStringView{path.data(), path.size()}};
  VeskFileResetArgs args{};
  args.paths = VeskStringViewArray{views, 1};
  FileStageHost reset;
  ASSERT_EQ(vesk_file_reset(&common, &args, &reset, &FileStageHost::callback), 0) << reset.result;
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "new");
}

TEST_F(LinkedWorkingTree, DirtyMarkingLeavesPathsInsideTheLinksAlone) {
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  std::filesystem::remove(tree.path() / "ext" / "src" / "lib.c");
  FileStageHost host;
  ASSERT_EQ(dirty(host, {in_tree("ext/vendor/inner/new.c"), in_tree("ext/src/lib.c"), in_tree("ext")}), 0)
      << host.result;
  EXPECT_EQ(innermost_flags("inner/new.c"), 0xFFFF) << "no dirty add inside the links";
  EXPECT_TRUE(revision::has_all(innermost_flags("inner/deep.c"), revision::node_flags::File));
  EXPECT_FALSE(innermost_flags("inner/deep.c") & revision::node_flags::Dirty);
}

// A move with either end inside a linked repository is refused before anything is stored: the host
// file would otherwise be hung under a node of another repository's state.
TEST_F(LinkedWorkingTree, AMoveWithAnEndInsideTheLinksIsRefusedAndNothingChanges) {
  write_file(tree.path() / "top.c", "top");
  FileStageHost added;
  ASSERT_EQ(stage(added, {in_tree("top.c")}), 0) << added.result;
  const std::optional<base::Address> before = staged_anchor();
  ASSERT_TRUE(before.has_value());
  write_file(tree.path() / "ext" / "src" / "moved.c", "lib");
  write_file(tree.path() / "ext" / "src" / "top.c", "top");
  const struct {
    const char* from;
    const char* to;
  } cases[] = {
      {"ext/src/lib.c", "ext/src/moved.c"},  // the source inside
      {"top.c", "ext/src/lib.c"},            // an existing destination inside
      {"top.c", "ext/src/top.c"},            // a new destination inside
      {"top.c", "ext/vendor/top.c"},         // below the inner link's mount point
  };
  write_file(tree.path() / "ext" / "vendor" / "top.c", "top");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    FileStageHost host;
    EXPECT_NE(move(host, c.from, c.to), 0);
    EXPECT_EQ(host.result, "Links not yet implemented, cannot perform actions in other repositories");
    EXPECT_TRUE(host.stores.empty());
    EXPECT_EQ(staged_anchor(), before);
  }
  EXPECT_EQ(innermost_flags("inner/top.c"), 0xFFFF);
}

}  // namespace
}  // namespace vesk::api::testing
