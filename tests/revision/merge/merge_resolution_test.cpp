// The resolve cycle of a pending merge over real stores and a temporary working tree: the pending
// kind, the conflict-marker scan, resolving and unresolving paths with their events, and what is
// stored (or left alone) when a step refuses.
#include "revision/merge/conflict_resolution.h"
#include "revision/merge/conflict_unresolve.h"
#include "revision/merge/conflict_marker_scan.h"
#include "revision/merge/pending_merge.h"

#include <algorithm>

#include "merge_fixture.h"

namespace vesk::revision::testing {
namespace {

using node_flags::StagedMerge;
using node_flags::StagedMergeConflict;
using node_flags::StagedMergeMine;
using node_flags::StagedMergeResolved;

// Each row builds a fresh state from header flags and an optional link merge state, so the table
// pins both which bits make a merge pending and which bit wins when several are set.
TEST(PendingMergeKindTest, FlagsDecideInTheirOrder) {
  struct Case {
    uint32_t flags;
    bool link_merge_state;
    PendingMergeKind kind;
  };
  // 0x1C carries both 0x8 and 0x10 and gives CherryPick, so 0x8 must be asked before 0x10. 0x2
  // alone does not make a merge pending. The last two rows lack 0x4: a link merge state is then
  // enough to make the merge pending, and 0x10 still turns it into a revert.
  const Case cases[] = {
      {0x0, false, PendingMergeKind::None},          {0x4, false, PendingMergeKind::Merge},
      {0xC, false, PendingMergeKind::CherryPick},    {0x14, false, PendingMergeKind::Revert},
      {0x1C, false, PendingMergeKind::CherryPick},   {0x2, false, PendingMergeKind::None},
      {0x0, true, PendingMergeKind::Merge},          {0x10, true, PendingMergeKind::Revert},
  };
  for (const Case& c : cases) {
    StateRef state = new_empty_state();
    state->header.flags = c.flags;
    if (c.link_merge_state) state->header.link_merge_state = address_of(0x33);
    EXPECT_EQ(pending_merge_kind(*state), c.kind) << c.flags << " " << c.link_merge_state;
  }
}

TEST(ConflictMarkerScanTest, OnlyWholeMarkersAtALineStartBlock) {
  TempDir dir;
  // The explicit length is needed because the text holds zero bytes, at which a plain C string
  // would end. The byte order mark is a literal of its own because the "a" after it is a hex digit
  // and would be read into the \xFE escape.
  const std::string utf16_marker("\xFF\xFE" "a\0\n\0>\0>\0>\0>\0>\0>\0>\0 \0t\0\n\0", 24);
  const std::string utf16_plain("\xFF\xFE" "a\0\n\0=\0=\0\n\0", 12);
  struct Case {
    std::string content;
    bool markers;
  };
  // A run of seven characters counts when it opens a line and a space follows it, even if no line
  // break ends the file. Bare runs, indented ones and a lone separator may be ordinary text. Bytes
  // that are not valid UTF-8 make the whole file count as unmarked, even with a whole marker on a
  // later line.
  const Case cases[] = {
      {"one\n<<<<<<< mine\ntwo\n", true},
      {"one\r\n||||||| base\r\n", true},
      {">>>>>>> theirs", true},
      {"<<<<<<<\n=======\n>>>>>>>\n", false},
      {"  <<<<<<< indented\n", false},
      {"=======\n", false},
      {"\xC3\x28 not utf-8\n<<<<<<< later\n", false},
      {utf16_marker, true},
      {utf16_plain, false},
      {"", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto file = dir.write("case" + std::to_string(n++), c.content);
    EXPECT_EQ(working_file_has_conflict_markers(file), c.markers) << c.content;
  }
  // A file that is not there has no markers, which is why a deleted conflicted file can be
  // resolved.
  EXPECT_FALSE(working_file_has_conflict_markers(dir / "missing"));
}

// Fixture for the resolve cycle: pending_merge() stores a staged state and writes its working
// files, then resolve() and unresolve() run the calls under test on paths inside the temporary
// tree. Tests compare the staged address, the node flags and the recorded events afterwards.
class ResolveTest : public MergeTest {
 protected:
  // A pending merge with conflicts: clean.txt and marked.txt conflicted, merged.txt only merged,
  // mine.txt settled with the local side, d/inner.txt conflicted below a directory.
  base::Address pending_merge(uint32_t header_flags = 0x7) {
    StateRef state = new_empty_state();
    add_file(state, "clean.txt", StagedMergeConflict);
    add_file(state, "marked.txt", StagedMergeConflict);
    add_file(state, "merged.txt", StagedMerge);
    add_file(state, "mine.txt", StagedMergeMine);
    // The directory itself carries no conflict, so "d" can lead to a resolved file only if the
    // call walks down to inner.txt.
    const NodeId d = add_directory(state, "d", node_flags::Staged);
    add_file(state, "inner.txt", StagedMergeConflict, d);
    // The header is set apart from the node flags, so a test can store conflicted nodes under a
    // header that does not announce a conflict.
    state->header.flags |= header_flags;
    write_file("clean.txt", "settled\n");
    // The one working file with whole markers. It must stay in conflict, whether it is named or
    // reached through the tree.
    write_file("marked.txt", "a\n<<<<<<< current\nb\n=======\nc\n>>>>>>> merged\n");
    write_file("d/inner.txt", "settled\n");
    // The returned address is the staged anchor before the call under test; refusals are checked
    // against it.
    return store_staged(state);
  }

  // Caller paths are file-system paths: relative ones are taken from the process's directory.
  std::vector<std::string> in_tree(std::vector<std::string> names) const {
    for (std::string& name : names) {
      // Absolute names pass unchanged, so a test can also name a path outside the tree.
      if (!name.starts_with('/')) name = (tree.path() / name).string();
    }
    return names;
  }
  MergeResult<void> resolve(std::vector<std::string> paths, PendingMergeKind kind = PendingMergeKind::Merge) {
    return run(resolve_merge_conflicts(writable, in_tree(std::move(paths)), kind));
  }
  // The kind is fixed to Merge here; a test of another kind has to make the call itself.
  MergeResult<void> unresolve(std::vector<std::string> paths) {
    return run(unresolve_merge_conflicts(writable, in_tree(std::move(paths)), PendingMergeKind::Merge));
  }
  // Sorting keeps the comparison independent of the order in which a tree walk reports its files.
  std::vector<std::string> sorted_paths_of(uint32_t type) const {
    std::vector<std::string> paths = paths_of(type);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

TEST_F(ResolveTest, ResolvesCleanFilesAndSkipsWhatDoesNotQualify) {
  pending_merge();
  const std::string outside = (tree.path().parent_path() / "elsewhere.txt").string();
  // One call mixes every outcome: two files to resolve, one of them through its directory, three
  // that do not qualify, and two paths without a node. None of the unsuitable ones makes the call
  // fail.
  auto resolved = resolve({"clean.txt", "marked.txt", "merged.txt", "mine.txt", "d", outside, "missing.txt"});
  ASSERT_TRUE(resolved.has_value()) << describe(resolved);

  // The flags are compared whole, so a leftover or lost bit fails as well as a wrong merge state.
  EXPECT_EQ(staged_flags("clean.txt"), StagedMergeResolved | node_flags::File);
  EXPECT_EQ(staged_flags("marked.txt"), StagedMergeConflict | node_flags::File);
  EXPECT_EQ(staged_flags("merged.txt"), StagedMerge | node_flags::File);
  EXPECT_EQ(staged_flags("mine.txt"), StagedMergeMine | node_flags::File);
  EXPECT_EQ(staged_flags("d/inner.txt"), StagedMergeResolved | node_flags::File);
  EXPECT_EQ(sorted_paths_of(VESK_EVENT_BRANCH_MERGE_RESOLVE_FILE),
            (std::vector<std::string>{"clean.txt", "d/inner.txt"}));
  // Paths with no node come back as path events, in the order given and in the caller's absolute
  // form. Marked, merely merged and already settled files are passed over without such an event.
  EXPECT_EQ(paths_of(VESK_EVENT_PATH_CHANGED), (std::vector<std::string>{outside, in_tree({"missing.txt"})[0]}));
  ASSERT_EQ(g_merge_events.back().type, uint32_t(VESK_EVENT_BRANCH_MERGE_RESOLVE_END));
  // The end event must name the state that was just stored, so its 32 bytes are compared with the
  // anchor read back after the call.
  EXPECT_EQ(std::memcmp(g_merge_events.back().staged.staged_state.bytes, staged_anchor().bytes.data(), 32), 0);
  EXPECT_EQ(std::memcmp(g_merge_events.back().staged.repository_id.bytes, repository_id.bytes.data(), 16), 0);
}

TEST_F(ResolveTest, NoPathResolvesTheWholeTreeAndADeletedFileCountsAsClean) {
  pending_merge();
  std::filesystem::remove(tree.path() / "clean.txt");
  // An empty path list stands for the whole tree when resolving; unresolving treats it
  // differently.
  ASSERT_TRUE(run(resolve_merge_conflicts(writable, {}, PendingMergeKind::Merge)).has_value());
  EXPECT_EQ(sorted_paths_of(VESK_EVENT_BRANCH_MERGE_RESOLVE_FILE),
            (std::vector<std::string>{"clean.txt", "d/inner.txt"}));
  EXPECT_EQ(staged_flags("marked.txt"), StagedMergeConflict | node_flags::File);
}

TEST_F(ResolveTest, RefusalsStoreNothing) {
  struct Case {
    uint32_t header_flags;
    PendingMergeKind expected;
    std::string message;
  };
  // The tree is the same in each row and clean.txt is conflicted in it, so the refusal comes from
  // the header. With 0x4 a merge is pending but no conflict is announced, and the flag on the node
  // does not make up for that.
  const Case cases[] = {
      {0x0, PendingMergeKind::Merge, "No merge is in progress"},
      {0x13, PendingMergeKind::Merge, "Invalid merge type"},
      {0x4, PendingMergeKind::Merge, "No conflict to resolve"},
  };
  for (const Case& c : cases) {
    // Each round stores its own state first, so the anchor is compared with this round's address
    // and not with an earlier one.
    const base::Address before = pending_merge(c.header_flags);
    auto resolved = resolve({"clean.txt"}, c.expected);
    EXPECT_EQ(failure_text(resolved), c.message);
    EXPECT_EQ(staged_anchor(), before);
  }
}

TEST_F(ResolveTest, ALinkBelowAResolvedDirectoryFailsTheWholeCall) {
  StateRef state = new_empty_state();
  add_file(state, "clean.txt", StagedMergeConflict);
  Node link = directory_record("lib");
  // Replacing the flags turns the directory record into a link node, so the walk meets a link
  // without a second repository being set up.
  link.flags = node_flags::Link;
  ASSERT_TRUE(run(create_node(state, *states, link, "lib", kRootNode)).has_value());
  state->header.flags |= 0x7;
  write_file("clean.txt", "settled\n");
  const base::Address before = store_staged(state);
  // "." selects the root, so the walk covers clean.txt, which could be resolved, as well as the
  // link. The link fails the call as a whole and the resolvable file is not stored either.
  EXPECT_EQ(failure_text(resolve({"."})), "Conflict resolution inside linked repositories is not yet supported");
  EXPECT_EQ(staged_anchor(), before);
}

TEST_F(ResolveTest, UnresolveReturnsResolvedFilesToConflict) {
  pending_merge();
  // Only clean.txt is resolved first, so marked.txt and d/inner.txt enter the unresolve still in
  // conflict.
  ASSERT_TRUE(resolve({"clean.txt"}).has_value());
  // Drops the events of the resolve, so the lists below hold those of the unresolve alone.
  g_merge_events.clear();
  auto unresolved = unresolve({"clean.txt", "marked.txt", "merged.txt", "mine.txt", "missing.txt", "d"});
  ASSERT_TRUE(unresolved.has_value()) << describe(unresolved);
  EXPECT_EQ(staged_flags("clean.txt"), StagedMergeConflict | node_flags::File);
  EXPECT_EQ(staged_flags("marked.txt"), StagedMergeConflict | node_flags::File);
  // marked.txt was in conflict already and still gets an event: unresolving such a file again is
  // accepted.
  EXPECT_EQ(paths_of(VESK_EVENT_BRANCH_MERGE_UNRESOLVE_FILE), (std::vector<std::string>{"clean.txt", "marked.txt"}));
  // Here files that do not qualify are reported as path events, which resolving does not do. "d"
  // is among them and d/inner.txt has no event, so unresolving does not walk into directories.
  EXPECT_EQ(paths_of(VESK_EVENT_PATH_CHANGED), in_tree({"merged.txt", "mine.txt", "missing.txt", "d"}));
  EXPECT_EQ(g_merge_events.back().type, uint32_t(VESK_EVENT_BRANCH_MERGE_UNRESOLVE_END));
}

TEST_F(ResolveTest, UnresolveWithoutPathsStillStoresAndEnds) {
  pending_merge();
  ASSERT_TRUE(run(unresolve_merge_conflicts(writable, {}, PendingMergeKind::Merge)).has_value());
  // No paths means no files here, not the whole tree: the end event is the only one, yet it
  // carries the address of the stored state.
  EXPECT_EQ(event_types(), std::vector<uint32_t>{VESK_EVENT_BRANCH_MERGE_UNRESOLVE_END});
  EXPECT_EQ(std::memcmp(g_merge_events.back().staged.staged_state.bytes, staged_anchor().bytes.data(), 32), 0);
}

TEST_F(ResolveTest, UnresolveRefusesWithoutConflicts) {
  const base::Address before = pending_merge(0x4);
  EXPECT_EQ(failure_text(unresolve({"clean.txt"})), "No conflict to unresolve");
  EXPECT_EQ(staged_anchor(), before);
}

TEST_F(ResolveTest, ExpectPendingMergeFallsBackToTheCurrentState) {
  // Without a state passed in, the call has to find one itself. Nothing is staged yet, so it ends
  // up with a state that has no merge.
  auto expected = run(expect_pending_merge(writable, std::nullopt, PendingMergeKind::Merge));
  EXPECT_EQ(failure_text(expected), "No merge is in progress");
  pending_merge();
  auto found = run(expect_pending_merge(writable, std::nullopt, PendingMergeKind::Merge));
  ASSERT_TRUE(found.has_value());
  // Once a merge is staged the same call returns that staged state, and asking for another kind is
  // refused although a merge is pending.
  EXPECT_EQ(revision_state_address(**found), staged_anchor());
  EXPECT_EQ(failure_text(run(expect_pending_merge(writable, std::nullopt, PendingMergeKind::Revert))),
            "Invalid merge type");
}

}  // namespace
}  // namespace vesk::revision::testing
