// Recording a layer's revision in `layer.toml`: only the record with both the repository and the
// target path changes, `staged` changes only when a new one is given, an unknown layer leaves the
// file as it was, and a ".zub" repository directory holds the file instead of ".vesk".
#include "revision/layer/repository_layer_config.h"

#include "../sync/layer_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

class LayerRevisionRecord : public LayerScene {
 protected:
  // Fills the whole address with one byte, so two revisions are equal exactly when their fill
  // numbers are: revision(1) and revision(7) differ in each byte.
  base::Address revision(uint8_t fill) {
    base::Address address;
    address.bytes.fill(fill);
    return address;
  }
  // The repository is fixed to `art_id`, so a test picks the layer by target path alone. Leaving
  // out `staged` passes nullopt, which is different from passing an empty address.
  LayerResult<void> update(std::string target_path, const base::Address& current,
                           std::optional<base::Address> staged = std::nullopt) {
    return run(update_layer_revision(repository, art_id, std::move(target_path), current, staged));
  }
};

TEST_F(LayerRevisionRecord, ChangesOnlyTheLayerWithBothRepositoryAndPath) {
  // The first entry shares `art_id` with the updated one, so a match by repository alone would hit
  // it instead. The first and third share the path "art" under different repositories.
  write_layers({layer_of("art", art_id, revision(1)), layer_of("art2", art_id, revision(1)),
                layer_of("art", sound_id, revision(1))});
  auto updated = update("art2", revision(7));
  ASSERT_TRUE(updated.has_value()) << failure(updated);
  const std::vector<Layer> layers = read_layers();
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0], layer_of("art", art_id, revision(1)));
  EXPECT_EQ(layers[1].current, revision(7));
  // Compares with what `layer_of` itself puts into `staged`, so the check holds whatever that
  // default is.
  EXPECT_EQ(layers[1].staged, layer_of("art2", art_id, {}).staged) << "no staged revision given";
  EXPECT_EQ(layers[2], layer_of("art", sound_id, revision(1)));

  ASSERT_TRUE(update("art2", revision(8), revision(9)).has_value());
  EXPECT_EQ(read_layers()[1].current, revision(8));
  EXPECT_EQ(read_layers()[1].staged, revision(9));
}

TEST_F(LayerRevisionRecord, AnUnknownLayerFailsAndLeavesTheFileAsItWas) {
  write_layers({layer_of("art", art_id, revision(1))});
  const std::string before = read_text(layer_toml());
  // "art/" shows that a trailing slash is not dropped to match "art", and "" that an empty path
  // does not select the only layer.
  for (std::string path : {"sound", "art/", ""}) {
    auto updated = update(path, revision(7));
    ASSERT_FALSE(updated.has_value()) << path;
    EXPECT_EQ(updated.error().inner.kind(), ErrorKind::LayerNotFound) << path;
  }
  // Comparing the raw text also catches a rewrite that keeps the values but changes the
  // formatting.
  EXPECT_EQ(read_text(layer_toml()), before);
}

TEST_F(LayerRevisionRecord, AZubRepositoryDirectoryHoldsTheFile) {
  std::filesystem::create_directories(tree.path() / ".zub");
  ASSERT_TRUE(save_layer_config_blocking(tree.path() / ".zub" / "layer.toml",
                                         LayerConfig{{layer_of("art", art_id, revision(1))}})
                  .has_value());
  ASSERT_TRUE(update("art", revision(7)).has_value());
  auto loaded = load_layer_config_blocking(tree.path() / ".zub" / "layer.toml");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->layers.at(0).current, revision(7));
  // An update that wrote a second file at the usual place would pass the checks above, so its
  // absence is tested too.
  EXPECT_FALSE(std::filesystem::exists(layer_toml()));
}

}  // namespace
}  // namespace vesk::revision::testing
