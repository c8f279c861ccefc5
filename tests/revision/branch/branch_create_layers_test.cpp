// Creating a branch in every layer of a working copy: each layer repository gets the branch with
// the same id, name and category, branched from the revision the layer shows on that revision's
// branch; a layer already on the branch is skipped; a layer that has the name already stops the
// walk, leaving the layers before it with their branch and those after it without.
#include "revision/branch/branch_create_layers.h"

#include "revision/branch/branch_resolution.h"
#include "../repository/repository_fixture.h"
#include "../sync/layer_fixture.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

class BranchCreateLayers : public LayerScene {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    for (const base::Id16& id : {art_id, sound_id, music_id}) {
      layer_branch(id, "main", branch, {{address_of(0x0B), id_of(0x0C)}});
      currents[id] = on_branch(id, store_layer_revision(id, {{"f.txt", "one"}}, {}, 1), branch);
    }
  }

  void use_layers(std::initializer_list<base::Id16> ids) {
    std::vector<Layer> layers;
    for (const base::Id16& id : ids) layers.push_back(layer_of(base::id16_to_hex_string(id), id, currents[id]));
    write_layers(std::move(layers));
  }
  Result<void, error_set::BranchCreateError> create() {
    return run(create_branch_in_layers(repository, "feature", "tools", feature));
  }
  // The branch's stack in the layer; none when the layer has no record of it.
  std::optional<std::vector<BranchStackEntry>> stack_in(const base::Id16& layer) {
    auto metadata = run(load_branch_metadata(layer_repository(layer), feature));
    if (!metadata) return std::nullopt;
    EXPECT_EQ(read_branch_name(*metadata).value_or(""), "feature");
    EXPECT_EQ(read_branch_category(*metadata).value_or(""), "tools");
    return read_branch_stack(*metadata);
  }

  const base::Id16 music_id = id_of(0x6E), feature = id_of(0x46);
  std::map<base::Id16, base::Address> currents;
};

TEST_F(BranchCreateLayers, EachLayerBranchesFromTheRevisionItShows) {
  use_layers({art_id, sound_id});
  ASSERT_TRUE(create().has_value());
  for (const base::Id16& id : {art_id, sound_id}) {
    const auto stack = stack_in(id);
    ASSERT_TRUE(stack.has_value());
    const std::vector<BranchStackEntry> expected{{currents[id], branch}, {address_of(0x0B), id_of(0x0C)}};
    ASSERT_EQ(stack->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((*stack)[i].branch_point, expected[i].branch_point) << i;
      EXPECT_EQ((*stack)[i].parent, expected[i].parent) << i;
    }
    auto mapped = run(lookup_branch_id(layer_repository(id), "feature"));
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, feature);
  }
}

TEST_F(BranchCreateLayers, ALayerAlreadyOnTheBranchIsSkipped) {
  currents[sound_id] = on_branch(sound_id, currents[sound_id], feature);
  use_layers({art_id, sound_id});
  LogCapture log;
  ASSERT_TRUE(create().has_value());
  EXPECT_TRUE(stack_in(art_id).has_value());
  EXPECT_FALSE(stack_in(sound_id).has_value());
  EXPECT_TRUE(log.contains("Layer for repository " + base::id16_to_hex_string(sound_id) +
                           " already on branch, not creating"));
}

TEST_F(BranchCreateLayers, ATakenNameStopsTheWalkAtItsLayer) {
  layer_branch(sound_id, "feature", id_of(0x47), {});
  use_layers({art_id, sound_id, music_id});
  auto created = create();
  ASSERT_FALSE(created.has_value());
  EXPECT_NE(error_set::traced_to_string(created.error()).find("Failed to create branch in layer, branch already exist"),
            std::string::npos)
      << error_set::traced_to_string(created.error());
  EXPECT_TRUE(stack_in(art_id).has_value());
  EXPECT_FALSE(stack_in(music_id).has_value());
}

}  // namespace
}  // namespace vesk::revision::testing
