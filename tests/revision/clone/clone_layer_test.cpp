// Cloning with a layer: a second repository of the server, at its head on the cloned branch,
// written over the new working tree once the repository's own tree is in place, its files recorded
// as clean under the layer repository; and the failures of finding the layer, which end the clone
// before anything is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "clone_fixture.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/remote_connect.h"
#include "revision/scan/mtime_records.h"
#include "revision/util/time.h"

namespace vesk::revision::clone_testing {
namespace {

using revision::testing::display;
using revision::testing::read_file;

uint64_t mtime_of(const fs::path& path) {
  struct stat metadata {};
  EXPECT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
  return file_mtime_millis(metadata);
}

class CloneLayerTest : public CloneTest {
 protected:
  CloneLayerTest() {
    catalogue->others["team/art"] = FoundServerRepository{layer_id, {}};
    auto main_connection = connection;
    auto art_connection = layer_connection;
    const base::Id16 art = layer_id;
    set_connection_opener([main_connection, art_connection, art](ConnectionTarget,
                                                                 base::Id16 id) -> storage::Task<ConnectOutcome> {
      if (id == art) co_return ConnectOutcome(RemoteConnectionRef(art_connection));
      co_return ConnectOutcome(RemoteConnectionRef(main_connection));
    });
  }

  // Main: readme.txt, docs/guide.md. Layer: art/logo.txt, docs/style.md, readme.txt (the same text).
  void publish_both() {
    StateRef main = new_empty_state();
    add_file(main, "readme.txt", "hello", 0);
    add_file(main, "guide.md", "the guide", add_dir(main, "docs", 0));
    publish(store(main));

    StateRef art = new_empty_state();
    add_art_file(art, "logo.txt", "a logo", add_art_dir(art, "art"));
    add_art_file(art, "style.md", "the style", add_art_dir(art, "docs"));
    add_art_file(art, "readme.txt", "hello", 0);
    auto stored = run(store_revision_state(art, layer_states));
    ASSERT_TRUE(stored) << display(stored);
    layer_service->by_id[default_branch_id()] = RemoteBranchInfo{default_branch_id(), *stored, {}, false};
    for (auto& [address, entry] : source_content->entries()) {
      layer_connection->storage().insert(address, entry.header, entry.payload.value_or(std::vector<uint8_t>{}));
    }
  }
  NodeId add_art_dir(const StateRef& state, std::string_view name) {
    Node node;
    node.name_hash = hash_name_casefolded(name);
    return add_node(state, layer_states, node, name, 0);
  }
  void add_art_file(const StateRef& state, std::string_view name, const std::string& text, NodeId parent) {
    add_node(state, layer_states, stored_file(layer, name, text), name, parent);
  }

  CloneRepositoryRequest with_layer(std::string name) {
    CloneRepositoryRequest wanted = request();
    wanted.layer = std::make_pair(std::move(name), std::string());
    return wanted;
  }

  base::Id16 layer_id = id_filled(0x3C);
  RepositoryRef layer = source_repository(layer_id);
  StateRepositoryRef layer_states = repository_states(layer);
  std::shared_ptr<revision::testing::FakeRevisionClient> layer_service =
      std::make_shared<revision::testing::FakeRevisionClient>();
  std::shared_ptr<revision::testing::FakeRevisionConnection> layer_connection =
      std::make_shared<revision::testing::FakeRevisionConnection>(layer_service);
};

TEST_F(CloneLayerTest, TheLayersTreeLandsOverTheClonedTreeAndIsRecordedAsClean) {
  publish_both();
  auto cloned = clone(with_layer("team/art"));
  ASSERT_TRUE(cloned) << display(cloned);

  EXPECT_EQ(read_file(root() / "readme.txt"), "hello");
  EXPECT_EQ(read_file(root() / "docs/guide.md"), "the guide");
  EXPECT_EQ(read_file(root() / "art/logo.txt"), "a logo");
  EXPECT_EQ(read_file(root() / "docs/style.md"), "the style");

  const CloneEventLog log = events();
  ASSERT_EQ(log.ends.size(), 1u);
  EXPECT_EQ(log.ends[0].progress.files_done, 5u) << "two files of the repository, three of the layer";
  EXPECT_EQ(log.ends[0].progress.files_unchanged, 1u) << "the layer's readme.txt was already there";

  auto opened = run(open_repository(std::nullopt, root(), RepositoryAccess::Read));
  ASSERT_TRUE(opened) << display(opened);
  RepositoryRef art = run(connect_layer_repository_remote(*opened, layer_id));
  const struct {
    RepositoryRef owner;
    const char* path;
  } written[] = {
      {*opened, "docs/guide.md"},
      {art, "art/logo.txt"},
      {art, "docs/style.md"},
  };
  for (const auto& file : written) {
    SCOPED_TRACE(file.path);
    const uint64_t recorded = run(load_file_mtime(file.owner, repo_path_from_str(file.path)));
    EXPECT_NE(recorded, 0u);
    EXPECT_EQ(recorded, mtime_of(root() / file.path));
  }
}

TEST_F(CloneLayerTest, ALayerThatCannotBeFoundEndsTheCloneBeforeItsFill) {
  publish_both();
  struct Case {
    std::string name;
    bool branch_known;
    std::string context;
  };
  const std::vector<Case> cases{
      {"team/absent", true, "Failed to resolve given layer repository"},
      {"team/art", false, "Failed to get layer latest revision"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.context);
    if (!c.branch_known) layer_service->by_id.clear();
    CloneRepositoryRequest wanted = with_layer(c.name);
    wanted.root = dir.path() / ("case-" + std::to_string(i));
    auto cloned = clone(std::move(wanted));
    ASSERT_FALSE(cloned);
    EXPECT_TRUE(revision::testing::trace_has(cloned.error(), c.context)) << display(cloned);
    EXPECT_FALSE(fs::exists(dir.path() / ("case-" + std::to_string(i)) / "readme.txt"));
  }
  EXPECT_TRUE(events().ends.empty());
}

}  // namespace
}  // namespace vesk::revision::clone_testing
