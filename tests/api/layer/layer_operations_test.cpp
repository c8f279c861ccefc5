// The layer operations as the caller sees them through a call: list events before the result, and
// the refusals of layer remove with their codes before the engine changes anything.
#include "api/layer/layer_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../branch/branch_call.h"
#include "revision/branch/branch_fixture.h"
#include "revision/config/layer_config_file.h"

namespace vesk::api::testing {
namespace {

using branch_host::BranchCall;

using revision::testing::address_of;
using revision::testing::id_of;

class LayerOperations : public revision::testing::BranchTest {
 protected:
  revision::RepositoryRef working_copy() {
    return std::make_shared<revision::RepositoryContext>(revision::new_repository_context(
        tree.path(), content, mutable_store, repository_id, id_of(0x11), revision::connection_state::Offline{},
        nullptr, true));
  }
  void save_layers() {
    std::filesystem::create_directories(tree.path() / ".vesk");
    const revision::Layer layer{"vendor", "lib", id_of(0x4C), std::nullopt, address_of(0x51), {}};
    ASSERT_TRUE(revision::save_layer_config_blocking(tree.path() / ".vesk" / "layer.toml",
                                                     revision::LayerConfig{{layer, layer}})
                    .has_value());
  }

  revision::testing::TempDir tree;
};

TEST_F(LayerOperations, ListSendsOneEventPerLayerBeforeTheResult) {
  save_layers();
  BranchCall call;
  EXPECT_EQ(call.run(list_repository_layers(working_copy())), 0) << call.result_text();
  EXPECT_EQ(call.data_types(), (std::vector<uint32_t>{VESK_EVENT_LAYER_LIST_ENTRY, VESK_EVENT_LAYER_LIST_ENTRY}));
}

TEST_F(LayerOperations, RemoveRefusalsCarryTheirCodes) {
  save_layers();
  const std::string vendor = (tree.path() / "vendor").string();
  const struct {
    LayerRemoveArguments arguments;
    int32_t code;
    std::string mention;
  } cases[] = {
      {{"/elsewhere/vendor", "", false, false}, 31, "Invalid path /elsewhere/vendor"},
      // A name is looked up on the server, which a working copy without a remote does not have.
      {{vendor, "some-name", false, false}, 14, "Failed to resolve layer repository name"},
      {{vendor, "", false, false}, 1,
       "invalid arguments: Multiple layers configured at 'vendor', specify a source repository to disambiguate"},
      {{(tree.path() / "other").string(), "", false, false}, 20, "Layer not found"},
  };
  for (const auto& c : cases) {
    BranchCall call;
    EXPECT_EQ(call.run(remove_repository_layer(working_copy(), c.arguments)), c.code) << c.arguments.target_path;
    EXPECT_TRUE(call.result_mentions(c.mention)) << call.result_text();
    EXPECT_TRUE(call.data_types().empty());
  }
}

}  // namespace
}  // namespace vesk::api::testing
