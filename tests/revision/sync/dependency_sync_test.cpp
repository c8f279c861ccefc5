// A sync narrowed to root files and what they depend on: the target revision holds a chain
// root -> near -> far tagged "x" and a side edge root -> side tagged "y"; each case syncs with the
// tag filter "x" and checks which files reach the working tree and which edges the caller hears of.
#include "revision/dependency/file_dependencies.h"
#include "sync_fixture.h"

namespace vesk::revision::testing {
namespace {

// Stores a revision with a small dependency graph as the branch head, syncs to it from one root
// file with a tag filter, and compares the files on disk and the reported edges with the expected
// ones. Each case varies only recursion and depth limit; graph, root and filter stay fixed.
// Expected lists are compared as whole vectors, so their order matters: files follow the order in
// which the test probes the disk, edges are sorted as text.
struct DependencyCase {
  const char* name;
  bool recursive;
  uint32_t depth_limit;
  std::vector<std::string> written;
  std::vector<std::string> edges;
};

class DependencySync : public SyncTest, public ::testing::WithParamInterface<DependencyCase> {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    StateRef state = new_empty_state();
    std::map<std::string, NodeId> nodes;
    // `other.txt` takes part in no edge, so it must stay off the disk in every case.
    for (const char* name : {"root.txt", "near.txt", "far.txt", "side.txt", "other.txt"}) {
      nodes[name] = add_file(state, name, std::string("body of ") + name, kRootNode);
    }
    depend(state, nodes["root.txt"], {{nodes["near.txt"], {"x"}}, {nodes["side.txt"], {"y"}}});
    // The edge to `far.txt` has two tags and passes the filter because one of them is "x". It is
    // reported with both tags in stored order, as "[y,x]".
    depend(state, nodes["near.txt"], {{nodes["far.txt"], {"y", "x"}}});
    // Placed after `second` as number 3 and made the head below, so a plain sync() has this
    // revision as its target.
    set_state_parent(*state, second);
    set_state_revision_number(*state, 3);
    auto stored = run(store_revision_state(state, states));
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(run(store_branch_head(repository, branch, *stored, true)).has_value());
  }
  // Returns void because ASSERT_TRUE needs that; the edges go under kDependenciesKey on the node
  // they start from.
  void depend(const StateRef& state, NodeId node, DependencyList list) {
    auto written = run(write_file_dependencies(repository, state, node, std::string(kDependenciesKey), std::move(list)));
    ASSERT_TRUE(written.has_value());
  }
};

TEST_P(DependencySync, OnlyTheDependencySetReachesTheWorkingTree) {
  const DependencyCase& c = GetParam();
  SyncOptions options;
  options.root_files = {"root.txt"};
  options.dependency_tags = {"x"};
  options.dependency_recursive = c.recursive;
  options.dependency_depth_limit = c.depth_limit;
  auto synced = sync(options);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  std::vector<std::string> written;
  // The probe order is fixed and decides the order of `written`; a case listing its files in
  // another order would fail.
  for (const char* name : {"root.txt", "near.txt", "far.txt", "side.txt", "other.txt"}) {
    if (std::filesystem::exists(at(name))) written.emplace_back(name);
  }
  EXPECT_EQ(written, c.written);
  std::vector<std::string> edges = sync_events().edges;
  // Sorting makes the comparison independent of the order in which the edges were reported, so
  // "near.txt -> ..." comes before "root.txt -> ...".
  std::sort(edges.begin(), edges.end());
  EXPECT_EQ(edges, c.edges);
  // Kept in one local vector because `begin` and `end` must be iterators into the same container
  // for the count between them.
  const std::vector<uint32_t> types = sync_events().types;
  const auto begin = std::find(types.begin(), types.end(), 135u);
  const auto end = std::find(types.begin(), types.end(), 137u);
  ASSERT_NE(begin, types.end());
  ASSERT_NE(end, types.end());
  EXPECT_EQ(static_cast<size_t>(std::count(begin, end, 136u)), c.edges.size()) << "edges lie between 135 and 137";
}

// With recursion, limit 0 means no limit: the walk goes root, near, far. Limit 1 stops after near,
// one edge from the root. Without recursion the limit has no effect, so 0 and 1 both give root and
// near. The last argument names each instance after its case, so names must be unique and usable
// as test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, DependencySync,
    ::testing::Values(
        DependencyCase{"Direct", false, 0, {"root.txt", "near.txt"}, {"root.txt -> near.txt [x]"}},
        DependencyCase{"DirectIgnoresTheLimit", false, 1, {"root.txt", "near.txt"}, {"root.txt -> near.txt [x]"}},
        DependencyCase{"Recursive",
                       true,
                       0,
                       {"root.txt", "near.txt", "far.txt"},
                       {"near.txt -> far.txt [y,x]", "root.txt -> near.txt [x]"}},
        DependencyCase{"RecursiveToDepthOne", true, 1, {"root.txt", "near.txt"}, {"root.txt -> near.txt [x]"}}),
    [](const ::testing::TestParamInfo<DependencyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::revision::testing
