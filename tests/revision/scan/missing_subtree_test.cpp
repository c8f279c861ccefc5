// The report of a side-1 directory that vanished from the working tree: which nodes are reported
// deleted, in which order, which are marked, and what the filters leave out.
#include "revision/scan/missing_subtree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tree_scan_fixture.h"

namespace vesk::revision::testing {
namespace {

using Lines = std::vector<std::string>;

class MissingSubtree : public TreeScanTest {
 public:  // the scenario builders of the table reach these through a reference
  // Builds below a missing directory "d"; `ids` names the nodes by path.
  NodeId dir(const std::string& path, NodeId parent) { return ids[path] = add_dir(state1, leaf(path), parent); }
  NodeId file(const std::string& path, NodeId parent) {
    return ids[path] = add_file(state1, leaf(path), "content", parent);
  }
  NodeId link(const std::string& path, NodeId parent) {
    // A link is a directory record carrying the Link flag, so the walk can tell it from a plain
    // directory by that flag alone.
    return ids[path] = add_node(state1, flagged_directory_record(leaf(path), node_flags::Link), leaf(path), parent);
  }
  // For "d/b/y" this gives "y". For "d" rfind finds no slash and returns npos, which plus one
  // wraps to 0, so the whole string is the name.
  static std::string leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  struct Report {
    bool reported = false;
    Lines lines;
    size_t pending_left = 0;
  };
  // Runs the report on "d", which must have been built before: ids.at throws otherwise. The
  // defaults set no marks. A failed call fails the test and counts as nothing reported.
  Report report(uint8_t track_dirty = 0, uint16_t filter_selection = 3) {
    const ScanHandles side1 = make_scan_handles(repository, state1);
    DiffSink sink = DiffSink::collecting();
    std::vector<PendingDir> pending;
    std::vector<NodeId> discard;
    const MissingSubtreeLists lists{pending, discard};
    const NodeId top = ids.at("d");
    // A copy taken before the call, so marks set in state1 during the report do not show in it.
    const Node record = node_of(state1, top);
    const RepoPath path = repo_path_from_str("d");
    auto reported = run(report_missing_subtree(side1, record, top, path, sink, lists, filter_selection, track_dirty));
    EXPECT_TRUE(reported.has_value());
    return Report{reported.value_or(false), scan_change_lines(sink.take_changes()), pending.size()};
  }

  // Indexing with a path that was never built inserts a value-initialised id instead of failing,
  // so a misspelt path in a test goes unnoticed here.
  std::map<std::string, NodeId> ids;
};

// A directory is reported when it passes the filters itself and is empty or has something reported
// below it. With "*.log" ignored, "d" holding only f.log gives no line, but an empty "d/e" beside
// that file brings back both "D d" and "D d/e".
TEST_F(MissingSubtree, ReportsWhatTheFiltersLetThroughInPreOrder) {
  const struct {
    const char* name;
    std::function<void(MissingSubtree&)> build;
    std::vector<std::string> ignored;
    bool reported;
    Lines expected;
  } cases[] = {
      {"an empty directory", [](MissingSubtree&) {}, {}, true, {"D d"}},
      {"a directory with one file", [](MissingSubtree& t) { t.file("d/f", t.ids["d"]); }, {}, true,
       {"D d", "D d/f"}},
      {"only an excluded file", [](MissingSubtree& t) { t.file("d/f.log", t.ids["d"]); }, {"*.log"}, false, {}},
      {"an empty subdirectory beside an excluded file",
       [](MissingSubtree& t) {
         t.file("d/f.log", t.ids["d"]);
         t.dir("d/e", t.ids["d"]);
       },
       {"*.log"}, true, {"D d", "D d/e"}},
      {"an excluded directory without children", [](MissingSubtree&) {}, {"/d"}, false, {}},
      {"a link inside, nothing below it visited",
       [](MissingSubtree& t) { t.link("d/mnt", t.ids["d"]); }, {}, true, {"D d", "D d/mnt"}},
      {"two subdirectories, each with a file",
       [](MissingSubtree& t) {
         // Children are linked at the head of the chain: b is created first so that a comes first.
         const NodeId b = t.dir("d/b", t.ids["d"]);
         t.file("d/b/y", b);
         const NodeId a = t.dir("d/a", t.ids["d"]);
         t.file("d/a/x", a);
       },
       {}, true, {"D d", "D d/a", "D d/a/x", "D d/b", "D d/b/y"}},
      {"an excluded subtree below a reported file",
       [](MissingSubtree& t) {
         // The pattern names only the directory; "inner" matches nothing by itself and is left out
         // because its parent is. As skip is created first, f stands ahead of it in the chain.
         const NodeId skip = t.dir("d/skip", t.ids["d"]);
         t.file("d/skip/inner", skip);
         t.file("d/f", t.ids["d"]);
       },
       {"skip/"}, true, {"D d", "D d/f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own state, ids and filters, since all three live in the fixture and
    // would carry over. "d" is made before the case's builder runs, because the builders take
    // their parent from ids["d"].
    state1 = new_empty_state();
    ids.clear();
    use_filters(ignoring_patterns(c.ignored));
    dir("d", kRootNode);
    c.build(*this);
    const Report result = report();
    EXPECT_EQ(result.reported, c.reported);
    EXPECT_EQ(result.lines, c.expected);
    EXPECT_EQ(result.pending_left, 0u);
  }
}

TEST_F(MissingSubtree, TrackingMarksEveryReportedNodeDeleted) {
  dir("d", kRootNode);
  const NodeId sub = dir("d/sub", ids["d"]);
  file("d/sub/f", sub);
  file("d/g.log", ids["d"]);
  use_filters(ignoring_patterns({"*.log"}));
  const Report result = report(kTrackDirty);
  EXPECT_EQ(result.lines, (Lines{"D d", "D d/sub", "D d/sub/f"}));
  for (const char* path : {"d", "d/sub"}) {
    // Only the bits of DirtyDelete are checked on the directories; the file below is compared
    // exactly, so it must keep File and gain nothing but the mark.
    EXPECT_TRUE(has_all(node_of(state1, ids[path]).flags, node_flags::DirtyDelete)) << path;
  }
  EXPECT_EQ(node_of(state1, ids["d/sub/f"]).flags, node_flags::File | node_flags::DirtyDelete);
  // The excluded file keeps its flags as they were, although its parent is marked deleted.
  EXPECT_EQ(node_of(state1, ids["d/g.log"]).flags, node_flags::File);
}

TEST_F(MissingSubtree, WithoutTrackingNoMarkIsSet) {
  dir("d", kRootNode);
  file("d/f", ids["d"]);
  EXPECT_EQ(report().lines, (Lines{"D d", "D d/f"}));
  // Exact comparisons: a single mark left on either node would fail them, while the lines reported
  // are the same as with tracking.
  EXPECT_EQ(node_of(state1, ids["d"]).flags, node_flags::NoFlags);
  EXPECT_EQ(node_of(state1, ids["d/f"]).flags, node_flags::File);
}

}  // namespace
}  // namespace vesk::revision::testing
