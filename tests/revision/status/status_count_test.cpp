// Counting the directories and files below the paths a status asks about.
#include <gtest/gtest.h>

#include "revision/state/store_state.h"
#include "revision/status/status_count.h"
#include "../state/state_fixture.h"

namespace vesk::revision::testing {
namespace {

NodeId add_counted_link(StateRef s, MemoryRepository& repo, std::string_view name, NodeId parent, const base::Id16& linked,
                const base::Address& address, NodeId mounted) {
  Node link = directory_record(name);
  link.flags = node_flags::Link;
  link.child = mounted;
  link.address = base::AddressWithId{address, linked};
  return add(s, repo, link, name, parent);
}

// root: top.txt, a/ {x.txt, y.txt, b/ {z.txt}}, ext -> linked {inner/ {deep.txt}}
struct CountTree {
  std::shared_ptr<MemoryRepository> repo = new_memory_repository(1);
  std::shared_ptr<MemoryRepository> linked = new_memory_repository(2);
  StateRef state = new_empty_state();
  FilterPairRef no_filters = std::make_shared<FilterPair>();

  CountTree() {
    repo->add_linked(linked->repository_id(), linked);
    auto inner_state = new_empty_state();
    const NodeId inner = add(inner_state, *linked, directory_record("inner"), "inner", kRootNode);
    add(inner_state, *linked, file_record("deep.txt", 3), "deep.txt", inner);
    const base::Address revision = *run(store_revision_state(inner_state, linked));

    add(state, *repo, file_record("top.txt"), "top.txt", kRootNode);
    const NodeId a = add(state, *repo, directory_record("a"), "a", kRootNode);
    add(state, *repo, file_record("x.txt"), "x.txt", a);
    add(state, *repo, file_record("y.txt"), "y.txt", a);
    const NodeId b = add(state, *repo, directory_record("b"), "b", a);
    add(state, *repo, file_record("z.txt"), "z.txt", b);
    add_counted_link(state, *repo, "ext", kRootNode, linked->repository_id(), revision, kRootNode);
  }

  CountTotals count(std::string_view path, FilterPairRef filters = nullptr) {
    if (!filters) filters = no_filters;
    CountTotals totals;
    std::vector<CountItem> items;
    if (path.empty()) {
      items.push_back(CountItem{state, repo, filters, empty_repo_path(), kRootNode});
    } else {
      auto seeded = run(resolve_count_path(state, repo, filters, repo_path_from_str(path), repo_path_from_str(path)));
      EXPECT_TRUE(seeded.has_value()) << path;
      if (!seeded) return totals;
      totals = seeded->totals;
      if (seeded->item) items.push_back(std::move(*seeded->item));
    }
    auto walked = run(count_items(std::move(items), 4));
    EXPECT_TRUE(walked.has_value()) << path;
    if (walked) {
      totals.directories += walked->directories;
      totals.files += walked->files;
    }
    return totals;
  }
};

TEST(StatusCount, CountsWhatLiesBelowEachKindOfPath) {
  CountTree tree;
  struct Case {
    std::string_view path;
    uint64_t directories, files;
  };
  const Case cases[] = {
      {"", 4, 5},          // a, a/b, ext, ext/inner; the root itself is not counted
      {"a", 2, 3},         // a counts itself
      {"a/x.txt", 0, 1},   // a file alone
      {"a/b", 1, 1},
      {"missing", 0, 0},   // no error
      {"ext", 2, 1},       // the link counts as a directory, and the linked tree below it
      {"ext/inner", 1, 1}, // a path inside the linked repository
  };
  for (const Case& c : cases) {
    const CountTotals totals = tree.count(c.path);
    EXPECT_EQ(totals.directories, c.directories) << c.path;
    EXPECT_EQ(totals.files, c.files) << c.path;
  }
}

TEST(StatusCount, TheViewFilterLeavesOutADirectoryWithEverythingBelowIt) {
  CountTree tree;
  auto filters = std::make_shared<FilterPair>();
  ASSERT_TRUE(add_filter_exclusion(filters->view, "a/b").has_value());
  const CountTotals whole = tree.count("", filters);
  EXPECT_EQ(whole.directories, 3u);
  EXPECT_EQ(whole.files, 4u);

  // The ignore filter is the scan's business; the count consults only the view.
  auto ignoring = std::make_shared<FilterPair>();
  ASSERT_TRUE(add_filter_exclusion(ignoring->ignore, "a/b").has_value());
  EXPECT_EQ(tree.count("", ignoring).directories, 4u);
}

TEST(StatusCount, ManyWorkersCountAWideTreeExactly) {
  auto repo = new_memory_repository(1);
  auto state = new_empty_state();
  for (int d = 0; d < 40; ++d) {
    const std::string name = "d" + std::to_string(d);
    const NodeId dir = add(state, *repo, directory_record(name), name, kRootNode);
    const NodeId sub = add(state, *repo, directory_record("sub"), "sub", dir);
    for (int f = 0; f < 6; ++f) {
      const std::string file = "f" + std::to_string(f);
      add(state, *repo, file_record(file), file, f % 2 ? dir : sub);
    }
  }
  std::vector<CountItem> items{CountItem{state, repo, std::make_shared<FilterPair>(), empty_repo_path(), kRootNode}};
  auto totals = run(count_items(std::move(items), 16));
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->directories, 80u);
  EXPECT_EQ(totals->files, 240u);
}

TEST(StatusCount, AnUnreachableLinkedRepositoryFailsTheWalk) {
  auto repo = new_memory_repository(1);
  auto state = new_empty_state();
  const NodeId dir = add(state, *repo, directory_record("d"), "d", kRootNode);
  base::Id16 unknown;
  unknown.bytes[0] = 9;
  add_counted_link(state, *repo, "gone", dir, unknown, base::Address{}, kRootNode);
  for (int i = 0; i < 5; ++i) add(state, *repo, directory_record("e" + std::to_string(i)), "e" + std::to_string(i), kRootNode);

  std::vector<CountItem> items{CountItem{state, repo, std::make_shared<FilterPair>(), empty_repo_path(), kRootNode}};
  auto totals = run(count_items(std::move(items), 3));
  ASSERT_FALSE(totals.has_value());
  EXPECT_TRUE(trace_has(totals.error(), "resolving link target for count"));
}

TEST(StatusCount, LayerPathsMapThePathAskedAboutIntoTheLayer) {
  Layer layer;
  layer.target_path = "lib";
  layer.source_path = "src";
  struct Case {
    std::optional<std::string_view> path;
    std::optional<std::pair<std::string_view, std::string_view>> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::pair{"src", "lib"}},      // the whole repository takes the whole layer
      {"lib", std::pair{"src", "lib"}},
      {"lib/x/y", std::pair{"src/x/y", "lib/x/y"}},
      {"", std::pair{"src", "lib"}},
      {"other", std::nullopt},
      {"libx", std::nullopt},                        // a name that only begins like the mount
  };
  for (const Case& c : cases) {
    StatusPath path;
    if (c.path) path = repo_path_from_str(*c.path);
    auto mapped = layer_paths_for(path, layer);
    ASSERT_EQ(mapped.has_value(), c.expected.has_value()) << c.path.value_or("<whole>");
    if (!mapped) continue;
    EXPECT_EQ(mapped->source.text(), c.expected->first);
    EXPECT_EQ(mapped->target.text(), c.expected->second);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
