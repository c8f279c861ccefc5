// Staging through the stage export in a working tree with layers: a path inside a layer's directory
// is staged in the layer's repository, relative to the layer's source directory, the layer's staged
// state is stored once and its address recorded in the layer configuration; the repository itself
// stages none of the layer's files. A layer whose repository cannot be opened fails the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_stage_host.h"
#include "revision/config/layer_config_file.h"

namespace vesk::api::testing {
namespace {

using namespace file_stage_host;

base::Id16 id_filled(uint8_t byte) {
  base::Id16 id;
  id.bytes.fill(byte);
  return id;
}

base::Address address_filled(uint8_t byte) {
  base::Address address;
  address.bytes.fill(byte);
  return address;
}

const base::Id16 kOwnRepository = id_filled(0x42);
const base::Id16 kArtRepository = id_filled(0x61);
const base::Id16 kDocRepository = id_filled(0x62);

base::Id16 stored_repository(const VeskFileStageEndEventData& stored) {
  base::Id16 id;
  std::copy(stored.repository_id.bytes, stored.repository_id.bytes + 16, id.bytes.begin());
  return id;
}

base::Address stored_address(const VeskFileStageEndEventData& stored) {
  base::Address address;
  std::copy(stored.staged_state.bytes, stored.staged_state.bytes + 32, address.bytes.begin());
  return address;
}

class FileStageLayers : public FileStageTest {
 protected:
  // Layers on the empty states of their repositories: art/ shows the root of one repository, the
  // other shows its root at docs/ (so that "docsx" lies in no layer).
  void SetUp() override {
    FileStageTest::SetUp();
    save({revision::Layer{"art", "", kArtRepository, std::nullopt, {}, {}},
          revision::Layer{"docs", "", kDocRepository, std::nullopt, {}, {}}});
    write_file(tree.path() / "top.txt", "top");
    write_file(tree.path() / "art" / "a.txt", "alpha");
    write_file(tree.path() / "art" / "sub" / "b.txt", "beta");
    write_file(tree.path() / "docs" / "d.txt", "delta");
    write_file(tree.path() / "docsx" / "x.txt", "xray");
  }

  void save(std::vector<revision::Layer> layers) {
    ASSERT_TRUE(revision::save_layer_config_blocking(config_path(), revision::LayerConfig{std::move(layers)}));
  }
  std::filesystem::path config_path() const { return tree.path() / ".vesk" / "layer.toml"; }
  revision::LayerConfig config() const {
    auto loaded = revision::load_layer_config_blocking(config_path());
    EXPECT_TRUE(loaded.has_value());
    return loaded ? *loaded : revision::LayerConfig{};
  }

  static std::vector<std::string> staged_paths(const FileStageHost& host) {
    std::vector<std::string> paths;
    for (const Staged& staged : host.staged) paths.push_back(staged.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  static std::vector<base::Id16> stored_repositories(const FileStageHost& host) {
    std::vector<base::Id16> ids;
    for (const auto& stored : host.stores) ids.push_back(stored_repository(stored));
    return ids;
  }
};

TEST_F(FileStageLayers, APathInsideALayerIsStagedInTheLayerRepositoryOnly) {
  FileStageHost host;
  ASSERT_EQ(stage(host, {in_tree("art/a.txt"), in_tree("art/sub/b.txt")}), 0) << host.result;
  EXPECT_EQ(staged_paths(host), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  // Two items in one layer: the layer is stored once; the repository itself stores nothing.
  ASSERT_EQ(stored_repositories(host), (std::vector<base::Id16>{kArtRepository}));
  const base::Address staged = stored_address(host.stores[0]);
  EXPECT_NE(staged, base::Address{});
  const revision::LayerConfig after = config();
  ASSERT_EQ(after.layers.size(), 2u);
  EXPECT_EQ(after.layers[0].staged, staged);
  EXPECT_EQ(after.layers[1].staged, base::Address{});

  // The next call starts from the staged state recorded: nothing is left to stage there.
  FileStageHost again;
  ASSERT_EQ(stage(again, {in_tree("art")}), 0) << again.result;
  EXPECT_TRUE(again.staged.empty());
  EXPECT_TRUE(again.stores.empty());
  EXPECT_EQ(config(), after);
}

TEST_F(FileStageLayers, TheRootStagesTheRepositoryAndEveryLayerApart) {
  FileStageHost host;
  ASSERT_EQ(stage(host, {root}), 0) << host.result;
  EXPECT_EQ(staged_paths(host), (std::vector<std::string>{"a.txt", "d.txt", "docsx/x.txt", "sub/b.txt", "top.txt"}));
  ASSERT_EQ(stored_repositories(host), (std::vector<base::Id16>{kOwnRepository, kArtRepository, kDocRepository}));
  const revision::LayerConfig after = config();
  ASSERT_EQ(after.layers.size(), 2u);
  EXPECT_EQ(after.layers[0].staged, stored_address(host.stores[1]));
  EXPECT_EQ(after.layers[1].staged, stored_address(host.stores[2]));

  FileStageHost again;
  ASSERT_EQ(stage(again, {root}), 0) << again.result;
  EXPECT_TRUE(again.staged.empty());
  EXPECT_TRUE(again.stores.empty());
}

TEST_F(FileStageLayers, ATargetIsAPrefixOnlyUpToASlash) {
  FileStageHost host;
  ASSERT_EQ(stage(host, {in_tree("docsx")}), 0) << host.result;
  EXPECT_EQ(staged_paths(host), (std::vector<std::string>{"docsx/x.txt"}));
  EXPECT_EQ(stored_repositories(host), (std::vector<base::Id16>{kOwnRepository}));
  const revision::LayerConfig after = config();
  ASSERT_EQ(after.layers.size(), 2u);
  EXPECT_EQ(after.layers[1].staged, base::Address{});
}

TEST_F(FileStageLayers, ALayerWhoseStateCannotBeOpenedFailsTheCallAndChangesNothing) {
  save({revision::Layer{"art", "", kArtRepository, std::nullopt, address_filled(0x77), {}}});
  const revision::LayerConfig before = config();
  FileStageHost host;
  EXPECT_NE(stage(host, {root}), 0);
  EXPECT_NE(host.result.find("Failed to deserialize layer state"), std::string::npos) << host.result;
  EXPECT_TRUE(host.stores.empty());
  EXPECT_EQ(config(), before);
}

TEST_F(FileStageLayers, AMissingSourceDirectoryFailsTheCallAndStoresNothing) {
  save({revision::Layer{"art", "gone", kArtRepository, std::nullopt, {}, {}}});
  const revision::LayerConfig before = config();
  FileStageHost host;
  EXPECT_NE(stage(host, {in_tree("top.txt"), in_tree("art/a.txt")}), 0);
  // The lookup's own kind reaches the caller.
  EXPECT_NE(host.result.find("Node not found"), std::string::npos) << host.result;
  EXPECT_TRUE(host.stores.empty());
  EXPECT_EQ(config(), before);
}

}  // namespace
}  // namespace vesk::api::testing
