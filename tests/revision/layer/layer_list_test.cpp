// Listing layers: one event per layer of `layer.toml` in file order with its texts (the metadata
// absent when the layer has none), nothing for a working copy without the file, and the refusal of
// a context without a working tree.
#include "revision/layer/layer_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "revision/config/layer_config_file.h"
#include "../branch/branch_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

struct SeenLayer {
  std::string target_path, source_path, metadata;
  // Kept as a flag of its own, since an empty string could not tell absent metadata from empty
  // metadata.
  bool metadata_absent = false;
  base::Id16 repository;
  base::Address current;
};

std::vector<SeenLayer> g_layers;

// Built from pointer and length, so the text does not have to end in a zero byte.
std::string text_of(const VeskCString& text) { return std::string(text.ptr, text.len); }

// Everything is copied into owned strings and ids while the event is being delivered, because the
// tests look at it after list_layers has returned.
void record(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type != VESK_EVENT_LAYER_LIST_ENTRY) return;
  auto data = vesk_test::event_payload<VeskLayerEventData>(event);
  SeenLayer seen;
  seen.target_path = text_of(data.target_path);
  seen.source_path = text_of(data.source_path);
  seen.metadata_absent = data.metadata.ptr == nullptr && data.metadata.len == 0;
  if (!seen.metadata_absent) seen.metadata = text_of(data.metadata);
  // The record carries the ids as plain byte arrays, 16 bytes for a repository and 32 for a
  // revision.
  std::memcpy(seen.repository.bytes.data(), data.repository, 16);
  std::memcpy(seen.current.bytes.data(), data.current, 32);
  g_layers.push_back(std::move(seen));
}

class LayerList : public BranchTest {
 protected:
  void SetUp() override {
    g_layers.clear();
    base::set_call_event_sender(&record);
  }
  // Detaches the recorder so that events of later tests do not reach it.
  void TearDown() override { base::set_call_event_sender(nullptr); }

  // With with_tree false the root stays empty, which gives the context that listing has to refuse.
  RepositoryRef working_copy(bool with_tree = true) {
    std::optional<std::filesystem::path> root;
    if (with_tree) root = tree.path();
    return std::make_shared<RepositoryContext>(new_repository_context(
        root, content, mutable_store, repository_id, id_of(0x11), connection_state::Offline{}, nullptr, true));
  }

  TempDir tree;
};

TEST_F(LayerList, LayersAreReportedInFileOrder) {
  // The two addresses differ so that the check of current would notice if the event carried the
  // other one.
  const Layer with_key{"vendor/ui", "lib", id_of(0x41), std::string("ui-revision"), address_of(0x51), address_of(0x52)};
  // Covers the optional parts: no metadata link, an empty source path and a zero last address.
  const Layer without_key{"assets", "", id_of(0x42), std::nullopt, address_of(0x53), base::Address{}};
  std::filesystem::create_directories(tree.path() / ".vesk");
  ASSERT_TRUE(save_layer_config_blocking(tree.path() / ".vesk" / "layer.toml", LayerConfig{{with_key, without_key}})
                  .has_value());

  auto listed = run(list_layers(working_copy()));
  ASSERT_TRUE(listed.has_value()) << describe(listed);
  // An ASSERT, because the lines below index both entries and must not run on a shorter list.
  ASSERT_EQ(g_layers.size(), 2u);
  EXPECT_EQ(g_layers[0].target_path, "vendor/ui");
  EXPECT_EQ(g_layers[0].source_path, "lib");
  EXPECT_EQ(g_layers[0].metadata, "ui-revision");
  EXPECT_EQ(g_layers[0].repository, id_of(0x41));
  EXPECT_EQ(g_layers[0].current, address_of(0x51));
  EXPECT_EQ(g_layers[1].target_path, "assets");
  EXPECT_TRUE(g_layers[1].metadata_absent);
}

TEST_F(LayerList, WorkingCopyWithoutLayerFileListsNothing) {
  // No .vesk directory has been made here, so a missing file counts as no layers and not as an
  // error.
  auto listed = run(list_layers(working_copy()));
  ASSERT_TRUE(listed.has_value()) << describe(listed);
  EXPECT_TRUE(g_layers.empty());
}

TEST_F(LayerList, ContextWithoutWorkingTreeIsRefused) {
  auto listed = run(list_layers(working_copy(false)));
  ASSERT_FALSE(listed.has_value());
  // The error kind separates this refusal from the empty success of a working copy without layers.
  EXPECT_EQ(listed.error().inner.kind(), error_set::ErrorKind::InvalidArguments);
  EXPECT_TRUE(g_layers.empty());
}

}  // namespace
}  // namespace vesk::revision::testing
