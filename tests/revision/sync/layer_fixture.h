// A working copy with layers for the layer sync tests: the sync tests' working copy and stores,
// layer source repositories reached from it offline (so they share its stores and working tree,
// each in its own partition), revisions of a layer built from paths and texts, and `layer.toml`
// written and read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/config/layer_config_file.h"
#include "revision/repository/remote_connect.h"
#include "sync_fixture.h"

namespace vesk::revision::testing {

// Builds the main and layer revisions that the layer tests resolve and sync, and reads the results
// back from disk. Layer repositories are opened through the main one, and their revisions, heads
// and branches are stored with the layer's own repository or state store, so that they land in the
// layer's partition. A test usually stores revisions first, then sets a layer head on the sync
// branch, and then writes `layer.toml` before it resolves or syncs. Helpers that return an address
// report a failed store as a test failure and hand back the zero address.
class LayerScene : public SyncTest {
 protected:
  using Files = std::vector<std::pair<std::string, std::string>>;

  // The directory must exist before `layer.toml` can be written into it.
  LayerScene() { std::filesystem::create_directories(tree.path() / ".vesk"); }

  RepositoryRef layer_repository(const base::Id16& id) {
    return run(connect_layer_repository_remote(repository, id));
  }

  // A revision of the layer repository `id`: `files` at their paths ("art/a.txt" makes the
  // directory "art"), `link_value` under the metadata key "build" when given.
  base::Address store_layer_revision(const base::Id16& id, const Files& files, const base::Address& parent,
                                     uint64_t number, std::optional<std::string> link_value = std::nullopt) {
    RepositoryRef layer = layer_repository(id);
    StateRepositoryRef layer_states = repository_states(layer);
    StateRef state = new_empty_state();
    // Maps each directory path seen so far to its node, starting with the empty path for the root.
    // It is shared by all files of the revision, so two files under "art" hang below one directory
    // node.
    std::map<std::string, NodeId> directories{{"", kRootNode}};
    for (const auto& [path, text] : files) {
      NodeId parent_node = kRootNode;
      std::string walked;
      size_t start = 0;
      // Cuts off one directory per round. For "art/b/c.txt" the first round gives name "art" and
      // walked "art", the second gives name "b" and walked "art/b", and `start` is then 6, leaving
      // "c.txt" as the file name.
      for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
        const std::string name = path.substr(start, slash - start);
        walked += (walked.empty() ? "" : "/") + name;
        // kNoNode is a placeholder that the next line replaces when the entry is new. A known
        // directory keeps its node and is not created a second time.
        auto [known, fresh] = directories.try_emplace(walked, kNoNode);
        if (fresh) known->second = *run(create_node(state, *layer_states, directory_record(name), name, parent_node));
        parent_node = known->second;
        start = slash + 1;
      }
      const std::string name = path.substr(start);
      auto created = run(create_node(state, *layer_states, layer_file(layer, name, text), name, parent_node));
      EXPECT_TRUE(created.has_value()) << path;
    }
    // The blob is stored first because the state holds just its address. A revision without
    // `link_value` gets no metadata here at all.
    if (link_value) {
      MetadataBlob blob = new_metadata_buffer();
      metadata_blob_set_string(blob, "build", *link_value);
      auto address = run(store_metadata_blob(layer_states->objects(), blob));
      EXPECT_TRUE(address.has_value());
      set_state_metadata_address(*state, address.value_or(base::Address{}));
    }
    set_state_parent(*state, parent);
    set_state_revision_number(*state, number);
    auto stored = run(store_revision_state(state, layer_states));
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(stored.has_value()) << failure(stored);
    return stored.value_or(base::Address{});
  }

  // A revision of the main repository on the sync branch with `link_value` under "build".
  base::Address store_main_revision(const Files& files, const base::Address& parent, uint64_t number,
                                    const std::string& link_value) {
    StateRef state = new_empty_state();
    // Names go straight below the root and are not split at slashes, unlike the paths of a layer
    // revision.
    for (const auto& [name, text] : files) add_file(state, name, text, kRootNode);
    MetadataBlob blob = new_metadata_buffer();
    // The branch is recorded next to the "build" value, which store_layer_revision does not do.
    metadata_blob_set_branch(blob, branch);
    metadata_blob_set_string(blob, "build", link_value);
    auto address = run(store_metadata_blob(states->objects(), blob));
    EXPECT_TRUE(address.has_value());
    set_state_metadata_address(*state, address.value_or(base::Address{}));
    set_state_parent(*state, parent);
    set_state_revision_number(*state, number);
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value()) << failure(stored);
    return stored.value_or(base::Address{});
  }

  // The layer repository's head of the sync branch.
  void layer_head(const base::Id16& id, const base::Address& head) {
    // Stored under the main repository's branch id, because a layer is looked up on the branch the
    // main working copy syncs.
    ASSERT_TRUE(run(store_branch_head(layer_repository(id), branch, head, true)).has_value());
  }

  // The layer revision `address` re-stored as committed on `on`; the new address.
  base::Address on_branch(const base::Id16& layer, const base::Address& address, const base::Id16& on) {
    StateRepositoryRef layer_states = repository_states(layer_repository(layer));
    StateRef state = run(deserialize_state(address, *layer_states)).value();
    // A new blob with just the branch replaces the metadata of the loaded state, so a "build"
    // value from before is not carried over.
    MetadataBlob blob = new_metadata_buffer();
    metadata_blob_set_branch(blob, on);
    set_state_metadata_address(*state, run(store_metadata_blob(layer_states->objects(), blob)).value());
    mark_state_header_dirty(*state);
    return run(store_revision_state(state, layer_states)).value();
  }

  // Branch `id` named `name` with `stack` recorded in the layer repository.
  void layer_branch(const base::Id16& layer, const std::string& name, const base::Id16& id,
                    std::vector<BranchStackEntry> stack) {
    RepositoryRef source = layer_repository(layer);
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, id, name, "", "ci", 1, std::move(stack));
    // Two records are written: the metadata under the id, and below it the mapping from name to
    // id.
    ASSERT_TRUE(run(store_branch_metadata(source, id, std::move(blob))).has_value());
    ASSERT_TRUE(run(store_branch_name_mapping(source, name, id)).has_value());
  }

  Node layer_file(const RepositoryRef& layer, std::string_view name, const std::string& text) {
    Node node;
    node.flags = node_flags::File;
    node.name_hash = hash_name_casefolded(name);
    node.size = text.size();
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    // The content is written through the layer's repository and not the main one, so it ends up
    // where a sync of that layer reads it. The node gets its address only when the write
    // succeeded.
    auto stored = run(write_immutable_content(store_write_options(layer), layer,
                                              storage::SharedBytes::copy_of({data, text.size()}), base::Id16{}));
    EXPECT_TRUE(stored.has_value());
    if (stored) node.address = stored->address;
    return node;
  }

  void write_files(const Files& files) {
    for (const auto& [path, text] : files) {
      std::filesystem::create_directories(at(path).parent_path());
      // Replaces an existing file, which lets a test fake a local edit. Binary mode keeps the
      // bytes as given, and the temporary stream closes at the end of the statement, so the file
      // is complete before the next step reads it.
      std::ofstream(at(path), std::ios::binary) << text;
    }
  }

  std::filesystem::path layer_toml() const { return tree.path() / ".vesk" / "layer.toml"; }
  void write_layers(std::vector<Layer> layers) {
    ASSERT_TRUE(save_layer_config_blocking(layer_toml(), LayerConfig{std::move(layers)}).has_value());
  }
  // Reads the file again on each call, so a test sees what a sync has saved and not the list it
  // wrote itself. An unreadable file is a test failure and gives an empty list.
  std::vector<Layer> read_layers() const {
    auto loaded = load_layer_config_blocking(layer_toml());
    EXPECT_TRUE(loaded.has_value());
    return loaded ? loaded->layers : std::vector<Layer>{};
  }

  static Layer layer_of(std::string path, const base::Id16& id, const base::Address& current,
                        std::optional<std::string> metadata = std::nullopt) {
    base::Address staged;
    // A recognisable staged address that belongs to no stored revision; tests compare it
    // afterwards to see that a sync left the field alone.
    staged.bytes.fill(0x5E);
    // The same path fills both path members, so the layer appears where its repository has it. A
    // test that wants another place changes `target_path` afterwards.
    return Layer{path, path, id, std::move(metadata), current, staged};
  }

  base::Id16 art_id = [] {
    base::Id16 id;
    id.bytes.fill(0x6C);
    return id;
  }();
  base::Id16 sound_id = [] {
    base::Id16 id;
    id.bytes.fill(0x6D);
    return id;
  }();
};

}  // namespace vesk::revision::testing
