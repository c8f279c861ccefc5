// A layer at the working-tree root, through the exports: vesk_repository_clone with a layer (the
// export names no directory, so the layer lands at the root) writes the layer's tree over the
// host's and records it; the layer cannot be purged there; removing it deletes only its own files
// and the directories they leave empty; adding it again at the root and syncing bring its files
// back. The host's own files and the repository directory survive each step.
#include "api/repository/layer_export_scene.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "revision/config/layer_config_file.h"

namespace vesk::api::repository_testing {
namespace {

namespace fs = std::filesystem;
using revision::testing::read_file;

using CloneLayerExport = LayerExportScene;

TEST_F(CloneLayerExport, ALayerAtTheRootIsClonedRemovedAddedAndSyncedWithoutTouchingTheHost) {
  publish_host_and_layer();
  Host cloning;
  ASSERT_EQ(clone_with_layer(cloning), 0) << cloning.result_text();
  expect_host_intact("clone");
  EXPECT_EQ(read_file(root() / "art/logo.txt"), "a logo");
  EXPECT_EQ(read_file(root() / "docs/style.md"), "the style");
  auto config = revision::load_layer_config_blocking(revision::layer_config_path_blocking(root()));
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->layers.size(), 1u);
  EXPECT_EQ(config->layers[0].target_path, "");
  EXPECT_EQ(config->layers[0].repository, linked_id);

  Host purging;
  EXPECT_NE(remove_root_layer(purging, true), 0);
  EXPECT_NE(purging.result_text().find("cannot be purged"), std::string::npos) << purging.result_text();
  expect_host_intact("purge");
  EXPECT_EQ(read_file(root() / "art/logo.txt"), "a logo");
  EXPECT_EQ(layers_recorded(), 1u);

  Host removing;
  ASSERT_EQ(remove_root_layer(removing, false), 0) << removing.result_text();
  expect_host_intact("removal");
  EXPECT_FALSE(fs::exists(root() / "art")) << "the directory the layer left empty";
  EXPECT_FALSE(fs::exists(root() / "docs/style.md"));
  EXPECT_EQ(layers_recorded(), 0u);

  record_layer_metadata();
  Host adding;
  ASSERT_EQ(add_root_layer(adding), 0) << adding.result_text();
  expect_host_intact("add");
  EXPECT_EQ(read_file(root() / "art/logo.txt"), "a logo");
  EXPECT_EQ(layers_recorded(), 1u);

  // A sync follows a new revision of the host, and the layer's newest revision with it.
  publish_host({"notes.txt"}, 2);
  publish_layer({{"art", "logo.txt", "a logo"}, {"docs", "style.md", "the style"}, {"img", "icon.txt", "an icon"}}, 2);
  Host syncing;
  ASSERT_EQ(sync(syncing), 0) << syncing.result_text();
  expect_host_intact("sync");
  EXPECT_EQ(read_file(root() / "notes.txt"), "notes.txt");
  EXPECT_EQ(read_file(root() / "img/icon.txt"), "an icon");
  EXPECT_EQ(read_file(root() / "art/logo.txt"), "a logo");
}

// Staging the whole working tree with a layer at the root stages the host's files in the host
// only: which files of the shared directories are the layer's is not known, and the layer's
// repository must not receive the host's files.
TEST_F(CloneLayerExport, StagingTheRootWithALayerThereLeavesTheLayersRepositoryAlone) {
  publish_host_and_layer();
  Host cloning;
  ASSERT_EQ(clone_with_layer(cloning), 0) << cloning.result_text();
  std::ofstream(root() / "mine.txt", std::ios::binary) << "the host's new file";

  Host staging;
  ASSERT_EQ(stage_root(staging), 0) << staging.result_text();
  auto config = revision::load_layer_config_blocking(revision::layer_config_path_blocking(root()));
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->layers.size(), 1u);
  EXPECT_EQ(config->layers[0].staged, base::Address{}) << "nothing was staged in the layer's repository";
  expect_host_intact("stage");
}

}  // namespace
}  // namespace vesk::api::repository_testing
