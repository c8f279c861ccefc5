// The working-tree scan end to end: a working tree on disk against states built node by node, for
// the whole tree and below one path, without and with dirty tracking.
#include "revision/scan/working_tree_scan.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "error_set/traced_text.h"
#include "support/scoped_death_test_style.h"
#include "support/scoped_env.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/store_state.h"
#include "revision/state/state_links.h"
#include "tree_scan_fixture.h"

namespace vesk::revision::testing {
namespace {

using Lines = std::vector<std::string>;

class WorkingTreeScan : public TreeScanTest {
 protected:
  // docs/a.txt and b.txt, in both states and on disk.
  void committed_tree() {
    docs1 = add_dir(state1, "docs", kRootNode);
    docs2 = add_dir(state2, "docs", kRootNode);
    std::tie(a1, a2) = add_file_both("a.txt", "alpha", docs1, docs2);
    std::tie(b1, b2) = add_file_both("b.txt", "bravo", kRootNode, kRootNode);
    tree.write("docs/a.txt", "alpha");
    tree.write("b.txt", "bravo");
  }

  // The same tree in one state that is both sides.
  void one_state_tree() {
    docs1 = add_dir(state1, "docs", kRootNode);
    a1 = add_file(state1, "a.txt", "alpha", docs1);
    b1 = add_file(state1, "b.txt", "bravo", kRootNode);
    state2 = state1;
    tree.write("docs/a.txt", "alpha");
    tree.write("b.txt", "bravo");
  }

  NodeId docs1 = kNoNode, docs2 = kNoNode, a1 = kNoNode, a2 = kNoNode, b1 = kNoNode, b2 = kNoNode;
};

TEST_F(WorkingTreeScan, AnUnchangedTreeReportsNothingAndCountsEveryFile) {
  committed_tree();
  auto scanned = scan();
  ASSERT_TRUE(scanned.has_value());
  EXPECT_TRUE(scanned->changes.empty()) << ::testing::PrintToString(scan_change_lines(scanned->changes));
  EXPECT_EQ(scanned->counters.unchanged, 2u);
  EXPECT_EQ(scanned->counters.added + scanned->counters.modified + scanned->counters.reserved, 0u);
}

struct DiskChange {
  const char* name;
  void (*change)(TempDir&);
  Lines expected;
};

class WorkingTreeChange : public WorkingTreeScan, public ::testing::WithParamInterface<DiskChange> {};

TEST_P(WorkingTreeChange, IsReportedAsChanges) {
  committed_tree();
  GetParam().change(tree);
  EXPECT_EQ(scan_lines(), GetParam().expected);
}

const DiskChange kDiskChanges[] = {
    {"ContentChangedSameSize", [](TempDir& t) { t.write("b.txt", "BRAVO"); }, {"K b.txt"}},
    {"ContentChangedOtherSize", [](TempDir& t) { t.write("docs/a.txt", "alphabet"); }, {"K docs/a.txt"}},
    {"FileAdded", [](TempDir& t) { t.write("c.txt", "charlie"); }, {"A c.txt"}},
    {"FileDeleted", [](TempDir& t) { std::filesystem::remove(t / "b.txt"); }, {"D b.txt"}},
    {"DirectoryDeleted", [](TempDir& t) { std::filesystem::remove_all(t / "docs"); }, {"D docs", "D docs/a.txt"}},
    {"NewDirectoryWithAFile", [](TempDir& t) { t.write("new/n.txt", "november"); }, {"A new", "A new/n.txt"}},
    {"FileBecameADirectory",
     [](TempDir& t) {
       std::filesystem::remove(t / "b.txt");
       t.write("b.txt/inner", "inner");
     },
     {"D b.txt", "A b.txt", "A b.txt/inner"}},
    {"DirectoryBecameAFile",
     [](TempDir& t) {
       std::filesystem::remove_all(t / "docs");
       t.write("docs", "now a file");
     },
     {"D docs", "D docs/a.txt", "A docs"}},
    {"RepositoryDirectoriesAreNeverScanned",
     [](TempDir& t) {
       t.write(".vesk/config.toml", "x");
       t.write("docs/.zub/y", "y");
     },
     {}},
    {"OtherLetterCaseOfARepositoryDirectoryIsAnEntry", [](TempDir& t) { t.write(".VESK", "x"); }, {"A .VESK"}},
    {"FileRenamedInLetterCaseOnly",
     [](TempDir& t) {
       std::filesystem::rename(t / "b.txt", t / "B.TXT");
     },
     {"M b.txt -> B.TXT"}},
    {"DirectoryRenamedInLetterCaseOnly",
     [](TempDir& t) {
       std::filesystem::rename(t / "docs", t / "Docs");
       t.write("Docs/a.txt", "ALPHA");
     },
     {"M docs -> Docs", "K Docs/a.txt"}},
    {"TwoEntriesDifferingInCaseShareTheirNode", [](TempDir& t) { t.write("B.txt", "bravo"); },
     {"M b.txt -> B.txt"}},
    {"NewPipeIsAddedLikeAFile", [](TempDir& t) { ::mkfifo((t / "pipe").c_str(), 0600); }, {"A pipe"}},
    {"FileBecameAPipe",
     [](TempDir& t) {
       std::filesystem::remove(t / "b.txt");
       ::mkfifo((t / "b.txt").c_str(), 0600);
     },
     {"D b.txt", "A b.txt"}},
    {"DirectoryReplacedByALinkIsScannedThroughIt",
     [](TempDir& t) {
       std::filesystem::rename(t / "docs", t / "real");
       std::filesystem::create_directory_symlink(t / "real", t / "docs");
     },
     {"A real", "A real/a.txt"}},
    {"DanglingLinkCountsAsMissing",
     [](TempDir& t) {
       std::filesystem::remove(t / "b.txt");
       std::filesystem::create_symlink(t / "nowhere", t / "b.txt");
     },
     {"D b.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Disk, WorkingTreeChange, ::testing::ValuesIn(kDiskChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A status without staged changes scans one state on both sides, where a child read for one side
// serves the other: it reports what two equal states report.
class OneStateChange : public WorkingTreeChange {};

TEST_P(OneStateChange, IsReportedAsWithTwoEqualStates) {
  one_state_tree();
  GetParam().change(tree);
  EXPECT_EQ(scan_lines(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Disk, OneStateChange, ::testing::ValuesIn(kDiskChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// With tracking, a child that both sides share is compared as a committed file, not refreshed as a
// side-1 addition: only the changed file is reported and marked.
TEST_F(WorkingTreeScan, OneStateOnBothSidesWithTrackingReportsAndMarksOnlyTheChangedFile) {
  one_state_tree();
  tree.write("b.txt", "BRAVO");
  auto scanned = scan(std::nullopt, kTrackDirty);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scan_change_lines(scanned->changes), Lines{"K b.txt"});
  EXPECT_EQ(scanned->counters.modified, 1u);
  EXPECT_EQ(scanned->counters.unchanged, 1u);
  EXPECT_EQ(scanned->counters.added, 0u);
  EXPECT_EQ(node_of(state1, b1).flags, node_flags::File | node_flags::DirtyModify);
  EXPECT_EQ(node_of(state1, a1).flags, node_flags::File);
}

// A directory that may not be read holds nothing to report where nothing in it is tracked; where
// something is, an empty listing would report it deleted, so the scan fails instead. The
// super-user may read everything, so the scan runs in a fresh child process that gives that up.
// Each child runs the test again, with a tree of its own made inside `children`, which goes with
// this test: a child cannot remove what it made once it has given up the super-user's rights.
TEST_F(WorkingTreeScan, AnUnreadableDirectoryIsEmptyUnlessItHoldsTrackedFiles) {
  namespace fs = std::filesystem;
  const auto walkable = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
  TempDir children;
  fs::permissions(children.path(), walkable);
  vesk_test::ScopedEnv child_temp("TMPDIR", children.path().string());
  committed_tree();
  tree.write("untracked/u.txt", "uniform");
  fs::permissions(tree.path(), walkable);
  fs::permissions(tree / "docs", walkable);
  fs::permissions(tree / "untracked", fs::perms::none);
  // Prints what the scan reports, as a user who may not read what the test has locked.
  auto scan_as_nobody = [this] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(90);
    }
    auto scanned = scan();
    std::fprintf(stderr, "%s\n",
                 scanned ? ::testing::PrintToString(scan_change_lines(scanned->changes)).c_str()
                         : error_set::traced_to_string(scanned.error()).c_str());
    std::fflush(stderr);
    ::_exit(0);
  };
  const vesk_test::ScopedDeathTestStyle threadsafe("threadsafe");
  EXPECT_EXIT(scan_as_nobody(), ::testing::ExitedWithCode(0), "\\{ \"A untracked\" \\}\n");
  fs::permissions(tree / "docs", fs::perms::none);
  EXPECT_EXIT(scan_as_nobody(), ::testing::ExitedWithCode(0), "Failed to read the working-tree directory .*docs");
}

TEST_F(WorkingTreeScan, TrackingDirtyMarksSideOneAndGivesNewEntriesNodes) {
  committed_tree();
  tree.write("docs/a.txt", "ALPHA");
  std::filesystem::remove(tree / "b.txt");
  tree.write("c.txt", "charlie");
  tree.write("new/n.txt", "november");

  auto scanned = scan(std::nullopt, kTrackDirty);
  ASSERT_TRUE(scanned.has_value());
  const Lines lines = scan_change_lines(scanned->changes);
  // Entries arrive in listing order; the records of subdirectory tasks come last.
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.begin() + 3),
            (std::set<std::string>{"D b.txt", "A c.txt", "A new"}));
  EXPECT_EQ(std::set<std::string>(lines.begin() + 3, lines.end()),
            (std::set<std::string>{"K docs/a.txt", "A new/n.txt"}));
  EXPECT_EQ(scanned->counters.modified, 1u);
  EXPECT_EQ(scanned->counters.added, 3u);

  EXPECT_EQ(node_of(state1, a1).flags, node_flags::File | node_flags::DirtyModify);
  EXPECT_TRUE(node_of(state1, docs1).flags & node_flags::Dirty);
  EXPECT_EQ(node_of(state1, b1).flags, node_flags::File | node_flags::DirtyDelete);
  auto c = run(find_node_link(state1, *states, "c.txt"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(node_of(state1, c->node).flags, node_flags::File | node_flags::DirtyAdd);
  auto added_dir = run(find_node_link(state1, *states, "new"));
  auto added_file = run(find_node_link(state1, *states, "new/n.txt"));
  ASSERT_TRUE(added_dir.has_value());
  ASSERT_TRUE(added_file.has_value());
  EXPECT_EQ(node_of(state1, added_dir->node).flags, node_flags::DirtyAdd);
  EXPECT_EQ(node_of(state1, added_file->node).parent, added_dir->node);
  for (const auto& change : scanned->changes) {
    if (change.path.text() == "new/n.txt") { EXPECT_EQ(change.to.node, added_file->node); }
  }
  // Side 2 is only read.
  EXPECT_EQ(node_of(state2, a2).flags, node_flags::File);
  EXPECT_EQ(node_of(state2, b2).flags, node_flags::File);
}

TEST_F(WorkingTreeScan, TrackingDirtyClearsTheMarkOfAFileThatIsBackToItsContent) {
  docs1 = add_node(state1, flagged_directory_record("docs", node_flags::Dirty), "docs", kRootNode);
  docs2 = add_dir(state2, "docs", kRootNode);
  Node dirty = stored_file_record("a.txt", "alpha");
  dirty.flags = node_flags::File | node_flags::DirtyModify;
  a1 = add_node(state1, dirty, "a.txt", docs1);
  a2 = add_file(state2, "a.txt", "alpha", docs2);
  tree.write("docs/a.txt", "alpha");

  auto scanned = scan(std::nullopt, kTrackDirty);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_TRUE(scanned->changes.empty());
  EXPECT_EQ(scanned->counters.unchanged, 1u);
  EXPECT_EQ(node_of(state1, a1).flags, node_flags::File);
  EXPECT_EQ(node_of(state1, docs1).flags & node_flags::Dirty, 0);
}

TEST_F(WorkingTreeScan, AnAdditionOfSideOneIsReportedWhilePresentAndTakenOutOnceItsFileIsGone) {
  committed_tree();
  Node added = stored_file_record("c.txt", "charlie");
  added.flags = node_flags::File | node_flags::DirtyAdd;
  const NodeId c1 = add_node(state1, added, "c.txt", kRootNode);
  tree.write("c.txt", "charlie");
  EXPECT_EQ(scan_lines(std::nullopt, kTrackDirty), (Lines{"A c.txt"}));

  std::filesystem::remove(tree / "c.txt");
  EXPECT_EQ(scan_lines(std::nullopt, kTrackDirty), Lines{});
  EXPECT_TRUE(node_of(state1, c1).flags & node_flags::Discarded);
  EXPECT_FALSE(run(find_node_link(state1, *states, "c.txt")).has_value());
}

TEST_F(WorkingTreeScan, ADirectoryOnlySideOneHoldsIsTakenOutOnceGoneWhenAllOfItWasAdded) {
  committed_tree();
  tree.write("new/m.txt", "mike");
  tree.write("new/sub/n.txt", "november");
  const Lines first = scan_lines(std::nullopt, kTrackDirty);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()),
            (std::set<std::string>{"A new", "A new/m.txt", "A new/sub", "A new/sub/n.txt"}));
  std::vector<NodeId> added;
  for (const char* path : {"new", "new/m.txt", "new/sub", "new/sub/n.txt"}) {
    auto found = run(find_node_link(state1, *states, path));
    ASSERT_TRUE(found.has_value()) << path;
    added.push_back(found->node);
  }

  // Gone from disk, the directory is no change at all, now and at every later scan, and no node of it
  // stays behind in side 1.
  std::filesystem::remove_all(tree / "new");
  EXPECT_EQ(scan_lines(std::nullopt, kTrackDirty), Lines{});
  EXPECT_EQ(scan_lines(std::nullopt, kTrackDirty), Lines{});
  for (const NodeId node : added) EXPECT_TRUE(node_of(state1, node).flags & node_flags::Discarded) << node;
  EXPECT_FALSE(run(find_node_link(state1, *states, "new")).has_value());

  // A new directory whose last file vanished is still new while it stays, and nothing once it goes.
  tree.write("lone/l.txt", "lima");
  const Lines lone = scan_lines(std::nullopt, kTrackDirty);
  EXPECT_EQ(std::set<std::string>(lone.begin(), lone.end()), (std::set<std::string>{"A lone", "A lone/l.txt"}));
  std::filesystem::remove(tree / "lone/l.txt");
  EXPECT_EQ(scan_lines(std::nullopt, kTrackDirty), (Lines{"A lone"}));
  std::filesystem::remove(tree / "lone");
  EXPECT_EQ(scan_lines(std::nullopt, kTrackDirty), Lines{});
  EXPECT_FALSE(run(find_node_link(state1, *states, "lone")).has_value());

  // A directory holding anything but additions (here a file moved in) is still reported deleted.
  const NodeId kept = add_node(state1, flagged_directory_record("kept", node_flags::DirtyAdd), "kept", kRootNode);
  Node moved = stored_file_record("f.txt", "foxtrot");
  moved.flags = node_flags::File | node_flags::DirtyMove;
  add_node(state1, moved, "f.txt", kept);
  EXPECT_EQ(scan_lines(std::nullopt, kTrackDirty), (Lines{"D kept", "D kept/f.txt"}));
  EXPECT_FALSE(node_of(state1, kept).flags & node_flags::Discarded);
}

TEST_F(WorkingTreeScan, WithoutTrackingNeitherStateChanges) {
  committed_tree();
  tree.write("docs/a.txt", "ALPHA");
  tree.write("new/n.txt", "november");
  std::filesystem::remove(tree / "b.txt");
  EXPECT_EQ(scan_lines().size(), 4u);
  EXPECT_EQ(node_of(state1, a1).flags, node_flags::File);
  EXPECT_EQ(node_of(state1, b1).flags, node_flags::File);
  EXPECT_EQ(node_of(state1, docs1).flags, node_flags::NoFlags);
  EXPECT_FALSE(run(find_node_link(state1, *states, "new")).has_value());
}

TEST_F(WorkingTreeScan, APathIsScannedAgainstTheNodesItNames) {
  committed_tree();
  tree.write("docs/a.txt", "ALPHA");
  tree.write("docs/z.txt", "zulu");
  std::filesystem::remove(tree / "b.txt");
  const struct {
    const char* path;
    Lines expected;
  } cases[] = {
      {"docs/a.txt", {"K docs/a.txt"}},
      {"b.txt", {"D b.txt"}},
      {"docs", {"A docs/z.txt", "K docs/a.txt"}},
      {"in/neither", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Lines lines = scan_lines(c.path);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, c.expected);
  }
}

TEST_F(WorkingTreeScan, ANewPathScannedWithTrackingGetsTheDirectoriesAboveIt) {
  tree.write("new/deep/x.txt", "xray");
  EXPECT_EQ(scan_lines("new/deep/x.txt", kTrackDirty), (Lines{"A new/deep/x.txt"}));
  auto file = run(find_node_link(state1, *states, "new/deep/x.txt"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(node_of(state1, file->node).flags, node_flags::File | node_flags::DirtyAdd);
  auto deep = run(find_node_link(state1, *states, "new/deep"));
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(node_of(state1, deep->node).flags, node_flags::DirtyAdd);

  tree.write("other/y.txt", "yankee");
  EXPECT_EQ(scan_lines("other", kTrackDirty), (Lines{"A other/y.txt"}));
  EXPECT_TRUE(run(find_node_link(state1, *states, "other/y.txt")).has_value());
}

TEST_F(WorkingTreeScan, TheFiltersLeaveOutWhatTheyExclude) {
  committed_tree();
  add_file_both("old.log", "log", kRootNode, kRootNode);
  tree.write("x.log", "new log");
  tree.write("build/out.o", "object");
  tree.write("docs/y.log", "deep log");
  use_filters(ignoring_patterns({"*.log", "build/"}));
  EXPECT_EQ(scan_lines(), Lines{});
  EXPECT_EQ(scan_lines("docs"), Lines{});
  EXPECT_EQ(scan_lines("build"), Lines{});

  auto unfiltered = scan(std::nullopt, 0, nullptr, 0);
  ASSERT_TRUE(unfiltered.has_value());
  Lines lines = scan_change_lines(unfiltered->changes);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"A build", "A build/out.o", "A docs/y.log", "A x.log", "D old.log"}));
}

TEST_F(WorkingTreeScan, AContextWithoutAWorkingTreeFails) {
  repository = make_repository(nullptr, false);
  auto scanned = scan();
  ASSERT_FALSE(scanned.has_value());
  EXPECT_NE(error_set::traced_to_string(scanned.error()).find("repository context has no working-tree path"),
            std::string::npos);
}

TEST_F(WorkingTreeScan, AMissingWorkingTreeRootGivesNoChanges) {
  committed_tree();
  repository = make_repository(nullptr, true, tree / "gone");
  auto scanned = scan(std::nullopt, kTrackDirty);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_TRUE(scanned->changes.empty());
  EXPECT_EQ(node_of(state1, kRootNode).flags, node_flags::NoFlags);
}

TEST_F(WorkingTreeScan, AFailureInASubdirectoryEndsTheScan) {
  committed_tree();
  // A child of docs that names another parent: the chain of docs no longer holds.
  auto block = *run(get_node_block(state1, *states, node_block_of(a1)));
  block->with_write([&](NodeBlockData& data) {
    Node n = data.node(node_slot_of(a1));
    n.parent = b1;
    data.set_node(node_slot_of(a1), n);
  });
  auto scanned = scan();
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error().inner.kind(), error_set::ErrorKind::InvalidNodeHierarchy);
}

TEST_F(WorkingTreeScan, ALinkedDirectoryIsScannedAgainstItsOwnState) {
  committed_tree();
  StateRef layer = new_empty_state();
  const NodeId mount = add_dir(layer, "layer", kRootNode);
  add_file(layer, "kept.txt", "kilo", mount);
  add_file(layer, "gone.txt", "golf", mount);
  tree.write("layer/kept.txt", "kilo");
  tree.write("layer/fresh.txt", "foxtrot");
  auto linked = std::make_shared<const std::vector<LinkedEntry>>(
      std::vector<LinkedEntry>{LinkedEntry{"layer", make_scan_handles(repository, layer), mount}});

  auto scanned = scan(std::nullopt, kTrackDirty, linked);
  ASSERT_TRUE(scanned.has_value());
  Lines lines = scan_change_lines(scanned->changes);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"A layer/fresh.txt", "D layer/gone.txt"}));
  EXPECT_EQ(scanned->counters.unchanged, 3u);
  // The records and marks belong to the layer's state, not to side 1.
  for (const auto& change : scanned->changes) EXPECT_EQ(change.from.state.get(), layer.get());
  EXPECT_TRUE(run(find_node_link(layer, *states, "layer/fresh.txt")).has_value());
  EXPECT_FALSE(run(find_node_link(state1, *states, "layer")).has_value());
}

TEST_F(WorkingTreeScan, ANewDirectoryAtALinkPathOfSideTwoIsLeftAlone) {
  committed_tree();
  Node link = flagged_directory_record("mnt", node_flags::Link);
  const NodeId mount = add_node(state2, link, "mnt", kRootNode);
  LinkEntry entry;
  entry.local_node = mount;
  put_link_list(*state2, {entry});
  tree.write("mnt/inside.txt", "india");
  EXPECT_EQ(scan_lines(std::nullopt, kTrackDirty), Lines{});
  EXPECT_FALSE(run(find_node_link(state1, *states, "mnt")).has_value());
}

TEST_F(WorkingTreeScan, TheDirectoryOfALinkIsScannedAgainstTheLinkedRepositoryState) {
  committed_tree();
  // The linked repository keeps its state in the same stores, under its own id.
  base::Id16 linked_id;
  linked_id.bytes.fill(0x77);
  RepositoryRef linked = std::make_shared<RepositoryContext>(new_repository_context(
      tree.path(), content, values, linked_id, base::Id16{}, connection_state::Offline{}, nullptr, true));
  StateRepositoryRef linked_states = repository_states(linked);
  StateRef linked_state = new_empty_state();
  ASSERT_TRUE(run(create_node(linked_state, *linked_states, stored_file_record("x.txt", "xray"), "x.txt", kRootNode)));
  auto stored = run(store_revision_state(linked_state, linked_states));
  ASSERT_TRUE(stored.has_value());

  Node link = flagged_directory_record("lib", node_flags::Link);
  link.child = kRootNode;
  link.address = base::AddressWithId{*stored, linked_id};
  add_node(state1, link, "lib", kRootNode);
  add_node(state2, link, "lib", kRootNode);
  tree.write("lib/x.txt", "xray");
  tree.write("lib/y.txt", "yankee");

  auto scanned = scan();
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scan_change_lines(scanned->changes), (Lines{"A lib/y.txt"}));
  ASSERT_EQ(scanned->changes.size(), 1u);
  EXPECT_EQ(scanned->changes[0].to.repository->repository_id(), linked_id);
  EXPECT_EQ(scanned->counters.unchanged, 3u);
}

// Files that must be hashed are hashed side by side, yet a directory's findings keep the order in
// which its entries are listed: more files than wait at once behind a hashing one, every third
// changed at its size (hashed, then compared), every fifth grown (decided at once), the rest
// unchanged but without records at first (hashed, then recorded); every fiftieth is large, so that
// the bytes hashed ahead reach their bound too (its node holds the plain hash, which the store gives
// only to content of one fragment, so it is found modified whatever its content).
TEST_F(WorkingTreeScan, ADirectoryOfManyHashedFilesReportsInListingOrder) {
  constexpr int kFiles = 150;
  auto name_of = [](int n) { return "f" + std::to_string(n) + ".txt"; };
  for (int n = 0; n < kFiles; ++n) {
    std::string content = "content " + std::to_string(1000 + n);
    if (n % 50 == 1) content += std::string(size_t{5} << 20, static_cast<char>('a' + n % 26));
    add_file_both(name_of(n), content, kRootNode, kRootNode);
    std::string on_disk = content;
    if (n % 3 == 0) on_disk.back() = 'x';
    if (n % 5 == 0) on_disk += '+';
    tree.write(name_of(n), on_disk);
  }
  Lines expected;
  for (const auto& entry : std::filesystem::directory_iterator(tree.path())) {
    const int n = std::stoi(entry.path().filename().string().substr(1));
    if (n % 3 == 0 || n % 5 == 0 || n % 50 == 1) expected.push_back("K " + name_of(n));
  }
  for (const char* pass : {"hashing everything", "answered by records"}) {
    auto scanned = scan();
    ASSERT_TRUE(scanned.has_value()) << pass;
    EXPECT_EQ(scan_change_lines(scanned->changes), expected) << pass;
    EXPECT_EQ(scanned->counters.modified, expected.size()) << pass;
    EXPECT_EQ(scanned->counters.unchanged, kFiles - expected.size()) << pass;
  }
}

TEST_F(WorkingTreeScan, OfTwoChildrenDifferingInCaseAnEntryTakesTheLaterOneInTheIndex) {
  // Nodes are linked at the head of their parent's chain, so the index lists "X.txt" first.
  add_file(state1, "x.txt", "xray", kRootNode);
  add_file(state1, "X.txt", "XRAY", kRootNode);
  state2 = state1;
  tree.write("x.txt", "xray");
  EXPECT_EQ(scan_lines(), (Lines{"D X.txt"}));
}

// A rescan finds the time records of the first one in memory and settles unchanged files from them
// (all but the first entry of a node block, which loads the block); what the records cannot vouch
// for still takes the full steps.
class WorkingTreeRescan : public WorkingTreeScan {
 protected:
  static constexpr int kFiles = 6;

  // f0.txt to f5.txt in both states and on disk, scanned once so that their records are written.
  void scanned_once(uint8_t track_dirty) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      files1.push_back(add_file_both(name, name, kRootNode, kRootNode).first);
      tree.write(name, name);
    }
    ASSERT_EQ(scan_lines(std::nullopt, track_dirty), Lines{});
  }

  std::vector<NodeId> files1;
};

TEST_F(WorkingTreeRescan, StillSeesRenamesThatChangeOnlyTheCase) {
  scanned_once(0);
  Lines expected;
  for (int i = 0; i < kFiles; ++i) {
    // A rename keeps the file's time, and a record's key is the lower-case path.
    const std::string name = "f" + std::to_string(i) + ".txt";
    const std::string renamed = "F" + std::to_string(i) + ".txt";
    std::filesystem::rename(tree / name, tree / renamed);
    expected.push_back("M " + name + " -> " + renamed);
  }
  Lines lines = scan_lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(WorkingTreeRescan, StillClearsStaleDirtyMarks) {
  scanned_once(kTrackDirty);
  for (NodeId file : files1) ASSERT_TRUE(run(set_node_dirty_flags(state1, *states, file, node_flags::DirtyModify, true)));
  EXPECT_EQ(scan_lines(std::nullopt, kTrackDirty), Lines{});
  for (NodeId file : files1) EXPECT_EQ(node_of(state1, file).flags, node_flags::File) << file;
}

// More directories than a scan lists at once, nested deeper than that too: a directory gives back
// its listing slot once its entries are taken, before it waits for its subdirectories.
TEST_F(WorkingTreeScan, ATreeWiderAndDeeperThanTheListingBoundIsScannedWhole) {
  constexpr int kWide = 48;
  constexpr int kDeep = 48;
  state2 = state1;
  for (int i = 0; i < kWide; ++i) {
    const std::string name = "w" + std::to_string(i);
    add_file(state1, "f.txt", "wide", add_dir(state1, name, kRootNode));
    tree.write(name + "/f.txt", "wide");
  }
  NodeId parent = kRootNode;
  std::string path;
  for (int depth = 0; depth < kDeep; ++depth) {
    parent = add_dir(state1, "d", parent);
    path += "d/";
    add_file(state1, "f.txt", "deep", parent);
    tree.write(path + "f.txt", "deep");
  }
  tree.write(path + "new.txt", "new");
  auto scanned = scan();
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scan_change_lines(scanned->changes), (Lines{"A " + path + "new.txt"}));
  EXPECT_EQ(scanned->counters.unchanged, static_cast<uint64_t>(kWide + kDeep));
}

// A directory scans the last subdirectory it meets in its own task and every other one in a task
// of its own; whichever step meets it last (a tracked subdirectory while the entries are paired, a
// new one after them), each subdirectory is scanned once, with its changes and counts kept.
TEST_F(WorkingTreeScan, EverySubdirectoryIsScannedOnceWhicheverStepMeetsItLast) {
  struct Case {
    const char* name;
    int new_directories;
    uint8_t track_dirty;
  };
  const Case cases[] = {
      {"tracked subdirectories only", 0, 0},
      {"new subdirectories met after the tracked ones", 2, 0},
      {"the same with dirty tracking", 2, kTrackDirty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* left : {"t0", "t1", "t2", "t3", "n0", "n1"}) std::filesystem::remove_all(tree / left);
    state1 = new_empty_state();
    state2 = new_empty_state();
    Lines expected;
    for (int i = 0; i < 4; ++i) {
      const std::string dir = "t" + std::to_string(i);
      const auto [dir1, dir2] = std::pair{add_dir(state1, dir, kRootNode), add_dir(state2, dir, kRootNode)};
      add_file_both("same.txt", "same " + dir, dir1, dir2);
      add_file_both("changed.txt", "old " + dir, dir1, dir2);
      tree.write(dir + "/same.txt", "same " + dir);
      tree.write(dir + "/changed.txt", "new " + dir);
      expected.push_back("K " + dir + "/changed.txt");
    }
    for (int i = 0; i < c.new_directories; ++i) {
      const std::string dir = "n" + std::to_string(i);
      tree.write(dir + "/inner/added.txt", "added " + dir);
      expected.insert(expected.end(), {"A " + dir, "A " + dir + "/inner", "A " + dir + "/inner/added.txt"});
    }
    std::sort(expected.begin(), expected.end());
    auto scanned = scan(std::nullopt, c.track_dirty);
    ASSERT_TRUE(scanned.has_value()) << error_set::traced_to_string(scanned.error());
    Lines lines = scan_change_lines(scanned->changes);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(scanned->counters.unchanged, 4u);
    EXPECT_EQ(scanned->counters.modified, 4u);
    EXPECT_EQ(scanned->counters.added, static_cast<uint64_t>(3 * c.new_directories));
  }
}

// A directory lists the subdirectories it enters ahead of their scans, a few rounds of several
// jobs for a wide one: with more of them than a round and a job take, on two levels and with new
// directories among them, every change below them is reported once and every file is counted.
TEST_F(WorkingTreeScan, SubdirectoriesListedAheadReportEveryChangeBelowThem) {
  constexpr int kWide = 40;
  constexpr int kInner = 3;
  Lines expected;
  uint64_t changed = 0, added = 0;
  for (int i = 0; i < kWide; ++i) {
    const std::string outer = "o" + std::to_string(i);
    const auto [outer1, outer2] = std::pair{add_dir(state1, outer, kRootNode), add_dir(state2, outer, kRootNode)};
    for (int j = 0; j < kInner; ++j) {
      const std::string name = "i" + std::to_string(j);
      const auto [inner1, inner2] = std::pair{add_dir(state1, name, outer1), add_dir(state2, name, outer2)};
      add_file_both("f.txt", "same", inner1, inner2);
      const bool changes = (i + j) % 7 == 0;
      tree.write(outer + "/" + name + "/f.txt", changes ? "other" : "same");
      if (changes) {
        expected.push_back("K " + outer + "/" + name + "/f.txt");
        ++changed;
      }
    }
    if (i % 9 == 4) {
      tree.write(outer + "/new/n.txt", "new");
      expected.insert(expected.end(), {"A " + outer + "/new", "A " + outer + "/new/n.txt"});
      added += 2;
    }
  }
  std::sort(expected.begin(), expected.end());
  auto scanned = scan();
  ASSERT_TRUE(scanned.has_value()) << error_set::traced_to_string(scanned.error());
  Lines lines = scan_change_lines(scanned->changes);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(scanned->counters.unchanged, uint64_t{kWide * kInner} - changed);
  EXPECT_EQ(scanned->counters.modified, changed);
  EXPECT_EQ(scanned->counters.added, added);
}

// A tree scanned once, so that its files' records are written, is walked again without a task per
// clean directory; whatever changed below such directories, at any depth and beside clean
// siblings, is reported once, and every other file is counted unchanged. With one state on both
// sides, with two, and with dirty tracking.
TEST_F(WorkingTreeScan, ChangesDeepInsideCleanSubtreesAreReportedOnce) {
  struct Case {
    const char* name;
    bool one_state;
    uint8_t track_dirty;
  };
  const Case cases[] = {
      {"two states", false, 0},
      {"one state on both sides", true, 0},
      {"two states with dirty tracking", false, kTrackDirty},
  };
  constexpr int kFan = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < kFan; ++i) std::filesystem::remove_all(tree / ("a" + std::to_string(i)));
    state1 = new_empty_state();
    state2 = c.one_state ? state1 : new_empty_state();
    // A directory or file node in each state (one node when both sides are one state), the file on disk.
    auto dir_on_both = [&](const std::string& name, std::pair<NodeId, NodeId> parent) {
      const NodeId id1 = add_dir(state1, name, parent.first);
      return std::pair{id1, c.one_state ? id1 : add_dir(state2, name, parent.second)};
    };
    uint64_t files = 0;
    auto file_on_both = [&](const std::string& path, const std::string& name, std::pair<NodeId, NodeId> parent) {
      const std::string content = "content of " + path;
      add_file(state1, name, content, parent.first);
      if (!c.one_state) add_file(state2, name, content, parent.second);
      tree.write(path, content);
      ++files;
    };
    // a{i}/b{j}/c{k}/f.txt with a file beside each c directory: 27 leaves and 9 middle files.
    for (int i = 0; i < kFan; ++i) {
      const std::string a = "a" + std::to_string(i);
      const auto a_ids = dir_on_both(a, {kRootNode, kRootNode});
      for (int j = 0; j < kFan; ++j) {
        const std::string b_name = "b" + std::to_string(j);
        const std::string b = a + "/" + b_name;
        const auto b_ids = dir_on_both(b_name, a_ids);
        file_on_both(b + "/m.txt", "m.txt", b_ids);
        for (int k = 0; k < kFan; ++k) {
          const std::string c_name = "c" + std::to_string(k);
          file_on_both(b + "/" + c_name + "/f.txt", "f.txt", dir_on_both(c_name, b_ids));
        }
      }
    }
    ASSERT_EQ(scan_lines(std::nullopt, c.track_dirty), Lines{});

    tree.write("a0/b0/c0/f.txt", "changed deep down");
    tree.write("a1/b2/c1/new.txt", "new beside a clean file");
    std::filesystem::remove(tree / "a2/b1/c2/f.txt");
    tree.write("a2/b0/fresh/x.txt", "a new directory among clean ones");
    tree.write("a1/b1/m.txt", "the middle file changed");
    Lines expected{"A a1/b2/c1/new.txt", "A a2/b0/fresh", "A a2/b0/fresh/x.txt", "D a2/b1/c2/f.txt",
                   "K a0/b0/c0/f.txt", "K a1/b1/m.txt"};
    auto scanned = scan(std::nullopt, c.track_dirty);
    ASSERT_TRUE(scanned.has_value()) << error_set::traced_to_string(scanned.error());
    Lines lines = scan_change_lines(scanned->changes);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(scanned->counters.unchanged, files - 3);
    EXPECT_EQ(scanned->counters.modified, 2u);
  }
}

// Files changed in the directories of clean subtrees, with dirty tracking: a directory whose changed
// files its walk finds modified by their size or their hash is settled there, the rest of the
// directories by the full steps: one with a file back to its content under a new time, one with a
// changed file larger than those hashed together. Either way each file is reported, counted and
// marked once, as a changed file at the root, which the full steps always take; the second scan
// finds the same.
TEST_F(WorkingTreeScan, FilesChangedInsideCleanSubtreesAreMarkedAndReportedAsAtTheRoot) {
  struct File {
    const char* path;
    std::string content;
    std::string changed;  // empty: not written again
  };
  const std::string big(20000, 'x');
  const File files[] = {
      {"r.txt", "root", "ROOT"},
      {"d/e/same.txt", "alpha", "ALPHA"},
      {"d/e/grown.txt", "bravo", "bravo, grown"},
      {"d/e/kept.txt", "charlie", ""},
      {"d/f/back.txt", "delta", "delta"},
      {"d/f/changed.txt", "echo", "ECHO"},
      {"d/g/big.bin", big, std::string(big.size(), 'y')},
      {"d/h/clean.txt", "foxtrot", ""},
  };
  std::map<std::string, std::pair<NodeId, NodeId>> directories{{"", {kRootNode, kRootNode}}};
  std::map<std::string, NodeId> nodes;
  for (const File& file : files) {
    const std::string path = file.path;
    std::string parent;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string dir = path.substr(0, slash);
      if (!directories.contains(dir)) {
        const std::string name = dir.substr(parent.empty() ? 0 : parent.size() + 1);
        const auto [up1, up2] = directories[parent];
        directories[dir] = {add_dir(state1, name, up1), add_dir(state2, name, up2)};
      }
      parent = dir;
    }
    const std::string name = path.substr(parent.empty() ? 0 : parent.size() + 1);
    const auto [up1, up2] = directories[parent];
    nodes[path] = add_file_both(name, file.content, up1, up2).first;
    tree.write(path, file.content);
  }
  ASSERT_EQ(scan_lines(), Lines{});  // writes the files' records
  for (const File& file : files) {
    if (!file.changed.empty()) tree.write(file.path, file.changed);
  }

  const Lines expected{"K d/e/grown.txt", "K d/e/same.txt", "K d/f/changed.txt", "K d/g/big.bin", "K r.txt"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first scan" : "second scan");
    auto scanned = scan(std::nullopt, kTrackDirty);
    ASSERT_TRUE(scanned.has_value()) << error_set::traced_to_string(scanned.error());
    Lines lines = scan_change_lines(scanned->changes);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(scanned->counters.modified, expected.size());
    EXPECT_EQ(scanned->counters.unchanged, std::size(files) - expected.size());
    const NodeChange* at_root = nullptr;
    for (const NodeChange& change : scanned->changes) {
      if (change.path.text() == "r.txt") at_root = &change;
    }
    ASSERT_NE(at_root, nullptr);
    for (const NodeChange& change : scanned->changes) {
      SCOPED_TRACE(std::string(change.path.text()));
      EXPECT_EQ(change.flags, at_root->flags);
      EXPECT_EQ(change.from.flags, at_root->from.flags);
      EXPECT_EQ(change.from.node, nodes[std::string(change.path.text())]);
      EXPECT_EQ(change.to.node, kNoNode);
      EXPECT_EQ(change.to.flags, at_root->to.flags);
    }
    for (const File& file : files) {
      SCOPED_TRACE(file.path);
      const bool modified = std::find(expected.begin(), expected.end(), "K " + std::string(file.path)) != expected.end();
      EXPECT_EQ(node_of(state1, nodes[file.path]).flags, modified ? node_flags::File | node_flags::DirtyModify : node_flags::File);
    }
    for (const auto& [dir, ids] : directories) {
      if (dir.empty()) continue;
      SCOPED_TRACE(dir);
      const bool holds_change = dir != "d/h";
      EXPECT_EQ(node_of(state1, ids.first).flags & node_flags::Dirty, holds_change ? node_flags::Dirty : 0);
      EXPECT_EQ(node_of(state2, ids.second).flags, 0);
    }
  }
}

// A staged state that a tracking scan changed, beside the stored revision it was read from: the two
// hold most node blocks alike, but not those the scan marked a file in or added a node to, which also
// hold the records of most directories. The next scan reads the blocks the two hold alike for both
// sides at once and keeps apart what differs: the file the first scan added stays an addition, the
// modified one stays modified, and a deletion and a change in a directory whose record differs only
// in its marks are found.
TEST_F(WorkingTreeScan, TwoStatesReadFromOneStoredStateKeepApartWhatAScanChangedInOne) {
  constexpr int kDirectories = 40;
  constexpr int kFilesEach = 30;  // more nodes than one block holds, the directories first
  std::vector<NodeId> directories;
  for (int d = 0; d < kDirectories; ++d) directories.push_back(add_dir(state1, "d" + std::to_string(d), kRootNode));
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesEach; ++f) {
      const std::string name = "f" + std::to_string(f) + ".txt";
      const std::string path = "d" + std::to_string(d) + "/" + name;
      add_file(state1, name, path, directories[d]);
      tree.write(path, path);
    }
  }
  // A directory last, in the block that takes new nodes, with its files beside its own record.
  const NodeId late = add_dir(state1, "late", kRootNode);
  for (const char* name : {"a.txt", "b.txt"}) {
    add_file(state1, name, std::string("late/") + name, late);
    tree.write(std::string("late/") + name, std::string("late/") + name);
  }
  auto stored = run(store_revision_state(state1, states));
  ASSERT_TRUE(stored.has_value());
  ASSERT_GE(node_block_count(*state1), 3u);
  state1 = *run(deserialize_state(*stored, *states));  // the staged state
  state2 = *run(deserialize_state(*stored, *states));  // the revision
  tree.write("d0/new.txt", "added");
  tree.write("late/new.txt", "added late");
  tree.write("d1/f1.txt", "changed");
  Lines first = scan_lines(std::nullopt, kTrackDirty);
  std::sort(first.begin(), first.end());
  ASSERT_EQ(first, (Lines{"A d0/new.txt", "A late/new.txt", "K d1/f1.txt"}));

  std::filesystem::remove(tree / "d2/f2.txt");
  tree.write("d30/f5.txt", "changed too");
  Lines second = scan_lines(std::nullopt, kTrackDirty);
  std::sort(second.begin(), second.end());
  EXPECT_EQ(second, (Lines{"A d0/new.txt", "A late/new.txt", "D d2/f2.txt", "K d1/f1.txt", "K d30/f5.txt"}));
}

}  // namespace
}  // namespace vesk::revision::testing
