// The per-entry steps of a scan: what each outcome reports, counts and, with dirty tracking, writes
// into side 1; the directory nodes made along a path; the reports of added and deleted nodes; and
// the counters that the scan's tasks add up at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "revision/scan/scan_add.h"
#include "revision/state/node_lookup.h"
#include "../diff/diff_fixture.h"

namespace vesk::revision::testing {
namespace {

// Drives the per-entry steps of a scan and compares three results: the changes collected in
// `sink`, the totals in `counters`, and the flags or nodes written to `state`. entry_for copies
// the node's record as it is at that moment, so tests build a new entry for each step, and
// add_entry hands it to scan_add_entry with a path and an outcome. changes() empties the sink, so
// a later call returns only newer reports, while the counters keep adding up until the test ends.
// The threaded test at the end uses a ScanCounters of its own instead.
class ScanAdd : public DiffFixture {
 protected:
  ScanHandles side1() { return ScanHandles{repository, state, reader}; }

  ScanEntryContext entry_for(NodeId node, uint8_t track_dirty, std::optional<NodeId> parent = std::nullopt) {
    ScanEntryContext entry;
    // For kNoNode there is no record to read, so the entry keeps the default one, as for a path
    // found on disk without a node.
    if (node != kNoNode) entry.record = record_of(state, node);
    entry.parent = parent;
    entry.handles = side1();
    entry.node = node;
    entry.track_dirty = track_dirty;
    return entry;
  }

  StateResult<void> add_entry(const ScanEntryContext& entry, std::string_view path, EntryOutcome outcome,
                              const RepoPath* case_change = nullptr, bool is_directory = false) {
    // The path is a local passed to the task; run returns the finished result, so the path
    // outlives its use.
    const RepoPath entry_path = repo_path_from_str(path);
    return run(scan_add_entry(entry, entry_path, case_change, sink, counters, 3, outcome, is_directory));
  }

  std::vector<NodeChange> changes() { return sink.take_changes(); }
  NodeFlags flags_of(NodeId id) { return record_of(state, id).flags; }
  std::optional<NodeId> lookup(std::string_view path) {
    auto found = run(find_node_link(state, *reader, path));
    // A failed lookup also reads as absent, so nullopt here means that no node was found, whatever
    // the reason.
    if (!found) return std::nullopt;
    return found->node;
  }
  std::array<uint64_t, 4> counted() const {
    // This order of added, reserved, unchanged, modified is what every Counts literal below
    // follows.
    return {counters.added, counters.reserved, counters.unchanged, counters.modified};
  }

  StateRef state = new_state();
  DiffSink sink = DiffSink::collecting();
  ScanCounters counters;
};

using Counts = std::array<uint64_t, 4>;

TEST_F(ScanAdd, AnUnchangedDirtyFileIsClearedWithAncestorsLeftWithoutDirtyChildren) {
  const NodeId top = add_node(state, stored_directory_node("top"), "top", kRootNode);
  const NodeId dir = add_node(state, stored_directory_node("dir"), "dir", top);
  const NodeId file = add_node(state, file_node("f", 1), "f", dir);
  const NodeId other = add_node(state, file_node("g", 2), "g", top);
  // set_flags replaces the whole flag value, so for files the File bit has to be given again.
  set_flags(state, top, node_flags::Dirty);
  set_flags(state, dir, node_flags::Dirty);
  set_flags(state, file, node_flags::DirtyModify | node_flags::File);
  // This dirty sibling of `dir` is what must keep `top` marked when `f` is cleared.
  set_flags(state, other, node_flags::DirtyAdd | node_flags::File);

  ASSERT_TRUE(add_entry(entry_for(file, 0), "top/dir/f", EntryOutcome::Unchanged).has_value());
  EXPECT_EQ(flags_of(file), node_flags::DirtyModify | node_flags::File);  // without tracking: counted only
  ASSERT_TRUE(add_entry(entry_for(file, kTrackDirty), "top/dir/f", EntryOutcome::Unchanged).has_value());
  EXPECT_EQ(flags_of(file), node_flags::File);
  // `f` was the only child of `dir`, so clearing it leaves no dirty child and the mark goes; the
  // walk up then stops at `top`.
  EXPECT_EQ(flags_of(dir), node_flags::NoFlags);
  EXPECT_EQ(flags_of(top), node_flags::Dirty);  // still has a dirty child
  EXPECT_TRUE(changes().empty());
  // Both calls count as unchanged, with tracking or without, and neither is reported.
  EXPECT_EQ(counted(), (Counts{0, 0, 2, 0}));
}

TEST_F(ScanAdd, AStagedUnchangedFileLosesOnlyItsDirtyMark) {
  const NodeId file = add_node(state, file_node("f", 1), "f", kRootNode);
  set_flags(state, file, node_flags::StagedModify | node_flags::Dirty | node_flags::File);
  ASSERT_TRUE(add_entry(entry_for(file, kTrackDirty), "f", EntryOutcome::Unchanged).has_value());
  // The staged mark records a pending change of its own, so finding the file unchanged on disk
  // must not drop it.
  EXPECT_EQ(flags_of(file), node_flags::StagedModify | node_flags::File);
}

TEST_F(ScanAdd, ACaseChangeIsReportedAsAMoveFromTheNodesPath) {
  const NodeId file = add_node(state, file_node("File", 1), "File", kRootNode);
  const RepoPath old_path = repo_path_from_str("File");
  ASSERT_TRUE(add_entry(entry_for(file, kTrackDirty), "file", EntryOutcome::Unchanged, &old_path).has_value());
  // Marked as moved, as one with an edit is, so that a stage of the marked paths takes it.
  EXPECT_EQ(flags_of(file), node_flags::DirtyMove | node_flags::File);
  // The node is already marked as moved here; an edit on top adds no separate modify mark.
  ASSERT_TRUE(add_entry(entry_for(file, kTrackDirty), "file", EntryOutcome::Modified, &old_path).has_value());
  EXPECT_EQ(flags_of(file), node_flags::DirtyMove | node_flags::File);
  auto reported = changes();
  EXPECT_EQ(change_lines(reported), (std::vector<std::string>{"Move file <- File", "Move file <- File"}));
  EXPECT_EQ(reported[0].from.node, file);
  // The old side names the node, while the new side describes only the entry on disk: no node and
  // the plain File flag, without the move mark.
  EXPECT_EQ(reported[0].to.node, kNoNode);
  EXPECT_EQ(reported[0].to.flags, node_flags::File);
  // The case change overrides the Unchanged outcome, so both calls count as modified and none as
  // unchanged.
  EXPECT_EQ(counted(), (Counts{0, 0, 0, 2}));
}

TEST_F(ScanAdd, AModifiedFileIsMarkedOnlyWithTrackingAndARealNode) {
  const NodeId dir = add_node(state, stored_directory_node("d"), "d", kRootNode);
  const NodeId file = add_node(state, file_node("f", 1), "f", dir);
  ASSERT_TRUE(add_entry(entry_for(file, 0), "d/f", EntryOutcome::Modified).has_value());
  EXPECT_EQ(flags_of(file), node_flags::File);
  // The path names a file below `d`, but the entry carries the root as its node: marking goes by
  // the node and skips the root, so neither `d` nor the root changes.
  ASSERT_TRUE(add_entry(entry_for(kRootNode, kTrackDirty), "d/f", EntryOutcome::Modified).has_value());
  EXPECT_EQ(flags_of(kRootNode), node_flags::NoFlags);
  EXPECT_EQ(flags_of(dir), node_flags::NoFlags);
  ASSERT_TRUE(add_entry(entry_for(file, kTrackDirty), "d/f", EntryOutcome::Modified).has_value());
  EXPECT_EQ(flags_of(file), node_flags::DirtyModify | node_flags::File);
  EXPECT_EQ(flags_of(dir), node_flags::Dirty);  // the ancestors are marked
  auto reported = changes();
  // An edit keeps its path, so the action is Keep and the modification shows only in the change's
  // flags.
  ASSERT_EQ(change_lines(reported), (std::vector<std::string>{"Keep d/f", "Keep d/f", "Keep d/f"}));
  EXPECT_TRUE(reported[2].flags & change_flags::kModify);
  // Reports and counts do not depend on marking: all three calls count, though only the last one
  // wrote flags.
  EXPECT_EQ(counted(), (Counts{0, 0, 0, 3}));
}

TEST_F(ScanAdd, AnAddedEntryWithoutTrackingIsReportedAndCountedOnly) {
  ASSERT_TRUE(add_entry(entry_for(kNoNode, 0), "new.txt", EntryOutcome::Added).has_value());
  // Tracking is on here, yet a directory still gets no node from this step, unlike a file.
  ASSERT_TRUE(add_entry(entry_for(kNoNode, kTrackDirty), "newdir", EntryOutcome::Added, nullptr, true).has_value());
  auto reported = changes();
  ASSERT_EQ(change_lines(reported), (std::vector<std::string>{"Add new.txt", "Add newdir"}));
  // Without a node the reported flags come from the kind of entry alone: File for a file, none for
  // a directory.
  EXPECT_EQ(reported[0].to.flags, node_flags::File);
  EXPECT_EQ(reported[1].to.flags, node_flags::NoFlags);
  EXPECT_EQ(reported[1].to.node, kNoNode);
  EXPECT_EQ(lookup("new.txt"), std::nullopt);
  EXPECT_EQ(lookup("newdir"), std::nullopt);  // the callers make directory nodes
  EXPECT_EQ(counted(), (Counts{2, 0, 0, 0}));
}

TEST_F(ScanAdd, AnAddedFileWithTrackingGetsANodeUnderItsParent) {
  const NodeId a = add_node(state, stored_directory_node("a"), "a", kRootNode);
  const NodeId b = add_node(state, stored_directory_node("b"), "b", a);
  // Found through the path when no parent is given.
  ASSERT_TRUE(add_entry(entry_for(kNoNode, kTrackDirty), "a/b/c.txt", EntryOutcome::Added).has_value());
  // Given by the directory scan.
  ASSERT_TRUE(add_entry(entry_for(kNoNode, kTrackDirty, b), "a/b/d.txt", EntryOutcome::Added).has_value());
  // At the top level the root is the parent.
  ASSERT_TRUE(add_entry(entry_for(kNoNode, kTrackDirty), "top.txt", EntryOutcome::Added).has_value());
  const auto c = lookup("a/b/c.txt");
  const auto d = lookup("a/b/d.txt");
  const auto top = lookup("top.txt");
  // Stops the test before the optionals are dereferenced if one of the nodes was not made.
  ASSERT_TRUE(c && d && top);
  EXPECT_EQ(record_of(state, *c).parent, b);
  EXPECT_EQ(record_of(state, *top).parent, kRootNode);
  EXPECT_EQ(flags_of(*c), node_flags::DirtyAdd | node_flags::File);
  // The new node is only a marker for the added path: its size stays 0, as the content has not
  // been stored.
  EXPECT_EQ(record_of(state, *c).size, 0u);
  // Adding c.txt marks the whole chain above it, so a walk that follows dirty directories from the
  // root can reach the file.
  EXPECT_TRUE(has_all(flags_of(b), node_flags::Dirty));
  EXPECT_TRUE(has_all(flags_of(a), node_flags::Dirty));
  auto reported = changes();
  ASSERT_EQ(change_lines(reported), (std::vector<std::string>{"Add a/b/c.txt", "Add a/b/d.txt", "Add top.txt"}));
  // The report is made after the node, so it can carry the new node's id and its DirtyAdd flag.
  EXPECT_EQ(reported[0].to.node, *c);
  EXPECT_EQ(reported[0].to.flags, node_flags::DirtyAdd | node_flags::File);
  EXPECT_EQ(counted(), (Counts{3, 0, 0, 0}));
}

TEST_F(ScanAdd, AnAddedFileBelowAMissingDirectoryFailsWithoutReportOrCount) {
  // Neither x nor x/y has a node and no parent is given. The step does not create them, since
  // making directories belongs to ensure_directory_nodes.
  auto added = add_entry(entry_for(kNoNode, kTrackDirty), "x/y/z.txt", EntryOutcome::Added);
  ASSERT_FALSE(added.has_value());
  EXPECT_TRUE(trace_has(added.error(), "scan add: parent directory node missing for nested add"));
  // The parent is resolved before anything is reported or counted, so a failed add leaves no trace
  // in either.
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(counted(), (Counts{0, 0, 0, 0}));
}

TEST_F(ScanAdd, AFileNodeThatCannotBeMadeIsStillReportedAndCounted) {
  // The root is the parent here, so the parent lookup succeeds and it is the name \"..\" that
  // cannot become a node.
  ASSERT_TRUE(add_entry(entry_for(kNoNode, kTrackDirty), "..", EntryOutcome::Added).has_value());
  auto reported = changes();
  ASSERT_EQ(reported.size(), 1u);
  // Unlike a missing parent, this failure is tolerated: the change goes out without a node id but
  // with the flags the node would have had.
  EXPECT_EQ(reported[0].to.node, kNoNode);
  EXPECT_EQ(reported[0].to.flags, node_flags::DirtyAdd | node_flags::File);
  EXPECT_EQ(counted(), (Counts{1, 0, 0, 0}));
}

TEST_F(ScanAdd, AKindChangeReportsTheWholeNodeDeletedThenTheEntryAdded) {
  const NodeId dir = add_node(state, stored_directory_node("d"), "d", kRootNode);
  add_node(state, file_node("inner", 1), "inner", dir);
  const NodeId file = add_node(state, file_node("f", 2), "f", kRootNode);
  // BecameFile is used on a node that is a directory in the state, NoLongerFile on one that is a
  // file; each outcome describes what is now on disk.
  ASSERT_TRUE(add_entry(entry_for(dir, kTrackDirty), "d", EntryOutcome::BecameFile).has_value());
  ASSERT_TRUE(add_entry(entry_for(file, kTrackDirty), "f", EntryOutcome::NoLongerFile).has_value());
  auto reported = changes();
  // The old directory is deleted with its contents, parent first, before the file is added at the
  // same path.
  ASSERT_EQ(change_lines(reported),
            (std::vector<std::string>{"Delete d", "Delete d/inner", "Add d", "Delete f", "Add f"}));
  // Index 2 is the file now at d and index 4 the directory now at f, so the flags show the new
  // kind, not the node's old one.
  EXPECT_EQ(reported[2].to.flags, node_flags::File);
  EXPECT_EQ(reported[4].to.flags, node_flags::NoFlags);
  // The directory a file took the place of is marked deleted, so that a status from the marks sees it.
  EXPECT_EQ(flags_of(dir), node_flags::DirtyDelete);
  // scan_add_entry leaves all four counters alone for a kind change.
  EXPECT_EQ(counted(), (Counts{0, 0, 0, 0}));
}

TEST_F(ScanAdd, DirectoryNodesAreFoundOrMadeAlongAPath) {
  EXPECT_EQ(*run(ensure_directory_nodes(side1(), "")), kRootNode);
  // Empty path segments are skipped, so slashes alone name the root just as the empty path does.
  EXPECT_EQ(*run(ensure_directory_nodes(side1(), "///")), kRootNode);
  // Resolving the root must not create anything: it still has no first child.
  EXPECT_FALSE(is_chain_node(record_of(state, kRootNode).child));

  // The doubled and the trailing slash add no segment, so exactly x and x/y are made, and the id
  // of the last one is returned.
  auto y = run(ensure_directory_nodes(side1(), "x//y/"));
  ASSERT_TRUE(y.has_value());
  const auto x = lookup("x");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(lookup("x/y"), *y);
  EXPECT_EQ(record_of(state, *y).parent, *x);
  EXPECT_EQ(flags_of(*x), node_flags::DirtyAdd);
  EXPECT_EQ(flags_of(*y), node_flags::DirtyAdd);
  // Existing directories are taken, whatever their letter case.
  EXPECT_EQ(*run(ensure_directory_nodes(side1(), "X/Y")), *y);
  // Only the missing tail is made: x and y are reused and z is hung under y.
  auto z = run(ensure_directory_nodes(side1(), "x/y/z"));
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(record_of(state, *z).parent, *y);
  // A single child under x shows that neither X/Y nor x/y/z made a second y.
  EXPECT_EQ(run(load_node_state(state, *reader, *x))->ids.size(), 1u);
}

TEST_F(ScanAdd, ADirectoryThatCannotBeMadeFailsWithItsContext) {
  // Segments are handled from left to right, so `a` is made before \"..\" is refused.
  auto made = run(ensure_directory_nodes(side1(), "a/../b"));
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(trace_has(made.error(), "scan add: failed to create entry directory node"));
  EXPECT_TRUE(lookup("a").has_value());  // nodes made before stay
}

TEST_F(ScanAdd, AnAddedFileOfSide1IsMarkedOnceAndReportedFromItsCurrentRecord) {
  const NodeId file = add_node(state, file_node("f", 7), "f", kRootNode);
  // The record passed in was read before the marking and has only the File flag.
  ASSERT_TRUE(run(refresh_added_file(side1(), repo_path_from_str("f"), sink, counters, record_of(state, file), file, 3))
                  .has_value());
  EXPECT_EQ(flags_of(file), node_flags::DirtyAdd | node_flags::File);
  // Adds a staged bit between the calls, which a second write of plain DirtyAdd flags would lose.
  set_flags(state, file, node_flags::DirtyAdd | node_flags::Staged | node_flags::File);
  ASSERT_TRUE(run(refresh_added_file(side1(), repo_path_from_str("f"), sink, counters, record_of(state, file), file, 3))
                  .has_value());
  EXPECT_EQ(flags_of(file), node_flags::DirtyAdd | node_flags::Staged | node_flags::File);  // not rewritten
  auto reported = changes();
  ASSERT_EQ(change_lines(reported), (std::vector<std::string>{"Add f", "Add f"}));
  EXPECT_EQ(reported[0].to.node, file);
  // The 7 given to file_node comes back as the first address byte, so the report carries the
  // node's stored content address.
  EXPECT_EQ(reported[0].to.address.address.bytes[0], 7);
  // DirtyAdd is in the report although the record handed in lacked it, so the flags were read
  // again after marking.
  EXPECT_EQ(reported[0].to.flags, node_flags::DirtyAdd | node_flags::File);
  // Being marked already does not suppress the count: each call adds one.
  EXPECT_EQ(counted(), (Counts{2, 0, 0, 0}));
}

TEST_F(ScanAdd, AnAddedDirectoryIsReportedAloneWithItsMarks) {
  const NodeId dir = add_node(state, stored_directory_node("d"), "d", kRootNode);
  add_node(state, file_node("inner", 1), "inner", dir);
  // `inner` gets no report from this call; the single added count is for the directory itself.
  ASSERT_TRUE(run(report_added_directory(side1(), repo_path_from_str("d"), sink, counters, dir)).has_value());
  auto reported = changes();
  ASSERT_EQ(change_lines(reported), (std::vector<std::string>{"Add d"}));
  EXPECT_EQ(reported[0].to.flags, node_flags::DirtyAdd);
  EXPECT_EQ(reported[0].flags, change_flags::kDirty);
  // An added directory has no old side, even though its node already exists in the state.
  EXPECT_EQ(reported[0].from.node, kNoNode);
  EXPECT_EQ(counted(), (Counts{1, 0, 0, 0}));
}

TEST_F(ScanAdd, PendingDirectoriesAreReportedDeletedInOrderAndMarkedWhenTracking) {
  const NodeId a = add_node(state, stored_directory_node("a"), "a", kRootNode);
  const NodeId b = add_node(state, stored_directory_node("b"), "b", a);
  // Gives `b` a staged conflict beforehand, to show that the delete report keeps the marks a node
  // already had.
  set_flags(state, b, node_flags::StagedMergeConflict);
  // Parents stand before their children in the list, and the reports come out in that same order.
  std::vector<PendingDir> pending{{a, repo_path_from_str("a")}, {b, repo_path_from_str("a/b")}};
  ASSERT_TRUE(run(flush_pending_dirs(side1(), sink, pending, kTrackDirty)).has_value());
  // The flush empties the caller's list, so flushing it again cannot report the same directories
  // twice.
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(flags_of(a), node_flags::DirtyDelete);
  auto reported = changes();
  ASSERT_EQ(change_lines(reported), (std::vector<std::string>{"Delete a", "Delete a/b"}));
  // kDirty comes from the deletion, while kStaged and kConflict come from the mark set on `b`
  // before the flush.
  EXPECT_EQ(reported[1].flags, change_flags::kDirty | change_flags::kStaged | change_flags::kConflict);
  EXPECT_EQ(reported[1].to.node, kNoNode);

  std::vector<PendingDir> untracked{{a, repo_path_from_str("a")}};
  // Clears the mark left by the first flush, so that one written by the second would show.
  set_flags(state, a, node_flags::NoFlags);
  ASSERT_TRUE(run(flush_pending_dirs(side1(), sink, untracked, 0)).has_value());
  EXPECT_EQ(flags_of(a), node_flags::NoFlags);
  // `reported` still holds the first flush: `a` had no earlier marks, so its delete carries kDirty
  // alone.
  EXPECT_EQ(reported[0].flags, change_flags::kDirty);
  // Without tracking the delete is still reported; only the write to the node is left out.
  EXPECT_EQ(changes().size(), 1u);
  std::vector<PendingDir> none;
  ASSERT_TRUE(run(flush_pending_dirs(side1(), sink, none, kTrackDirty)).has_value());
  // An empty list is a success that reports nothing.
  EXPECT_TRUE(changes().empty());
}

// The counters a scan keeps while its directory tasks run at once: each task counts and adds the
// counts of the subdirectories it finished into the shared record without a lock, and no count is
// lost.
TEST(ScanCounters, CountsAddedFromManyThreadsAtOnceAddUpExactly) {
  constexpr int kThreads = 8;
  constexpr uint64_t kRounds = 20'000;
  ScanCounters shared;
  // The counts differ from one another, so values added to the wrong field would show in the
  // totals; reserved stays at zero throughout.
  const ScanCounters finished_subdirectory{.added = 1, .reserved = 0, .unchanged = 2, .modified = 3};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // All threads share one record by reference, and `finished_subdirectory` is const, so the
    // counters are the only data written at once.
    threads.emplace_back([&] {
      for (uint64_t round = 0; round < kRounds; ++round) {
        shared.count_added();
        shared.count_unchanged();
        shared.count_modified();
        shared.add(finished_subdirectory);
      }
    });
  }
  // Every thread must be joined before the totals are read, or counts still under way would be
  // missed.
  for (std::thread& thread : threads) thread.join();
  const uint64_t each = kThreads * kRounds;
  // Each round adds 1 directly and 1 from the subdirectory, so 8 threads of 20,000 rounds give
  // 320,000.
  EXPECT_EQ(shared.added, 2 * each);
  EXPECT_EQ(shared.reserved, 0u);
  // Here a round adds 1 and 2, which makes 480,000; for modified it adds 1 and 3, which makes
  // 640,000.
  EXPECT_EQ(shared.unchanged, 3 * each);
  EXPECT_EQ(shared.modified, 4 * each);
}

}  // namespace
}  // namespace vesk::revision::testing
