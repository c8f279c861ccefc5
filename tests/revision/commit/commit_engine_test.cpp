// The commit of a staged state end to end: the revision written, the references moved, the nodes
// that were only dirty taken out, deletions removed, and the checks that refuse a commit.
#include <gtest/gtest.h>

#include "revision/branch/branch_heads.h"
#include "revision/commit/commit_records.h"
#include "revision/commit/tree_root.h"
#include "revision/state/link_records.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "error_set/traced_text.h"
#include "commit_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::CommitError;

base::Address blake3_of(std::string_view text) {
  return base::hash_bytes_blake3({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

class CommitEngineTest : public CommitTest {
 protected:
  // The first revision: a.txt and d/b.txt added; "junk" seen in the working tree only.
  base::Address commit_first_revision() {
    StateRef staged = staged_on_current();
    add_staged_file(staged, "a.txt", "alpha", kRootNode, "a.txt");
    const NodeId d = add_dir(staged, "d", kRootNode);
    add_staged_file(staged, "b.txt", "bravo", d, "d/b.txt");
    stage(staged, d, node_flags::StagedAdd);
    write_file("junk", "x");
    const NodeId junk = add_file(staged, "junk", "x", kRootNode);
    mark_dirty(staged, junk, node_flags::DirtyAdd);
    store_staged(staged);
    auto committed = commit("first");
    EXPECT_TRUE(committed.has_value()) << (committed ? std::string() : error_set::traced_to_string(committed.error()));
    return committed.value_or(base::Address{});
  }

  NodeId find(const StateRef& state, std::string_view path) {
    auto found = run(find_node_link(state, *states, path));
    return found ? found->node : kNoNode;
  }

  std::vector<DeltaEntry> delta_of(const StateRef& state) {
    auto bytes = run(load_delta_block(state, *states));
    EXPECT_TRUE(bytes.has_value());
    return bytes && *bytes ? decode_delta_entries(**bytes) : std::vector<DeltaEntry>{};
  }
};

TEST_F(CommitEngineTest, FirstCommitWritesRevisionAndMovesReferences) {
  const base::Address revision = commit_first_revision();
  StateRef state = open(revision);
  EXPECT_EQ(state_revision_number(*state), 1u);
  EXPECT_EQ(state_parent(*state), base::Address{});

  const Node a = node_of(state, find(state, "a.txt"));
  EXPECT_EQ(a.flags, node_flags::File);
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.address.address, blake3_of("alpha"));
  EXPECT_NE(a.address.id, base::Id16{});  // a new file gets an id of its own
  EXPECT_EQ(node_of(state, find(state, "d")).flags, node_flags::NoFlags);
  EXPECT_EQ(find(state, "junk"), kNoNode);

  auto tree_header = run(load_tree(state, *states));
  ASSERT_TRUE(tree_header.has_value());
  EXPECT_NE(tree_root_hash(*tree_header), base::Address{});
  EXPECT_EQ(tree_total_size(*tree_header), 10u);
  EXPECT_EQ(node_of(state, kRootNode).size, 0u);  // the root's hash and size live in the tree record

  // a.txt, d and d/b.txt are journalled as additions.
  size_t additions = 0;
  for (const DeltaEntry& entry : delta_of(state)) additions += entry.action == 1 ? 1 : 0;
  EXPECT_EQ(additions, 3u);

  auto anchor = run(load_current_anchor(repository));
  ASSERT_TRUE(anchor.has_value());
  EXPECT_EQ(anchor->address, revision);
  EXPECT_EQ(anchor->branch, branch);
  auto head = run(load_branch_head(repository, branch));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, revision);
  auto staged = run(load_staged_anchor(repository));
  ASSERT_TRUE(staged.has_value());
  EXPECT_FALSE(staged->has_value());
}

TEST_F(CommitEngineTest, SecondCommitChangesAndDeletesOnTopOfFirst) {
  const base::Address first = commit_first_revision();
  StateRef staged = staged_on_current();
  write_file("a.txt", "alpha two");
  stage(staged, find(staged, "a.txt"), node_flags::StagedModify);
  // Staging a directory's deletion marks everything below it too.
  stage(staged, find(staged, "d/b.txt"), node_flags::StagedDelete);
  stage(staged, find(staged, "d"), node_flags::StagedDelete);
  store_staged(staged);
  auto second = commit("second");
  ASSERT_TRUE(second.has_value()) << error_set::traced_to_string(second.error());

  StateRef state = open(*second);
  EXPECT_EQ(state_parent(*state), first);
  EXPECT_EQ(state_revision_number(*state), 2u);
  EXPECT_EQ(find(state, "d"), kNoNode);
  EXPECT_EQ(find(state, "d/b.txt"), kNoNode);
  const Node a = node_of(state, find(state, "a.txt"));
  EXPECT_EQ(a.address.address, blake3_of("alpha two"));
  EXPECT_EQ(node_of(open(first), find(open(first), "a.txt")).address.id, a.address.id);  // the file keeps its id

  size_t deletes = 0;
  for (const DeltaEntry& entry : delta_of(state)) deletes += entry.action == 2 ? 1 : 0;
  EXPECT_EQ(deletes, 2u);  // d and d/b.txt
  auto tree_header = run(load_tree(state, *states));
  ASSERT_TRUE(tree_header.has_value());
  EXPECT_EQ(tree_total_size(*tree_header), 9u);
}

// More files than the dispatcher's queue and its running tasks hold together: the walk waits for
// room and the dispatcher for its tasks, and every file is still stored once, with its own content.
TEST_F(CommitEngineTest, MoreFilesThanTheQueueAndTheRunningTasksHoldAreAllCommitted) {
  constexpr size_t kDirectories = 4;
  const size_t files = kFileJobCapacity + kLiveFileTaskLimit + kDirectories;
  StateRef staged = staged_on_current();
  std::vector<NodeId> directories;
  for (size_t d = 0; d < kDirectories; ++d) {
    directories.push_back(add_dir(staged, "d" + std::to_string(d), kRootNode));
    stage(staged, directories.back(), node_flags::StagedAdd);
  }
  std::vector<std::string> paths;
  for (size_t n = 0; n < files; ++n) {
    const std::string name = "f" + std::to_string(n);
    paths.push_back("d" + std::to_string(n % kDirectories) + "/" + name);
    add_staged_file(staged, name, "content " + std::to_string(n), directories[n % kDirectories], paths.back());
  }
  store_staged(staged);
  auto committed = commit("many");
  ASSERT_TRUE(committed.has_value()) << error_set::traced_to_string(committed.error());

  StateRef state = open(*committed);
  for (size_t n = 0; n < files; ++n) {
    const Node file = node_of(state, find(state, paths[n]));
    ASSERT_EQ(file.flags, node_flags::File) << paths[n];
    ASSERT_EQ(file.address.address, blake3_of("content " + std::to_string(n))) << paths[n];
  }
  size_t additions = 0;
  for (const DeltaEntry& entry : delta_of(state)) additions += entry.action == 1 ? 1 : 0;
  EXPECT_EQ(additions, files + kDirectories);
}

// Small files are stored in batches and the others one by one; a file the batch cannot take (empty,
// larger than a batch reads, or grown past that since it was staged) is committed alone all the same,
// and every node ends with its file's content, size and executable bit.
TEST_F(CommitEngineTest, FilesOfEveryKindAreCommittedWithTheirContent) {
  struct Case {
    const char* path;
    std::string staged;   // the content when staged
    std::string content;  // the content at the commit
    bool executable;
  };
  const std::string small = "small file";
  const std::string large(100 * 1024, 'L');
  const Case cases[] = {
      {"small.txt", small, small, false},
      {"tool.sh", "#!/bin/sh\n", "#!/bin/sh\n", true},
      {"empty.txt", "", "", false},
      {"large.bin", large, large, false},
      {"grown.txt", small, large + "grown", false},
  };
  StateRef staged = staged_on_current();
  for (const Case& c : cases) {
    add_staged_file(staged, c.path, c.staged, kRootNode, c.path);
    write_file(c.path, c.content);
    if (c.executable) {
      std::filesystem::permissions(tree.path() / c.path, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    }
  }
  store_staged(staged);
  auto committed = commit("kinds");
  ASSERT_TRUE(committed.has_value()) << error_set::traced_to_string(committed.error());

  StateRef state = open(*committed);
  for (const Case& c : cases) {
    const Node file = node_of(state, find(state, c.path));
    EXPECT_EQ(file.flags, node_flags::File) << c.path;
    EXPECT_EQ(file.size, c.content.size()) << c.path;
    EXPECT_EQ(file.mode, c.executable ? 1 : 0) << c.path;
    EXPECT_EQ(file.address.address, c.content.empty() ? base::Address{} : blake3_of(c.content)) << c.path;
  }
}

TEST_F(CommitEngineTest, RefusedCommitsWriteNothing) {
  auto nothing = commit();
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(nothing.error().inner.is<error_set::NothingStaged>());

  const base::Address first = commit_first_revision();
  // The same tree staged again is refused unless forced.
  StateRef same = staged_on_current();
  stage(same, find(same, "a.txt"), node_flags::StagedModify);
  store_staged(same);
  auto identical = commit();
  ASSERT_FALSE(identical.has_value());
  EXPECT_TRUE(identical.error().inner.is<error_set::NothingStaged>());
  EXPECT_EQ(run(load_current_anchor(repository))->address, first);

  // Another instance moved the branch on.
  base::Address elsewhere;
  elsewhere.bytes.fill(0xEE);
  ASSERT_TRUE(run(store_branch_head(repository, branch, elsewhere, false)).has_value());
  write_file("a.txt", "changed");
  auto advanced = commit();
  ASSERT_FALSE(advanced.has_value());
  EXPECT_TRUE(advanced.error().inner.is<error_set::BranchAdvanced>());
  auto forced = commit("forced", CommitSwitches{true, false});
  ASSERT_TRUE(forced.has_value()) << error_set::traced_to_string(forced.error());
  EXPECT_EQ(state_parent(*open(*forced)), first);
}

TEST_F(CommitEngineTest, UnresolvedConflictIsRefusedAndResolvedOneLosesSideCopies) {
  commit_first_revision();
  StateRef staged = staged_on_current();
  const NodeId a = find(staged, "a.txt");
  change_flags(staged, a, node_flags::File | node_flags::StagedMergeConflict);
  stage(staged, kRootNode, node_flags::Staged);
  store_staged(staged);
  auto conflicted = commit();
  ASSERT_FALSE(conflicted.has_value());
  EXPECT_TRUE(conflicted.error().inner.is<error_set::Conflict>());

  StateRef resolved = staged_on_current();
  const NodeId resolved_a = find(resolved, "a.txt");
  change_flags(resolved, resolved_a, node_flags::File | node_flags::StagedMergeResolved);
  stage(resolved, kRootNode, node_flags::Staged);
  store_staged(resolved);
  write_file("a.txt", "merged");
  write_file("a.txt~mine", "m");
  write_file("a.txt~theirs", "t");
  auto committed = commit();
  ASSERT_TRUE(committed.has_value()) << error_set::traced_to_string(committed.error());
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "a.txt~mine"));
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "a.txt~theirs"));
}

TEST_F(CommitEngineTest, NoLocalUpdateWritesRevisionOnly) {
  StateRef staged = staged_on_current();
  add_staged_file(staged, "a.txt", "alpha", kRootNode, "a.txt");
  store_staged(staged);
  const auto staged_before = run(load_staged_anchor(repository));
  auto committed = commit("dry", CommitSwitches{false, true});
  ASSERT_TRUE(committed.has_value()) << error_set::traced_to_string(committed.error());
  EXPECT_EQ(state_revision_number(*open(*committed)), 1u);
  EXPECT_EQ(run(load_current_anchor(repository))->address, base::Address{});
  EXPECT_EQ(*run(load_staged_anchor(repository)), *staged_before);
}

TEST_F(CommitEngineTest, AnAddedLinkIsCommittedAsItStandsAndAChangedOneNeedsItsLinkedRevision) {
  base::Id16 linked;
  linked.bytes.fill(0x6B);
  base::Address pinned;
  pinned.bytes.fill(0x5A);
  StateRef staged = staged_on_current();
  add_staged_file(staged, "a.txt", "alpha", kRootNode, "a.txt");
  Node record = directory_record("lib");
  record.flags = node_flags::Link;
  record.address = base::AddressWithId{pinned, linked};
  record.child = 7;
  const NodeId link = add_node(staged, record, "lib", kRootNode);
  stage(staged, link, node_flags::StagedAdd);
  put_link_list(*staged, {LinkEntry{linked, branch, pinned, link, 0, 0}});
  mark_state_header_dirty(*staged);
  store_staged(staged);
  auto committed = commit("with a link");
  ASSERT_TRUE(committed.has_value()) << error_set::traced_to_string(committed.error());
  StateRef state = open(*committed);
  const Node kept = node_of(state, find(state, "lib"));
  EXPECT_EQ(kept.flags, node_flags::Link);
  EXPECT_EQ(kept.address.address, pinned);
  EXPECT_EQ(kept.address.id, linked);
  EXPECT_EQ(kept.child, 7u);

  // A link changed after it was committed has its linked repository committed first, which needs
  // the revision it pins; this one was never stored, so the commit fails and nothing moves.
  StateRef changed = staged_on_current();
  stage(changed, find(changed, "lib"), node_flags::StagedModify);
  store_staged(changed);
  auto refused = commit("changed link");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(run(load_current_anchor(repository))->address, *committed);
}

}  // namespace
}  // namespace vesk::revision::testing
