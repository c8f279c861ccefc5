// Removing a layer: the layer is chosen by target path (and source repository where several share
// it), its files leave the working tree deepest first while foreign files keep their directories,
// local modifications refuse the removal without force, and purge deletes the whole directory.
#include "revision/layer/layer_remove.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "revision/anchor/anchors.h"
#include "revision/config/layer_config_file.h"
#include "revision/content/state_content_access.h"
#include "revision/path/resolve.h"
#include "revision/repository/write_token.h"
#include "revision/state/create_node.h"
#include "revision/state/store_state.h"
#include "revision/util/hashing.h"
#include "../branch/branch_fixture.h"

namespace vesk::revision::testing {
namespace {

// The record, with its target path copied while the event lives.
struct SeenRemoval {
  // Read after the callback for its counts and flags; the target path is read from the copy below,
  // because the pointer belongs to the event.
  VeskLayerRemoveEventData data;
  std::string target_path;
};

std::vector<SeenRemoval> g_removed;

// Handles the removal event alone, so other events sent during a removal do not disturb the
// expected count of one.
void record_removal_event(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type != VESK_EVENT_LAYER_REMOVE) return;
  SeenRemoval seen;
  std::memcpy(&seen.data, event.data.bytes, sizeof seen.data);
  seen.target_path.assign(seen.data.target_path.ptr, seen.data.target_path.len);
  g_removed.push_back(std::move(seen));
}

// Fixes what these tests do not vary: source directory lib, no metadata link and a zero last
// address.
Layer layer_at(std::string target, const base::Id16& repository, const base::Address& current) {
  return Layer{std::move(target), "lib", repository, std::nullopt, current, base::Address{}};
}

// The zero repository id means that the target alone decides, which works while one layer has that
// target: "a" gives index 0. Two layers share "b", so the zero id is ambiguous there, while id 3
// picks index 2.
TEST(FindLayerIndex, ChoosesByTargetAndRepository) {
  const std::vector<Layer> layers{layer_at("a", id_of(1), {}), layer_at("b", id_of(2), {}), layer_at("b", id_of(3), {})};
  EXPECT_EQ(find_layer_index(layers, "a", base::Id16{}).value(), 0u);
  EXPECT_EQ(find_layer_index(layers, "b", id_of(3)).value(), 2u);
  auto ambiguous = find_layer_index(layers, "b", base::Id16{});
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().inner.kind(), error_set::ErrorKind::InvalidArguments);
  EXPECT_EQ(std::string(ambiguous.error().inner.text()),
            "Multiple layers configured at 'b', specify a source repository to disambiguate");
  // Two ways to miss: no layer has target "c", and target "a" exists but belongs to repository 1,
  // not 2.
  for (auto [target, repository] : {std::pair{"c", base::Id16{}}, std::pair{"a", id_of(2)}}) {
    auto missing = find_layer_index(layers, target, repository);
    ASSERT_FALSE(missing.has_value()) << target;
    EXPECT_EQ(missing.error().inner.kind(), error_set::ErrorKind::LayerNotFound) << target;
  }
}

// Each test sets up the layer with build_layer, changes the tree if it needs to, calls remove, and
// then compares the tree, the saved layer.toml and the recorded event.
class LayerRemove : public BranchTest {
 protected:
  void SetUp() override {
    g_removed.clear();
    base::set_call_event_sender(&record_removal_event);
    // The working copy stands on the empty revision: the host holds none of the layer's paths.
    std::filesystem::create_directories(tree.path() / ".vesk");
    // The token is for the two anchor writes below. The contexts from working_copy() carry none,
    // and remove_layer is called with such a context.
    const auto token = run(acquire_write_token(tree.path()));
    const RepositoryRef copy = std::make_shared<RepositoryContext>(with_write_token(new_repository_context(
        tree.path(), content, mutable_store, repository_id, id_of(0x11), connection_state::Offline{}, nullptr, true),
        token));
    ASSERT_TRUE(run(store_current_anchor(copy, base::Address{})).has_value());
    ASSERT_TRUE(run(store_current_anchor_branch(copy, id_of(0x61))).has_value());
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  RepositoryRef working_copy() {
    return std::make_shared<RepositoryContext>(new_repository_context(
        tree.path(), content, mutable_store, repository_id, id_of(0x11), connection_state::Offline{}, nullptr, true));
  }

  // Only the hash and size of the text go into the node; the content itself is not stored. A
  // removal can thus recognize an unmodified file by comparing the tree with the node, without
  // fetching anything.
  Node file_node(std::string_view name, std::string_view text) {
    Node n;
    n.flags = node_flags::File;
    n.name_hash = hash_name_casefolded(name);
    n.size = text.size();
    n.address = base::AddressWithId{base::hash_bytes_blake3({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), id_of(0x77)};
    return n;
  }
  Node directory_node(std::string_view name) {
    Node n;
    n.name_hash = hash_name_casefolded(name);
    return n;
  }

  // The source revision: lib/ { a/ { b/ { c/ { deep.txt } } }, top.txt }; the layer shows lib at
  // vendor, and its files are in the working tree.
  void build_layer() {
    // The source repository has no working tree of its own and shares the stores, so the removal
    // can read its revision from them.
    auto source = std::make_shared<RepositoryContext>(new_repository_context(
        std::nullopt, content, mutable_store, source_id, id_of(0x12), connection_state::Offline{}, nullptr, true));
    auto states = repository_states(source);
    StateRef state = new_empty_state();
    // Each directory is created before its children, because a child is attached by its parent's
    // id.
    const NodeId lib = add(state, *states, directory_node("lib"), "lib", kRootNode);
    const NodeId a = add(state, *states, directory_node("a"), "a", lib);
    const NodeId b = add(state, *states, directory_node("b"), "b", a);
    const NodeId c = add(state, *states, directory_node("c"), "c", b);
    add(state, *states, file_node("deep.txt", "deep"), "deep.txt", c);
    add(state, *states, file_node("top.txt", "top"), "top.txt", lib);
    auto stored = run(store_revision_state(state, states));
    ASSERT_TRUE(stored.has_value()) << describe(stored);
    current = *stored;
    // The same texts as in the nodes above, so the files count as unmodified until a test changes
    // them. The lib prefix is gone, since the layer shows the content of lib directly under
    // vendor.
    tree.write("vendor/a/b/c/deep.txt", "deep");
    tree.write("vendor/top.txt", "top");
    save({layer_at("vendor", source_id, current)});
  }
  NodeId add(StateRef state, StateRepository& states, const Node& record, std::string_view name, NodeId parent) {
    auto id = run(create_node(state, states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }
  void save(std::vector<Layer> layers) {
    std::filesystem::create_directories(tree.path() / ".vesk");
    ASSERT_TRUE(save_layer_config_blocking(config_path(), LayerConfig{std::move(layers)}).has_value());
  }
  std::filesystem::path config_path() const { return tree.path() / ".vesk" / "layer.toml"; }
  std::vector<Layer> saved_layers() { return load_layer_config_blocking(config_path()).value().layers; }

  LayerResult<void> remove(std::string_view target, bool purge = false, bool force = false) {
    // The zero repository id leaves the choice to the target path, which is enough as the saved
    // configuration has one layer.
    LayerRemoveRequest request{repo_path_from_relative(target).value(), base::Id16{}, purge, force};
    return run(remove_layer(working_copy(), std::move(request)));
  }
  bool exists(std::string_view relative) const { return std::filesystem::exists(tree.path() / relative); }

  TempDir tree;
  base::Id16 source_id = id_of(0x4C);
  base::Address current;
};

TEST_F(LayerRemove, LayerFilesAndEmptiedDirectoriesGoDeepestFirst) {
  build_layer();
  // A file that the layer's revision does not contain. It does not block the removal, but it keeps
  // vendor/a and vendor in place.
  tree.write("vendor/a/mine.txt", "not the layer's");
  auto removed = remove("vendor");
  ASSERT_TRUE(removed.has_value()) << describe(removed);

  EXPECT_FALSE(exists("vendor/top.txt"));
  // With deep.txt gone, c is empty and can go, and after it b. Taken from the top down, neither
  // could be removed as an empty directory.
  EXPECT_FALSE(exists("vendor/a/b"));
  EXPECT_TRUE(exists("vendor/a/mine.txt"));
  EXPECT_TRUE(saved_layers().empty());
  ASSERT_EQ(g_removed.size(), 1u);
  EXPECT_EQ(g_removed[0].target_path, "vendor");
  EXPECT_EQ(g_removed[0].data.file_count, 2u);
  // More than the two directories, b and c, that left the disk here, as a and vendor still hold
  // mine.txt. The field is therefore no count of directories deleted.
  EXPECT_EQ(g_removed[0].data.directory_count, 3u);
  EXPECT_EQ(g_removed[0].data.discarded, 0);
  EXPECT_EQ(g_removed[0].data.purge, 0);
}

TEST_F(LayerRemove, LocalModificationsRefuseTheRemovalUnlessForced) {
  build_layer();
  tree.write("vendor/top.txt", "edited");
  // A missing layer file is a local modification just like an edited one; this is the second of
  // the two counted below.
  std::filesystem::remove(tree.path() / "vendor/a/b/c/deep.txt");

  auto refused = remove("vendor");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::LocalModifications);
  // The refusal comes before anything is deleted: the edited file, the configuration entry and the
  // empty event list are all as they were.
  EXPECT_TRUE(exists("vendor/top.txt"));
  EXPECT_EQ(saved_layers().size(), 1u);
  EXPECT_TRUE(g_removed.empty());

  auto forced = remove("vendor", false, true);
  ASSERT_TRUE(forced.has_value()) << describe(forced);
  // No foreign file is present this time, so the target directory itself goes as well.
  EXPECT_FALSE(exists("vendor"));
  ASSERT_EQ(g_removed.size(), 1u);
  EXPECT_EQ(g_removed[0].data.discarded, 1);
  // Two modifications were discarded, the edit and the deletion, but one file was removed, since
  // deep.txt was already gone.
  EXPECT_EQ(g_removed[0].data.discarded_count, 2u);
  EXPECT_EQ(g_removed[0].data.file_count, 1u);
}

TEST_F(LayerRemove, PurgeDeletesTheWholeDirectory) {
  build_layer();
  tree.write("vendor/a/mine.txt", "not the layer's");
  // Force stays false: a foreign file is no modification of the layer, so purge takes it along
  // without being refused.
  auto removed = remove("vendor", true);
  ASSERT_TRUE(removed.has_value()) << describe(removed);
  // Unlike the plain removal, this deletes mine.txt too, so nothing is left to hold the
  // directories.
  EXPECT_FALSE(exists("vendor"));
  EXPECT_TRUE(saved_layers().empty());
  ASSERT_EQ(g_removed.size(), 1u);
  EXPECT_EQ(g_removed[0].data.purge, 1);
}

}  // namespace
}  // namespace vesk::revision::testing
