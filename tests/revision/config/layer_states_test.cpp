/*
 * Checks that load_layer_states opens the repository a layer names and returns it together with
 * the layer's current and staged states. The fixture first writes serialized revision items into
 * that repository's object store, which it reaches by connecting from an offline main repository.
 * Each test then asks for the main repository again and loads by address, so the items must be
 * kept before the load.
 */
#include "revision/config/layer_states.h"

#include <gtest/gtest.h>

#include "../history/history_fixture.h"
#include "revision/repository/remote_connect.h"

namespace vesk::revision::testing {
namespace {

const base::Id16 kLayerRepository = id_of(0x66);

class LayerStateLoad : public HistoryTest {
 protected:
  // Stores `item`'s header among the layer repository's objects.
  void keep_in_layer(const RevisionItem& item) {
    RepositoryRef main_repo = repository(true, Remote::Offline);
    RepositoryRef layer_repo = run(connect_layer_repository_remote(main_repo, kLayerRepository));
    ContentObjectStore objects(state_content_access(layer_repo));
    auto content = std::make_shared<const ByteBuffer>(item.state.begin(), item.state.end());
    // A failed write turns into a default address here, so it shows up as a mismatch with the
    // signature the tests later load by.
    ASSERT_EQ(run(objects.write(std::move(content), StateWriteMarks{true, true})).value_or(base::Address{}),
              item.signature);
  }
  Layer layer(const base::Address& current, const base::Address& staged) {
    return Layer{"layers/art", "art", kLayerRepository, std::nullopt, current, staged};
  }
};

TEST_F(LayerStateLoad, TheLayersRepositoryIsOpenedWithItsCurrentAndStagedStates) {
  const auto current = revision_item(4, base::Address{});
  const auto staged = revision_item(5, current.signature);
  keep_in_layer(current);
  keep_in_layer(staged);

  auto both = run(load_layer_states(repository(true, Remote::Offline), layer(current.signature, staged.signature)));
  ASSERT_TRUE(both) << describe(both);
  EXPECT_EQ(both->repository->repository_id(), kLayerRepository);
  EXPECT_TRUE(both->repository->is_layer());
  EXPECT_EQ(revision_state_address(*both->current), current.signature);
  EXPECT_EQ(revision_state_address(*both->staged), staged.signature);
  EXPECT_EQ(state_revision_number(*both->staged), 5u);

  // A default staged address stands for no staged state, and the load gives the current one in its
  // place. The handles are compared, not what they point to.
  auto unstaged = run(load_layer_states(repository(true, Remote::Offline), layer(current.signature, base::Address{})));
  ASSERT_TRUE(unstaged) << describe(unstaged);
  EXPECT_EQ(unstaged->staged, unstaged->current);
  EXPECT_EQ(state_revision_number(*unstaged->current), 4u);
}

TEST_F(LayerStateLoad, AStateMissingFromTheLayersRepositoryFails) {
  const auto current = revision_item(4, base::Address{});
  keep_in_layer(current);
  // The first layer misses its current state and stages nothing; the second has a good current
  // state and misses the staged one, so each lookup has to fail by itself.
  for (const Layer& broken : {layer(address_of(0x31), base::Address{}), layer(current.signature, address_of(0x32))}) {
    auto loaded = run(load_layer_states(repository(true, Remote::Offline), broken));
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(trace_has(loaded.error(), "Failed deserializing state"));
  }
}

}  // namespace
}  // namespace vesk::revision::testing
