// The layer file on disk: a missing file is no layers, a bad or unopenable one fails with the
// loader's context, saving replaces it whole or leaves it as it was, and its directory is ".zub"
// only where that exists.
#include "revision/config/layer_config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "../util/result_text.h"
#include "../util/temp_dir.h"

namespace vesk::revision {
namespace {

using testing::display;
using testing::read_file;
using testing::TempDir;

// The temporary files a save left behind in `dir`.
size_t leftover_temporaries(const std::filesystem::path& dir) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().native().ends_with(".~vesktemp")) ++count;
  }
  return count;
}

std::string repeated(const std::string& pair, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += pair;
  return out;
}

Layer sample_layer(uint8_t fill) {
  Layer layer{.target_path = "vendor/" + std::to_string(fill), .source_path = "lib", .metadata = "layer-rev"};
  layer.repository.bytes.fill(fill);
  layer.current.bytes.fill(0x10);
  return layer;
}

TEST(LayerConfigFile, MissingFileIsNoLayersAndTheFirstSaveCreatesIt) {
  TempDir dir;
  const auto path = dir / "layer.toml";
  const auto loaded = base::block_on(load_layer_config(path));
  ASSERT_TRUE(loaded) << display(loaded);
  EXPECT_TRUE(loaded->layers.empty());

  const mode_t previous = ::umask(022);
  const auto saved = base::block_on(save_layer_config(path, *loaded));
  ::umask(previous);
  ASSERT_TRUE(saved) << display(saved);
  EXPECT_EQ(read_file(path), "layers = []\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  const auto reloaded = base::block_on(load_layer_config(path));
  ASSERT_TRUE(reloaded) << display(reloaded);
  EXPECT_TRUE(reloaded->layers.empty());
}

TEST(LayerConfigFile, SavedLayersLoadInTheirOrder) {
  TempDir dir;
  const auto path = dir.write("layer.toml", std::string(4096, '#') + "\n");
  const LayerConfig config{.layers = {sample_layer(2), sample_layer(1), sample_layer(2)}};
  ASSERT_TRUE(base::block_on(save_layer_config(path, config)));
  const std::string text = read_file(path);
  EXPECT_EQ(text.find('#'), std::string::npos) << "the longer old content is gone";
  EXPECT_EQ(leftover_temporaries(dir.path()), 0u);
  const auto loaded = base::block_on(load_layer_config(path));
  ASSERT_TRUE(loaded) << display(loaded);
  EXPECT_EQ(*loaded, config);
}

TEST(LayerConfigFile, UnreadableOrInvalidContentFailsToLoad) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"", "Failed to load configuration: missing field `layers` at line 1, column 1"},
      {"layers = [{ target_path = 1 }]",
       "Failed to load configuration: invalid type: integer `1`, expected a string at line 1, column 27"},
      {"layers = \"\xff\"", "Failed to load configuration: the file is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    const auto loaded = base::block_on(load_layer_config(dir.write("layer.toml", c.content)));
    EXPECT_EQ(display(loaded), c.message) << c.content;
  }
  std::filesystem::create_directory(dir / "directory");
  const auto directory = base::block_on(load_layer_config(dir / "directory"));
  ASSERT_FALSE(directory);
  EXPECT_TRUE(display(directory).starts_with("Failed to load configuration: ")) << display(directory);
  // A file that is there but cannot be opened is not "no layers": a later save would drop them all.
  std::filesystem::create_symlink("looped.toml", dir / "looped.toml");
  const auto looped = base::block_on(load_layer_config(dir / "looped.toml"));
  ASSERT_FALSE(looped);
  EXPECT_TRUE(display(looped).starts_with("Failed to load configuration: ")) << display(looped);
}

TEST(LayerConfigFile, ATargetOutsideTheTreeOrInTheRepositoryDirectoryFailsToLoad) {
  TempDir dir;
  for (const std::string target : {".", "/", "/etc", "../outside", "a/../..", ".vesk", "lib/.zub/x"}) {
    LayerConfig config{.layers = {sample_layer(1)}};
    config.layers[0].target_path = target;
    const auto path = dir.path() / "layer.toml";
    ASSERT_TRUE(base::block_on(save_layer_config(path, config))) << target;
    const auto loaded = base::block_on(load_layer_config(path));
    EXPECT_EQ(display(loaded), "invalid arguments: Invalid layer target '" + target +
                                   "': a layer is mounted at the working-tree root or a directory below it, outside "
                                   "the repository directory")
        << target;
  }
}

TEST(LayerConfigFile, FailedSavesLeaveTheOldFile) {
  TempDir dir;
  const auto missing_dir = base::block_on(save_layer_config(dir / "absent" / "layer.toml", LayerConfig{}));
  EXPECT_TRUE(display(missing_dir).starts_with("Failed to save configuration: ")) << display(missing_dir);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));

  const auto path = dir.write("layer.toml", "layers = []\n");
  Layer not_utf8 = sample_layer(1);
  not_utf8.target_path = "\xc3(";
  const auto unwritable = base::block_on(save_layer_config(path, LayerConfig{.layers = {not_utf8}}));
  EXPECT_TRUE(display(unwritable).starts_with("Failed to save configuration: ")) << display(unwritable);
  EXPECT_EQ(read_file(path), "layers = []\n");

  // The new text is written beside the file; when it cannot take the file's place, nothing changes.
  const auto occupied = dir / "occupied.toml";
  std::filesystem::create_directory(occupied);
  dir.write("occupied.toml/kept", "kept");
  const auto blocked = base::block_on(save_layer_config(occupied, LayerConfig{.layers = {sample_layer(3)}}));
  EXPECT_TRUE(display(blocked).starts_with("Failed to save configuration: ")) << display(blocked);
  EXPECT_EQ(read_file(occupied / "kept"), "kept");
  EXPECT_EQ(leftover_temporaries(dir.path()), 0u);
}

TEST(LayerConfigFile, LivesInTheZubDirectoryOnlyWhereOneExists) {
  TempDir dir;
  EXPECT_EQ(base::block_on(layer_config_path(dir.path())), dir.path() / ".vesk" / "layer.toml");
  dir.write(".zub", "a file, not a directory");
  EXPECT_EQ(layer_config_path_blocking(dir.path()), dir.path() / ".vesk" / "layer.toml");
  std::filesystem::remove(dir / ".zub");
  std::filesystem::create_directory(dir / ".zub");
  EXPECT_EQ(base::block_on(layer_config_path(dir.path())), dir.path() / ".zub" / "layer.toml");
}

TEST(LayerConfigDebug, NamesTheRecordsAndTheirFieldsInOrder) {
  const Layer linked = sample_layer(0x0f);
  Layer unlinked = linked;
  unlinked.metadata.reset();
  unlinked.target_path = "a \"b\"";
  const std::string ids = "repository: " + repeated("0f", 16);
  const std::string addresses = "current: " + repeated("10", 32) + ", staged: " + repeated("00", 32);
  EXPECT_EQ(layer_config_debug_text(LayerConfig{}), "LayerConfig { layers: [] }");
  EXPECT_EQ(layer_config_debug_text(LayerConfig{.layers = {linked, unlinked}}),
            "LayerConfig { layers: [Layer { target_path: \"vendor/15\", source_path: \"lib\", " + ids +
                ", metadata: Some(\"layer-rev\"), " + addresses +
                " }, Layer { target_path: \"a \\\"b\\\"\", source_path: \"lib\", " + ids + ", metadata: None, " +
                addresses + " }] }");
}

}  // namespace
}  // namespace vesk::revision
