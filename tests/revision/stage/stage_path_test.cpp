// Staging paths of a working tree into a staged state: new entries are added, changed files
// modified, vanished entries deleted, kind changes deleted and recreated, case-only renames refused,
// kept on disk or staged as moves; reserved and filtered names stay out, and the force switch lets
// filtered names in. Each staged file is reported once with its action.
#include "revision/stage/stage_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/call_event.h"
#include "error_set/traced_text.h"
#include "revision/stage/stage_single_path.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "../scan/tree_scan_fixture.h"
#include "../util/trace_check.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

// The tests write files into a temporary tree, stage them into state1 and then compare nodes,
// counters and events. stage() starts a new run on each call, so the counters describe one call
// while the state carries over, which the tests that stage twice depend on. Events come through a
// process-wide sender into a locked vector, and events() hands them out sorted and empties it.
// StageSinglePath reuses all of this for stage_single_path, which is handed a finished node
// record.
struct StagedEvent {
  std::string path;
  std::string source;
  uint32_t action = 0;
  friend bool operator==(const StagedEvent&, const StagedEvent&) = default;
  // Orders by path alone. Two events with the same path would have no fixed order after sorting,
  // so each expected list names a path at most once.
  friend bool operator<(const StagedEvent& a, const StagedEvent& b) { return a.path < b.path; }
};

// Directories may be staged side by side, so the sender can be called from several threads at
// once.
std::mutex g_mutex;
std::vector<StagedEvent> g_staged_events;

void record_staged_event(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type != VESK_EVENT_FILE_STAGE_NODE) return;
  auto data = vesk_test::event_payload<VeskStageNodeEventData>(event);
  std::lock_guard lock(g_mutex);
  // A null source is stored as an empty string, so "" in the expected lists means that the event
  // named no source.
  g_staged_events.push_back(StagedEvent{std::string(data.path.ptr, data.path.len),
                                 data.source.ptr ? std::string(data.source.ptr, data.source.len) : std::string(),
                                 data.action});
}

class StagePath : public TreeScanTest {
 protected:
  void SetUp() override {
    g_staged_events.clear();
    base::set_call_event_sender(&record_staged_event);
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  void write(const std::string& name, const std::string& content) {
    const auto file = tree.path() / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  // The force switch belongs to the run and the options to the call. The run is kept in last_run
  // so that counter() can read its totals afterwards. Staging starts at the root node with an
  // empty base path, so the given path is relative to the tree.
  StageResult<NodeRef> stage(const std::string& path, StageOptions options = {}, bool force = false) {
    last_run = new_stage_run(force);
    return run(stage_path(tree.path(), empty_repo_path(), repo_path_from_str(path),
                          stage_target_of(repository, state1), options, kRootNode, last_run));
  }

  // Taking the events also clears them, so each call returns just what was recorded since the one
  // before.
  std::vector<StagedEvent> events() {
    std::lock_guard lock(g_mutex);
    std::vector<StagedEvent> out = g_staged_events;
    std::sort(out.begin(), out.end());
    g_staged_events.clear();
    return out;
  }

  // A failed lookup is reported and then read as no flags, so the test goes on to its remaining
  // checks.
  NodeFlags flags_at(const std::string& path) {
    auto found = run(find_node_link(state1, *states, path));
    EXPECT_TRUE(found.has_value()) << path;
    return found ? node_of(state1, found->node).flags : NodeFlags(0);
  }
  bool has_node(const std::string& path) {
    auto found = run(find_node_link(state1, *states, path));
    // A lookup can succeed and still return kNoNode, so both have to be checked.
    return found && found->node != kNoNode;
  }
  // Valid only after stage() or stage_record(), which create the run it reads.
  uint64_t counter(size_t index) { return last_run->counters.snapshot()[index]; }

  StageRunRef last_run;
};

std::string stage_error_text(const StageResult<NodeRef>& result) {
  return result ? std::string("<success>") : error_set::traced_to_string(result.error());
}

TEST_F(StagePath, NewEntriesAreAddedAndReportedThenLeftAloneWhenUnchanged) {
  write("a.txt", "alpha");
  write("dir/b.txt", "beta");
  auto staged = stage("");
  ASSERT_TRUE(staged.has_value()) << stage_error_text(staged);
  // Staging the whole tree returns the root, node 0.
  EXPECT_EQ(staged->node, 0);
  // Directories are staged but not reported: dir appears in the flag checks below and not in this
  // list.
  EXPECT_EQ(events(), (std::vector<StagedEvent>{{"a.txt", "", 1}, {"dir/b.txt", "", 1}}));
  for (const char* path : {"a.txt", "dir", "dir/b.txt"}) {
    EXPECT_TRUE(has_all(flags_at(path), node_flags::StagedAdd)) << path;
    EXPECT_TRUE(has_all(flags_at(path), node_flags::DirtyAdd)) << path;
  }
  EXPECT_EQ(counter(1), 1u);  // directories added
  EXPECT_EQ(counter(6), 2u);  // files added
  EXPECT_EQ(counter(15), 0u);  // no walk left in progress

  // Nothing changed on disk, so the second run visits both files and reports neither, although
  // they still carry their staged flags.
  ASSERT_TRUE(stage("").has_value());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(counter(6), 0u);
  EXPECT_EQ(counter(14), 2u);  // both files visited
}

// Directories staged side by side still get their new nodes in runs of slots of their own, so that
// a change to a few files of one directory later rewrites few node blocks. A name staging passes
// over keeps no slot.
TEST_F(StagePath, EachDirectorysNewNodesTakeOneRunOfSlots) {
  constexpr int kDirectories = 8;
  constexpr int kFiles = 40;
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFiles; ++f) write(fmt::format("d{}/f{}.txt", d, f), fmt::format("{}-{}", d, f));
  }
  auto staged = stage("");
  ASSERT_TRUE(staged.has_value()) << stage_error_text(staged);
  for (int d = 0; d < kDirectories; ++d) {
    std::vector<NodeId> ids;
    for (int f = 0; f < kFiles; ++f) {
      auto found = run(find_node_link(state1, *states, fmt::format("d{}/f{}.txt", d, f)));
      ASSERT_TRUE(found.has_value());
      ids.push_back(found->node);
    }
    std::sort(ids.begin(), ids.end());
    // Forty distinct ids fill one run exactly when the last minus the first is 39, as with 100 to
    // 139. A single foreign slot in between would raise the difference.
    EXPECT_EQ(ids.back() - ids.front(), NodeId(kFiles - 1))
        << "the files of d" << d << " are spread out: " << ::testing::PrintToString(ids);
  }

  for (int f = 0; f < 5; ++f) write(fmt::format("late/f{}.txt", f), "late");
  write("late/skip.log", "filtered");
  write("late/x.~vesktemp", "reserved");
  use_filters(ignoring_patterns({"*.log"}));
  ASSERT_TRUE(stage("").has_value());
  EXPECT_TRUE(has_node("late/f4.txt"));
  auto block = *run(get_node_block(state1, *states, 0));
  // Slots that were given back still count as used, so the free ones are subtracted to get those
  // that hold a node.
  const uint32_t in_use = block->with_read([](const NodeBlockData& d) { return d.used() - d.free_count(); });
  // The root, eight directories of forty files each, late and its five files make 1 + 8 * 41 + 1 +
  // 5 = 335. The filtered and the reserved name in late must add nothing.
  EXPECT_EQ(in_use, uint32_t(1 + kDirectories * (kFiles + 1) + 1 + 5)) << "slots were taken for no node";
}

TEST_F(StagePath, ChangedVanishedAndRetypedEntries) {
  add_file(state1, "same.txt", "same", kRootNode);
  add_file(state1, "edit.txt", "old", kRootNode);
  add_file(state1, "gone.txt", "gone", kRootNode);
  // This is a file in the state but a directory on disk, so staging has to delete the file node
  // and create a directory node under the same name.
  add_file(state1, "kind", "file", kRootNode);
  write("same.txt", "same");
  write("edit.txt", "new content");
  write("kind/inner.txt", "inner");

  auto staged = stage("");
  ASSERT_TRUE(staged.has_value()) << stage_error_text(staged);
  // The kind change shows as two events: the old file's deletion at "kind" and the addition of the
  // file inside. The new directory itself raises none.
  EXPECT_EQ(events(), (std::vector<StagedEvent>{
                          {"edit.txt", "", 0}, {"gone.txt", "", 2}, {"kind", "", 2}, {"kind/inner.txt", "", 1}}));
  EXPECT_FALSE(flags_at("same.txt") & node_flags::Staged);
  EXPECT_TRUE(has_all(flags_at("edit.txt"), node_flags::StagedModify));
  EXPECT_TRUE(has_all(flags_at("gone.txt"), node_flags::StagedDelete));
  EXPECT_TRUE(has_all(flags_at("kind"), node_flags::StagedAdd));  // the new directory node
  EXPECT_FALSE(flags_at("kind") & node_flags::File);
}

TEST_F(StagePath, AStagedDeletionIsUndoneWhenTheEntryReturns) {
  add_file(state1, "back.txt", "back", kRootNode);
  // back.txt was put in the state but never written to disk, so naming it stages a deletion.
  ASSERT_TRUE(stage("back.txt").has_value());
  EXPECT_EQ(events(), (std::vector<StagedEvent>{{"back.txt", "", 2}}));
  write("back.txt", "back again");
  ASSERT_TRUE(stage("back.txt").has_value());
  // The returning file is reported as an addition, action 1, while its node ends up staged as
  // modified, because it still stands for the existing entry and its content differs.
  EXPECT_EQ(events(), (std::vector<StagedEvent>{{"back.txt", "", 1}}));
  const NodeFlags flags = flags_at("back.txt");
  EXPECT_TRUE(has_all(flags, node_flags::StagedModify));
  EXPECT_FALSE(has_all(flags, node_flags::StagedDelete));
}

TEST_F(StagePath, CaseOnlyRenamesFollowThePolicy) {
  add_file(state1, "Readme.txt", "text", kRootNode);
  write("README.txt", "text");

  // The default policy is Error, so nothing is staged and the next step starts from the same
  // state.
  auto refused = stage("README.txt");
  EXPECT_EQ(stage_error_text(refused), "A name case mismatch was detected");

  StageOptions keep;
  keep.case_change = CaseChange::Keep;
  // Keep renames the file on disk back to the name in the state, which leaves no change to stage.
  // The two checks below can tell the names apart only on a file system that distinguishes case.
  ASSERT_TRUE(stage("README.txt", keep).has_value());
  EXPECT_TRUE(std::filesystem::exists(tree.path() / "Readme.txt"));
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "README.txt"));
  EXPECT_TRUE(events().empty());

  // Keep has just restored the old spelling on disk, so the capitals must be put back before the
  // Rename policy has anything to do.
  std::filesystem::rename(tree.path() / "Readme.txt", tree.path() / "README.txt");
  StageOptions rename;
  rename.case_change = CaseChange::Rename;
  ASSERT_TRUE(stage("README.txt", rename).has_value());
  EXPECT_EQ(events(), (std::vector<StagedEvent>{{"README.txt", "Readme.txt", 3}}));
  auto found = run(find_node_link(state1, *states, "README.txt"));
  ASSERT_TRUE(found.has_value());
  // Reads the name from the node, so that the stored spelling is checked and not just that the
  // lookup succeeds.
  EXPECT_EQ(*run(node_name_clone(state1, *states, found->node)), "README.txt");
  EXPECT_TRUE(has_all(flags_at("README.txt"), node_flags::StagedMove));
}

TEST_F(StagePath, ACaseRenameWithoutRoomForTheNewNameFailsWithItsStep) {
  // The capital sharp s is one byte longer than the small one it lower-cases to, so the new name
  // cannot take the old name's place and must be appended to name data that is already full.
  add_file(state1, "\u00DF.txt", "text", kRootNode);
  // In UTF-8 this name takes 3 + 4 = 7 bytes, against 2 + 4 = 6 for the stored one.
  write("\u1E9E.txt", "text");
  auto block = *run(get_node_block(state1, *states, 0));
  // Growing the buffer to its maximum leaves the existing name untouched at its start, so the node
  // can still be found and just the append has no room.
  block->with_write([](NodeBlockData& data) { data.names.resize(kNodeNameMaxSize, 'x'); });
  StageOptions rename;
  rename.case_change = CaseChange::Rename;
  auto refused = stage("\u1E9E.txt", rename);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trace_has(refused.error(), "storing node name on stage move")) << stage_error_text(refused);
}

TEST_F(StagePath, ReservedNamesStayOutAndFiltersYieldToForce) {
  for (const char* name : {"x.~vesktemp", "x~base", "x~theirs", "x~mine", "skip.log"}) write(name, "bytes");
  use_filters(ignoring_patterns({"*.log"}));
  ASSERT_TRUE(stage("").has_value());
  EXPECT_EQ(events(), (std::vector<StagedEvent>{{"x~mine", "", 1}}));
  // Staging a filtered path by name still succeeds, but returns -1 in place of a node.
  EXPECT_EQ(stage("skip.log")->node, -1);

  ASSERT_TRUE(stage("", {}, true).has_value());
  // Force also re-stages the already staged "x~mine".
  EXPECT_EQ(events(), (std::vector<StagedEvent>{{"skip.log", "", 1}, {"x~mine", "", 1}}));
  // Force lifts the filters and nothing more: reserved names stay out even then.
  EXPECT_FALSE(has_node("x~base"));
}

TEST_F(StagePath, APathNeitherOnDiskNorInTheStateFailsUnlessForced) {
  EXPECT_EQ(stage_error_text(stage("missing.txt")), "Invalid path missing.txt");
  // With force the same path counts as success and gives the reference that stands for an absent
  // path.
  auto forced = stage("missing.txt", {}, true);
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(*forced, absent_path_ref());
}

TEST_F(StagePath, NoChildrenStagesTheDirectoryAlone) {
  write("dir/inner.txt", "inner");
  StageOptions alone;
  alone.no_children = true;
  auto staged = stage("dir", alone);
  ASSERT_TRUE(staged.has_value()) << stage_error_text(staged);
  EXPECT_TRUE(has_all(flags_at("dir"), node_flags::StagedAdd));
  EXPECT_FALSE(has_node("dir/inner.txt"));
  // The directory was staged, but directories raise no event, and the file inside was never
  // reached.
  EXPECT_TRUE(events().empty());
}

TEST_F(StagePath, ANewFileTakesTheGivenIdAndADirectoryNone) {
  write("dir/f.txt", "f");
  StageOptions options;
  base::Id16 id;
  id.bytes.fill(0x77);
  // One id is given for the whole call. It must land on the file and leave the directory that is
  // created on the way with an all-zero id.
  options.file_id = id;
  ASSERT_TRUE(stage("", options).has_value());
  auto file = run(find_node_link(state1, *states, "dir/f.txt"));
  auto dir = run(find_node_link(state1, *states, "dir"));
  EXPECT_EQ(node_of(state1, file->node).address.id, id);
  EXPECT_EQ(node_of(state1, dir->node).address.id, base::Id16{});
}

TEST_F(StagePath, AWalkStartedBelowTheRootPassesOverLinksBackAboveIt) {
  const struct {
    const char* name;
    const char* link;    // to the start's parent, a
    const char* staged;  // where the staging starts
    std::vector<StagedEvent> expected;
  } cases[] = {
      {"a link below the start", "a/b/up", "a/b", {{"a/b/deep.txt", "", 1}}},
      {"the start is such a link", "a/b/up", "a/b/up", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tree.path() / "a");
    // Each case needs an empty state, or deep.txt would already be staged and the second case
    // would prove nothing.
    state1 = new_empty_state();
    write("a/side.txt", "side");
    write("a/b/deep.txt", "deep");
    // The target ".." is resolved from a/b, so the link leads to a. Following it would go from a
    // to b, up and a again without end, and would bring in side.txt as a/b/up/side.txt.
    std::filesystem::create_directory_symlink("..", tree.path() / c.link);
    events();
    ASSERT_TRUE(stage(c.staged).has_value());
    EXPECT_EQ(events(), c.expected);
  }
}

class StageSinglePath : public StagePath {
 protected:
  // Nothing is written to disk here: the record carries the kind, size and address, and the path
  // says where the node goes.
  StageResult<NodeRef> stage_record(const std::string& path, Node record) {
    last_run = new_stage_run(false);
    return run(stage_single_path(stage_target_of(repository, state1), repo_path_from_str(path), record, last_run, 0));
  }
};

TEST_F(StageSinglePath, AddsUpdatesAndReplacesByKind) {
  const NodeId dir = add_dir(state1, "dir", kRootNode);
  add_file(state1, "f", "old", dir);

  Node file = stored_file_record("top.txt", "top");
  ASSERT_TRUE(stage_record("top.txt", file).has_value());
  EXPECT_TRUE(has_all(flags_at("top.txt"), node_flags::StagedAdd));
  EXPECT_EQ(counter(6), 1u);

  Node changed = stored_file_record("f", "newer bytes");
  // The record replaces the contents of the existing node at dir/f, so this counts as a
  // modification.
  ASSERT_TRUE(stage_record("dir/f", changed).has_value());
  auto found = run(find_node_link(state1, *states, "dir/f"));
  EXPECT_EQ(node_of(state1, found->node).size, changed.size);
  EXPECT_EQ(counter(5), 1u);  // files modified

  Node directory = directory_record("f");
  // Same path, other kind: the file node is staged as deleted and a directory node is added, which
  // the two counters show separately.
  ASSERT_TRUE(stage_record("dir/f", directory).has_value());
  EXPECT_EQ(counter(7), 1u);  // the file staged as deleted
  EXPECT_EQ(counter(1), 1u);  // a directory added
  EXPECT_EQ(events(), (std::vector<StagedEvent>{{"dir/f", "", 2}}));  // the file's deletion only

  Node moved = stored_file_record("m", "m");
  // The caller marks the record as a move. That mark has to survive, and the node must not be
  // staged as an addition as well, although it is new to the state.
  moved.flags |= node_flags::StagedMove;
  ASSERT_TRUE(stage_record("m", moved).has_value());
  EXPECT_TRUE(has_all(flags_at("m"), node_flags::StagedMove));
  EXPECT_FALSE(has_all(flags_at("m"), node_flags::StagedAdd));
}

TEST_F(StageSinglePath, AParentThatIsNotThereFails) {
  // The parent directory has to be in the state already, as the call does not create the missing
  // part of the path.
  auto staged = stage_record("nowhere/x", stored_file_record("x", "x"));
  EXPECT_FALSE(staged.has_value());
}

}  // namespace
}  // namespace vesk::revision::testing
