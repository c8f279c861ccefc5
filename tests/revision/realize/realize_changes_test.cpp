/*
 * Runs realize_changes against a real temporary tree and checks what ends up on disk, which entry
 * and progress events go out, how the staged state is marked and how a failing item ends the pass.
 * A test builds nodes in `source` and `target`, wraps them in changes, runs the list to its end
 * through the fixture's realize() and then reads back disk, counters and events. The last two
 * tests run the progress reporter alone, with an event sender that notes when each event arrived.
 * Both fixtures clear their collected events before they install a sender and remove the sender
 * when they are destroyed.
 */
#include "revision/realize/realize_changes.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/runtime/runtime.h"
#include "revision/content/call_switches.h"
#include "revision/realize/realize_progress.h"
#include "realize_fixture.h"

namespace vesk::revision::testing {
namespace {

using Action = NodeChangeAction;

// Lives outside the fixture because the hook is a plain function with no object to reach; atomic,
// so the count holds whichever thread calls it.
std::atomic<int> g_quiet_marks{0};
void count_quiet_mark() { g_quiet_marks.fetch_add(1); }

// Adds a counting hook to the realization scene, so that the failure tests can check that a failed
// pass fires it exactly once.
class RealizeChangesTest : public RealizeTest {
 protected:
  RealizeChangesTest() {
    // Reset before the hook is installed, so calls counted in an earlier test do not show up in
    // this one.
    g_quiet_marks = 0;
    set_call_switch_hooks({nullptr, &count_quiet_mark});
  }
  ~RealizeChangesTest() override { set_call_switch_hooks({}); }

  // Works on one copy of the events, so the emptiness check and back() see the same list. With no
  // event it records a failure and returns zeroed data, which lets the caller's comparisons run
  // without touching an empty vector.
  VeskRealizeProgressEventData last_progress() {
    const auto sent = events().progress;
    EXPECT_FALSE(sent.empty());
    return sent.empty() ? VeskRealizeProgressEventData{} : sent.back();
  }
};

// A list without work must still close its books: the last event says the totals are complete,
// with zero files and zero deletions, and no entry event is sent.
TEST_F(RealizeChangesTest, EmptyListSucceedsAndReportsCompleteTotals) {
  ASSERT_TRUE(realize({}).has_value());
  const auto final_progress = last_progress();
  EXPECT_EQ(final_progress.totals_complete, 1);
  EXPECT_EQ(final_progress.files_total, 0u);
  EXPECT_EQ(final_progress.deletes_total, 0u);
  EXPECT_TRUE(events().entries.empty());
}

TEST_F(RealizeChangesTest, AddsDirectoriesAndFilesAndCountsThem) {
  const NodeId a = add_dir(target, "a", kRootNode);
  // An empty text stores no content, so this node keeps its default address and size 0; the pass
  // has to create the file without any content to read.
  const NodeId e = add_file(target, "e", "", a);
  const NodeId x = add_file(target, "x", "hello", a);
  const NodeId top = add_file(target, "top", "#!/bin/sh\n", kRootNode, 1);
  ASSERT_TRUE(realize({change(Action::Add, "a", kNoNode, a), change(Action::Add, "a/e", kNoNode, e),
                       change(Action::Add, "a/x", kNoNode, x), change(Action::Add, "top", kNoNode, top)})
                  .has_value());
  EXPECT_EQ(read_text(at("a/x")), "hello");
  EXPECT_EQ(std::filesystem::file_size(at("a/e")), 0u);
  struct stat metadata {};
  ASSERT_EQ(::stat(at("top").c_str(), &metadata), 0);
  // Comparing the masked bits with the whole mask needs execute permission for owner, group and
  // others; a mere non-zero test would pass with one of them.
  EXPECT_EQ(metadata.st_mode & 0111, 0111u);

  // Entries come in list order here, the directory ahead of the files in it.
  EXPECT_EQ(events().entry_paths(), (std::vector<std::string>{"a", "a/e", "a/x", "top"}));
  EXPECT_FALSE(events().entries[0].is_file);
  EXPECT_TRUE(events().entries[2].is_file);
  EXPECT_EQ(events().entries[2].size, 5u);
  const auto final_progress = last_progress();
  // Four entries but three files: the directory is not counted. The bytes are 0 for "e", 5 for
  // "hello" and 10 for the script line with its newline, 15 in all.
  EXPECT_EQ(final_progress.files_done, 3u);
  EXPECT_EQ(final_progress.files_total, 3u);
  EXPECT_EQ(final_progress.bytes_done, 15u);
  EXPECT_EQ(final_progress.bytes_total, 15u);
  EXPECT_EQ(final_progress.totals_complete, 1);
}

// The list names "d" before "d/f", yet "d/f" has to go first, or "d" could not be judged empty. A
// directory that still holds something afterwards stays, and that is no failure.
TEST_F(RealizeChangesTest, DeletionsGoDeepestFirstAndKeepDirectoriesWithUnlistedEntries) {
  const NodeId d = add_dir(source, "d", kRootNode);
  const NodeId f = add_file(source, "f", "1", d);
  const NodeId g = add_file(source, "g", "2", kRootNode);
  const NodeId h = add_dir(source, "h", kRootNode);
  tree.write("d/f", "1");
  // On disk but in no change, so "d" is not empty even after "d/f" is gone.
  tree.write("d/extra", "local");
  tree.write("g", "2");
  std::filesystem::create_directory(at("h"));
  ASSERT_TRUE(realize({change(Action::Delete, "d", d, kNoNode), change(Action::Delete, "d/f", f, kNoNode),
                       change(Action::Delete, "g", g, kNoNode), change(Action::Delete, "h", h, kNoNode),
                       change(Action::Delete, "already-gone", kNoNode, kNoNode)})
                  .has_value());
  EXPECT_FALSE(std::filesystem::exists(at("d/f")));
  EXPECT_FALSE(std::filesystem::exists(at("g")));
  EXPECT_FALSE(std::filesystem::exists(at("h")));
  EXPECT_TRUE(std::filesystem::exists(at("d/extra")));
  // The first three run against list order: h, g, d/f. "d" sends no entry because it stays on
  // disk, while the path that was never there is still reported, at the end.
  EXPECT_EQ(events().entry_paths(), (std::vector<std::string>{"h", "g", "d/f", "already-gone"}));
  EXPECT_TRUE(events().entries[1].is_file);
  EXPECT_FALSE(events().entries[0].is_file);
  // The event carries the action as a number; a deletion arrives as 2.
  EXPECT_EQ(events().entries[1].action, 2u);
  // All five listed deletions count as done, including the directory that was kept and the path
  // that did not exist, so done meets total.
  EXPECT_EQ(progress->deletes_done.load(), 5u);
  EXPECT_EQ(progress->deletes_total.load(), 5u);
}

// With stage_only the disk must stay as it is while the staged state takes both changes: "g" is
// marked in place, and "x", which it does not hold yet, is created.
TEST_F(RealizeChangesTest, StageOnlyLeavesTheTreeAndStagesTheChanges) {
  const NodeId g = add_file(source, "g", "2", kRootNode);
  const NodeId x = add_file(target, "x", "new", kRootNode);
  tree.write("g", "2");
  StateRef staged = new_empty_state();
  // Node ids belong to one state, so the staged state needs its own "g" for the deletion to mark;
  // the id from `source` says nothing about it.
  const NodeId staged_g = add_file(staged, "g", "2", kRootNode);
  RealizeOptions options;
  options.stage_only = true;
  ASSERT_TRUE(realize({change(Action::Delete, "g", g, kNoNode), change(Action::Add, "x", kNoNode, x)}, staged,
                      options)
                  .has_value());
  EXPECT_TRUE(std::filesystem::exists(at("g")));
  EXPECT_FALSE(std::filesystem::exists(at("x")));
  // The deletion is counted even though the file is still there.
  EXPECT_EQ(progress->deletes_done.load(), 1u);
  EXPECT_TRUE(has_all(node_of(staged, staged_g).flags, node_flags::StagedDelete));
  const NodeId staged_x = node_at(staged, "x");
  // Stops the test here if the path was not staged, since the next line would otherwise read a
  // node that does not exist.
  ASSERT_NE(staged_x, kNoNode);
  EXPECT_TRUE(has_all(node_of(staged, staged_x).flags, node_flags::StagedAdd));
}

// Only the file is listed. Its parents "a" and "a/b" are missing both on disk and in the staged
// state, so the pass has to make them in both places.
TEST_F(RealizeChangesTest, AddedNodesAndTheirParentsAreStaged) {
  const NodeId a = add_dir(target, "a", kRootNode);
  const NodeId b = add_dir(target, "b", a);
  const NodeId x = add_file(target, "x", "content", b);
  StateRef staged = new_empty_state();
  RealizeOptions options;
  options.stage_as_merge = true;
  ASSERT_TRUE(realize({change(Action::Add, "a/b/x", kNoNode, x)}, staged, options).has_value());
  EXPECT_EQ(read_text(at("a/b/x")), "content");
  for (std::string_view dir : {"a", "a/b"}) {
    const NodeId id = node_at(staged, dir);
    ASSERT_NE(id, kNoNode) << dir;
    EXPECT_EQ(node_of(staged, id).flags & node_flags::File, 0) << dir;
    // The merge mark reaches the parents created on the way, not just the listed file.
    EXPECT_TRUE(has_all(node_of(staged, id).flags, node_flags::StagedMerge)) << dir;
  }
  const Node staged_x = node_of(staged, node_at(staged, "a/b/x"));
  EXPECT_TRUE(has_all(staged_x.flags, node_flags::StagedAdd | node_flags::StagedMerge));
  // The staged node points at the same stored content as the target node; the size is the 7 bytes
  // of "content".
  EXPECT_EQ(staged_x.address, node_of(target, x).address);
  EXPECT_EQ(staged_x.size, 7u);
}

// Both nodes hold the text "moved", so their addresses are equal and a rename is enough to bring
// the file to its new place.
TEST_F(RealizeChangesTest, UnchangedMoveRenamesOnDiskAndRelinksTheStagedNode) {
  const NodeId old_node = add_file(source, "old", "moved", kRootNode);
  const NodeId d = add_dir(target, "d", kRootNode);
  const NodeId new_node = add_file(target, "new", "moved", d);
  tree.write("old", "moved");
  std::filesystem::create_directory(at("d"));  // realized by the list's earlier Add of "d"
  StateRef staged = new_empty_state();
  const NodeId staged_old = add_file(staged, "old", "moved", kRootNode);
  const NodeId staged_d = add_dir(staged, "d", kRootNode);
  NodeChange move = change(Action::Move, "d/new", old_node, new_node);
  // change() fills only the new path; the old one has to be set by hand for the pass to know what
  // to rename.
  move.from_path = repo_path_from_str("old");
  ASSERT_TRUE(realize({move}, staged).has_value());
  EXPECT_FALSE(std::filesystem::exists(at("old")));
  EXPECT_EQ(read_text(at("d/new")), "moved");
  // Zero written files tells the rename from a fresh write, which would leave the same text on
  // disk.
  EXPECT_EQ(progress->files_done.load(), 0u);
  // The id is the one "old" had: the node was linked to its new parent and not deleted and created
  // again, and the old path no longer finds it.
  EXPECT_EQ(node_at(staged, "d/new"), staged_old);
  EXPECT_EQ(node_at(staged, "old"), kNoNode);
  const Node moved = node_of(staged, staged_old);
  EXPECT_EQ(moved.parent, staged_d);
  // The hash follows the last part of the new path, "new", and not the whole "d/new".
  EXPECT_EQ(moved.name_hash, hash_name_casefolded("new"));
  EXPECT_TRUE(has_all(moved.flags, node_flags::StagedMove));
}

// No source node and no from_path leave nothing to rename. The file is written as an addition
// would be, yet the staged node carries the move mark.
TEST_F(RealizeChangesTest, MoveWithoutSourceWritesAnewAndStagesAsMove) {
  const NodeId new_node = add_file(target, "new", "fresh", kRootNode);
  StateRef staged = new_empty_state();
  ASSERT_TRUE(realize({change(Action::Move, "new", kNoNode, new_node)}, staged).has_value());
  EXPECT_EQ(read_text(at("new")), "fresh");
  const Node staged_new = node_of(staged, node_at(staged, "new"));
  EXPECT_TRUE(has_all(staged_new.flags, node_flags::StagedMove));
  EXPECT_EQ(staged_new.flags & 0x40, 0);
}

// The first item fails: a moved directory whose old path the staged state does not hold cannot be
// re-linked there.
TEST_F(RealizeChangesTest, ItemFailureStopsTheConsumerAndMutesTheCall) {
  const NodeId a = add_dir(target, "a", kRootNode);
  const NodeId z = add_file(target, "z", "late", kRootNode);
  NodeChange move = change(Action::Move, "a", kNoNode, a);
  move.from_path = repo_path_from_str("not-staged");
  // The fresh staged state does not hold "not-staged", so the first item fails; "z" follows only
  // to show that later items are left alone.
  auto realized = realize({move, change(Action::Add, "z", kNoNode, z)}, new_empty_state());
  ASSERT_FALSE(realized.has_value());
  EXPECT_EQ(display(realized), "Failed to stage change");
  EXPECT_FALSE(std::filesystem::exists(at("z")));
  EXPECT_EQ(g_quiet_marks.load(), 1);
  // The closing progress event still reports complete totals, although the pass failed at its
  // first item.
  EXPECT_EQ(last_progress().totals_complete, 1);
}

// What stands where the list makes a directory, or writes a file, is found before the first
// deletion: the pass is refused and the tree is as it was.
TEST_F(RealizeChangesTest, AnObstacleIsRefusedBeforeAnythingIsWritten) {
  const NodeId g = add_file(source, "g", "old", kRootNode);
  tree.write("g", "old");
  const NodeId a = add_dir(target, "a", kRootNode);
  const NodeId d = add_file(target, "d", "a file", kRootNode);
  const NodeId z = add_file(target, "z", "late", kRootNode);
  // `in_the_way` is the file to plant before the pass: the obstacle itself in the first case, and
  // in the second a file whose parent directory is the obstacle.
  struct Case {
    const char* what;
    std::vector<NodeChange> changes;
    const char* in_the_way;
  };
  const Case cases[] = {
      {"a file where a directory goes", {change(Action::Add, "a", kNoNode, a)}, "a"},
      {"a directory where a file goes", {change(Action::Add, "d", kNoNode, d)}, "d/untracked"},
  };
  for (const Case& c : cases) {
    tree.write(c.in_the_way, "in the way");
    std::vector<NodeChange> changes = c.changes;
    // The deletion goes to the front and "z" to the back of each list. Were obstacles found item
    // by item, "g" would be gone by the time the pass reached one.
    changes.insert(changes.begin(), change(Action::Delete, "g", g, kNoNode));
    changes.push_back(change(Action::Add, "z", kNoNode, z));
    auto realized = realize(changes);
    ASSERT_FALSE(realized.has_value()) << c.what;
    EXPECT_TRUE(realized.error().inner.is<error_set::LocalModifications>()) << c.what;
    EXPECT_EQ(read_text(at("g")), "old") << c.what;
    EXPECT_EQ(read_text(at(c.in_the_way)), "in the way") << c.what;
    EXPECT_FALSE(std::filesystem::exists(at("z"))) << c.what;
    // Events gather over both rounds and are not cleared between them, which works because neither
    // round may send an entry.
    EXPECT_TRUE(events().entries.empty()) << c.what;
    // The first character names the top-level item, "a" or "d" for "d/untracked"; removing it
    // whole leaves only the next case's own obstacle in its round.
    std::filesystem::remove_all(at(std::string(c.in_the_way).substr(0, 1)));
  }
}

// Asked to replace obstacles, as a forced checkout does, the pass removes them and goes on.
TEST_F(RealizeChangesTest, AnObstacleIsReplacedWhenTheCallSaysSo) {
  // Covers both kinds of obstacle in one pass, and "a/x" shows that the directory made in place of
  // the file can be written into at once.
  const NodeId a = add_dir(target, "a", kRootNode);
  const NodeId x = add_file(target, "x", "in a", a);
  const NodeId d = add_file(target, "d", "a file", kRootNode);
  tree.write("a", "a file where the directory goes");
  tree.write("d/untracked", "a directory where the file goes");
  RealizeOptions options;
  options.replace_obstacles = true;
  ASSERT_TRUE(realize({change(Action::Add, "a", kNoNode, a), change(Action::Add, "a/x", kNoNode, x),
                       change(Action::Add, "d", kNoNode, d)},
                      nullptr, options)
                  .has_value());
  EXPECT_EQ(read_text(at("a/x")), "in a");
  EXPECT_EQ(read_text(at("d")), "a file");
}

TEST_F(RealizeChangesTest, UnreadableTargetNodeFailsTheProducer) {
  NodeChange broken = change(Action::Add, "x", kNoNode, kNoNode);
  // Set after change() has run, because the helper reads the node of any real id and would itself
  // record a failure for this one, which the target state does not hold.
  broken.to.node = make_node_id(40, 3);
  auto realized = realize({broken});
  ASSERT_FALSE(realized.has_value());
  EXPECT_TRUE(trace_has(realized.error(), "Failed deserializing state node block"));
  // A failure while the list is being read fires the hook once, just as a failing item does.
  EXPECT_EQ(g_quiet_marks.load(), 1);
}

// The rename cannot work because "missing-source" is not on disk, and "dest" is taken by a
// directory. The pass falls back to clearing the destination and writing the target content,
// without replace_obstacles being set.
TEST_F(RealizeChangesTest, FailedMoveRenameClearsTheDestinationAndWritesTheFile) {
  const NodeId new_node = add_file(target, "dest", "written", kRootNode);
  tree.write("dest/stale", "in the way");
  NodeChange move = change(Action::Move, "dest", kNoNode, new_node);
  move.from_path = repo_path_from_str("missing-source");
  move.from.address = move.to.address;  // unchanged content: still written, as nothing was renamed
  ASSERT_TRUE(realize({move}).has_value());
  EXPECT_EQ(read_text(at("dest")), "written");
  // One written file, where a move that succeeds by renaming counts none.
  EXPECT_EQ(progress->files_done.load(), 1u);
}

using ProgressClock = std::chrono::steady_clock;

// The progress reporter on its own: one event per tick of its 100 ms timer, the first at once, each
// with the counters as they are at that tick, and none once it is stopped.

// The progress events sent while a test runs, with the moment each arrived.
struct SentProgress {
  ProgressClock::time_point at;
  VeskRealizeProgressEventData data;
};

// Guards the vector below: the test thread polls it while the reporter is still adding events.
std::mutex g_progress_lock;
std::vector<SentProgress> g_progress_sent;

void record_progress(const VeskEvent& event, std::shared_ptr<const void>) {
  // Other event types are dropped, so the number of records equals the number of progress events.
  if (event.type != kRealizeProgressEvent) return;
  std::lock_guard guard(g_progress_lock);
  // The time is taken on arrival and under the lock, so it can be later than the tick but never
  // earlier. That is what lets a test check for events ahead of their time.
  g_progress_sent.push_back({ProgressClock::now(), vesk_test::event_payload<VeskRealizeProgressEventData>(event)});
}

// Needs no tree or repository, as the reporter works from the counters alone. The tests start and
// stop the reporter themselves.
class ProgressReporter : public ::testing::Test {
 protected:
  ProgressReporter() {
    std::lock_guard guard(g_progress_lock);
    g_progress_sent.clear();
    base::set_call_event_sender(&record_progress);
  }
  ~ProgressReporter() override { base::set_call_event_sender(nullptr); }

  static std::vector<SentProgress> sent() {
    std::lock_guard guard(g_progress_lock);
    return g_progress_sent;
  }
  // Waits (at most five seconds) until `count` events have arrived.
  static std::vector<SentProgress> wait_for(size_t count) {
    // After the deadline the events so far are returned without a failure, and more than `count`
    // may have come, so the caller has to check the size.
    const auto deadline = ProgressClock::now() + std::chrono::seconds(5);
    while (sent().size() < count && ProgressClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return sent();
  }
  // Aborting only asks the task to end; joining waits until it has, so an event count taken after
  // this is final. The join result is dropped because only the ending matters.
  static void stop(base::JoinHandle<void>& reporter) {
    reporter.abort();
    static_cast<void>(base::block_on(reporter.join()));
  }
};

// The eight numeric counters hold eight different values, so two fields swapped on the way into
// the event would fail the test.
TEST_F(ProgressReporter, EachEventCarriesEveryCounterInItsOwnField) {
  RealizeProgressRef progress = new_realize_progress();
  progress->files_done = 1;
  progress->deletes_done = 2;
  progress->deletes_total = 3;
  progress->conflicts_merged = 4;
  progress->conflicts_unresolved = 5;
  progress->bytes_done = 6;
  progress->files_total = 7;
  progress->bytes_total = 8;
  progress->totals_complete = 1;
  // Started after the counters are set, because the first event goes out at once and is the one
  // checked.
  base::JoinHandle<void> reporter = spawn_realize_progress_reporter(progress);
  const auto events = wait_for(1);
  stop(reporter);
  ASSERT_FALSE(events.empty());
  const VeskRealizeProgressEventData& data = events[0].data;
  EXPECT_EQ(data.files_done, 1u);
  EXPECT_EQ(data.files_total, 7u) << "the seventh counter travels second";
  EXPECT_EQ(data.deletes_done, 2u);
  EXPECT_EQ(data.deletes_total, 3u);
  EXPECT_EQ(data.conflicts_merged, 4u);
  EXPECT_EQ(data.conflicts_unresolved, 5u);
  EXPECT_EQ(data.bytes_done, 6u);
  EXPECT_EQ(data.bytes_total, 8u);
  EXPECT_EQ(data.totals_complete, 1u);
}

// The first event comes at once and the later ones on a 100 ms schedule, each reading the counters
// anew; once the reporter is stopped no event follows. A busy machine can only delay an event: none
// comes ahead of its tick, and there is never more than one per tick.
TEST_F(ProgressReporter, TicksEveryPeriodWithTheCountersOfThatTickUntilStopped) {
  constexpr auto kPeriod = std::chrono::milliseconds(100);
  RealizeProgressRef progress = new_realize_progress();
  // Taken before the reporter starts, so its timer cannot be older than this and tick i cannot be
  // due before i times 100 ms from here.
  const auto started = ProgressClock::now();
  base::JoinHandle<void> reporter = spawn_realize_progress_reporter(progress);
  const auto first = wait_for(1);
  // The 2 ms polling is far shorter than the period, so the second tick has not come yet.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_LT(first[0].at - started, kPeriod) << "the first tick completes at once";
  EXPECT_EQ(first[0].data.files_done, 0u);

  // Changed between the first and second tick, so event 0 shows zeros and event 1 the new values.
  progress->files_done = 3;
  progress->bytes_done = 300;
  // Four events counted from the start, not four more: ticks at 0, 100, 200 and 300 ms.
  const auto later = wait_for(4);
  stop(reporter);
  const auto stopped = ProgressClock::now();
  ASSERT_GE(later.size(), 4u);
  for (size_t i = 1; i < later.size(); ++i) {
    EXPECT_GE(later[i].at - started, static_cast<int>(i) * kPeriod) << "tick " << i << " came ahead of its time";
  }
  EXPECT_EQ(later[1].data.files_done, 3u);
  EXPECT_EQ(later[1].data.bytes_done, 300u);
  const size_t sent_until_stopped = sent().size();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(stopped - started).count();
  // The extra one is the tick at time zero. With 305 ms elapsed, 305 / 100 + 1 allows 4 events.
  EXPECT_LE(static_cast<int64_t>(sent_until_stopped), elapsed / kPeriod.count() + 1) << "one event per tick";

  // Two and a half periods, long enough for a reporter still running to send again.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(sent().size(), sent_until_stopped) << "no event after the reporter was stopped";
}

}  // namespace
}  // namespace vesk::revision::testing
