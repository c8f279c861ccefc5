// Adding a layer: the layer repository's copy of the current branch (created from its default
// branch when the server lacks it), the revision matched by the metadata link, the source directory
// written under the target directory, the new `layer.toml` entry and event 114; and the refusals
// that leave the working tree and the configuration alone.
#include "revision/layer/layer_add.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/config/layer_config_file.h"
#include "revision/content/immutable_write.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/node/node_flags.h"
#include "revision/path/resolve.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/create_node.h"
#include "revision/state/store_state.h"
#include "revision/util/hashing.h"
#include "../branch/push_fixture.h"

namespace vesk::revision::testing {
namespace {

// The layer events of the running test, with their texts copied while the event lives.
struct SeenLayerEvent {
  uint32_t type = 0;
  // After the callback this is used for its ids and for whether metadata.ptr is null; the texts
  // are read from the copies below, since the pointers may no longer be valid.
  VeskLayerEventData data{};
  std::string target_path, source_path;
  std::optional<std::string> metadata;
};

// The recorder is a free function with no fixture to write to, so it collects here, and SetUp
// empties the list before each test.
std::vector<SeenLayerEvent> g_layer_events;

void record_layer_event(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type != VESK_EVENT_LAYER_ADD) return;
  SeenLayerEvent seen;
  seen.type = event.type;
  // The payload arrives as raw bytes, and copying them into a typed record avoids reading through
  // a cast pointer.
  std::memcpy(&seen.data, event.data.bytes, sizeof seen.data);
  seen.target_path.assign(seen.data.target_path.ptr, seen.data.target_path.len);
  seen.source_path.assign(seen.data.source_path.ptr, seen.data.source_path.len);
  // A null pointer stands for no metadata and leaves the optional empty, which keeps it apart from
  // a link with empty text.
  if (seen.data.metadata.ptr != nullptr) seen.metadata.emplace(seen.data.metadata.ptr, seen.data.metadata.len);
  g_layer_events.push_back(std::move(seen));
}

// The metadata key that ties the two repositories together: a layer revision matches when its
// value under this key equals the one on the working copy's current revision.
constexpr std::string_view kLink = "changelist";

// Working copy and layer repository share the same content and mutable stores and differ by
// repository id, so revisions written through layer_repository() can be read by the code under
// test. A test first puts the working copy on a branch, then writes the layer's record and
// revisions, tells the fake server the branch heads through revisions->by_id, and calls
// add_layer_at last.
class LayerAdd : public BranchTest {
 protected:
  void SetUp() override {
    g_layer_events.clear();
    base::set_call_event_sender(&record_layer_event);
    // The opener captures its own shared pointer rather than the fixture, and it returns this one
    // connection whatever target and id are asked for.
    auto connection = push;
    set_connection_opener([connection](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
      co_return ConnectOutcome(RemoteConnectionRef(connection));
    });
    // The directory that will hold layer.toml, which the tests read back from disk.
    std::filesystem::create_directories(tree.path() / ".vesk");
  }
  // Both hooks outlive the fixture, so they are reset here; otherwise a later test could reach
  // this test's connection or recorder.
  void TearDown() override {
    set_connection_opener({});
    base::set_call_event_sender(nullptr);
  }

  RepositoryRef with_token(RepositoryContext context) {
    // Acquired on first use and then shared, because main() and layer_repository() each build new
    // contexts several times within one test.
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }
  // The working copy, connected to the test's server.
  RepositoryRef main() {
    return with_token(new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                             connection_state::Connected{push}, nullptr, true));
  }
  // The layer repository over the same stores, for writing its revisions.
  RepositoryRef layer_repository() {
    return with_token(new_repository_context(std::nullopt, content, mutable_store, layer_id, id_of(0x12),
                                             connection_state::Offline{}, nullptr, true));
  }

  base::Address store_blob(const RepositoryRef& repository, const MetadataBlob& blob) {
    auto stored = run(store_metadata_blob(repository_states(repository)->objects(), blob));
    EXPECT_TRUE(stored.has_value());
    // A failure is recorded and the zero address returned, so the helper can be used inside
    // expressions and the test still fails.
    return stored.value_or(base::Address{});
  }
  NodeId add(const StateRef& state, const StateRepositoryRef& states, const Node& record, std::string_view name,
             NodeId parent) {
    auto id = run(create_node(state, *states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }
  // A node without the File flag is a directory, so the name hash is all that has to be set.
  Node directory(std::string_view name) {
    Node node;
    node.name_hash = hash_name_casefolded(name);
    return node;
  }
  // Stores the text as real content, because adding a layer must read it back from the store to
  // write the file. If storing fails, the address keeps its default and the failed expectation
  // marks the test.
  Node file(const RepositoryRef& repository, std::string_view name, const std::string& text) {
    Node node;
    node.flags = node_flags::File;
    node.name_hash = hash_name_casefolded(name);
    node.size = text.size();
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    auto stored = run(write_immutable_content(store_write_options(repository), repository,
                                              storage::SharedBytes::copy_of({data, text.size()}), base::Id16{}));
    EXPECT_TRUE(stored.has_value());
    if (stored) node.address = stored->address;
    return node;
  }

  // A layer revision: lib/ { top.txt, sub/ { deep.txt } }, notes.txt, with `value` under the link key.
  base::Address layer_revision(const base::Address& parent, uint64_t number, const std::string& value,
                               const std::string& top = "top") {
    const RepositoryRef repository = layer_repository();
    const StateRepositoryRef states = repository_states(repository);
    StateRef state = new_empty_state();
    // Parents are created first, since each child needs the id that its parent received.
    const NodeId lib = add(state, states, directory("lib"), "lib", kRootNode);
    add(state, states, file(repository, "top.txt", top), "top.txt", lib);
    const NodeId sub = add(state, states, directory("sub"), "sub", lib);
    add(state, states, file(repository, "deep.txt", "deep"), "deep.txt", sub);
    // Lies outside lib, so a layer with source lib must not show it; it also serves as a source
    // path that is not a directory.
    add(state, states, file(repository, "notes.txt", "notes"), "notes.txt", kRootNode);
    MetadataBlob blob = new_metadata_buffer();
    metadata_blob_set_string(blob, kLink, value);
    // Metadata, parent and number are set before the state is stored, since the address returned
    // below stands for the state as it was written.
    set_state_metadata_address(*state, store_blob(repository, blob));
    set_state_parent(*state, parent);
    set_state_revision_number(*state, number);
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value()) << describe(stored);
    return stored.value_or(base::Address{});
  }

  // The working copy stands on a revision with `value` under the link key, on `branch`, whose
  // metadata names it "feature" in category "work".
  void main_on_branch(const std::string& value) {
    const RepositoryRef repository = main();
    StateRef state = new_empty_state();
    MetadataBlob blob = new_metadata_buffer();
    // This value selects the layer revision: with "7" here, a layer revision carrying "7" matches
    // and one carrying "8" does not.
    metadata_blob_set_string(blob, kLink, value);
    set_state_metadata_address(*state, store_blob(repository, blob));
    set_state_revision_number(*state, 1);
    auto stored = run(store_revision_state(state, repository_states(repository)));
    ASSERT_TRUE(stored.has_value()) << describe(stored);
    // The anchor gives the current revision and the next call the current branch; adding a layer
    // needs the first for the link value and the second for the branch to look up on the server.
    ASSERT_TRUE(run(store_current_anchor(repository, *stored)).has_value());
    ASSERT_TRUE(run(store_current_anchor_branch(repository, branch)).has_value());
    MetadataBlob branch_blob;
    // The name and category are stored because a branch created in the layer repository takes them
    // over, as the test of branch creation checks.
    populate_branch_metadata(branch_blob, branch, "feature", "work", "alice", 1, {});
    ASSERT_TRUE(run(store_branch_metadata(repository, branch, std::move(branch_blob))).has_value());
  }

  // The layer repository's record, naming its default branch.
  void layer_catalogue() {
    const RepositoryMetadata metadata{"team/layer", "", default_branch, "main", "bob", 1};
    const base::Address address = store_blob(layer_repository(), repository_metadata_blob(metadata).value());
    // The blob alone could not be found by repository id; this entry leads from the layer's id to
    // the blob's address, and through it to the default branch.
    mutable_store->put(layer_id, repository_metadata_key(layer_id), address.bytes);
  }

  // Links by kLink unless told otherwise; passing nullopt asks for the branch's latest revision
  // with no matching.
  LayerResult<void> add_layer_at(std::string_view target, std::string_view source,
                                 std::optional<std::string> metadata = std::string(kLink)) {
    LayerAddRequest request{test_path(target), layer_id, test_path(source), std::move(metadata)};
    return run(add_layer(main(), std::move(request)));
  }
  static RepoPath test_path(std::string_view text) {
    // Empty text means the repository root, which has its own constructor function.
    return text.empty() ? empty_repo_path() : repo_path_from_relative(text).value();
  }

  // Reads the file again on each call, so the tests see what was saved to disk and not a state
  // held in memory.
  std::vector<Layer> saved_layers() { return load_layer_config_blocking(tree.path() / ".vesk" / "layer.toml").value().layers; }
  // A missing file reads as empty text. The expected texts are not empty, so an absent file still
  // fails the comparison.
  std::string read(std::string_view relative) {
    std::ifstream in(tree.path() / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(std::string_view relative) const { return std::filesystem::exists(tree.path() / relative); }

  TempDir tree;
  base::Id16 layer_id = id_of(0x4C);
  base::Id16 branch = id_of(0x31);
  base::Id16 default_branch = id_of(0x32);
  // Must be declared before push, whose initializer uses it: members are initialized in
  // declaration order.
  std::shared_ptr<PushRevisionClient> revisions = std::make_shared<PushRevisionClient>();
  std::shared_ptr<PushConnection> push =
      std::make_shared<PushConnection>(revisions, std::make_shared<PushQueryingRemote>());
};

TEST_F(LayerAdd, WritesTheMatchingRevisionAndRecordsTheLayer) {
  main_on_branch("7");
  layer_catalogue();
  // The two revisions differ in link value and in the text of top.txt, so the written file tells
  // which was chosen. The branch head is newer with "8"; the search has to step to its parent,
  // older, to find the "7" of the working copy.
  const base::Address older = layer_revision({}, 1, "7", "matched");
  const base::Address newer = layer_revision(older, 2, "8", "newest");
  revisions->by_id[branch] = RemoteBranchInfo{branch, newer};

  auto added = add_layer_at("vendor/ext", "lib");
  ASSERT_TRUE(added.has_value()) << describe(added);

  EXPECT_EQ(read("vendor/ext/top.txt"), "matched");
  EXPECT_EQ(read("vendor/ext/sub/deep.txt"), "deep");
  EXPECT_FALSE(exists("vendor/ext/notes.txt"));
  // The server already knows the branch, so nothing may be created.
  EXPECT_TRUE(revisions->created.empty());
  const std::vector<Layer> layers = saved_layers();
  ASSERT_EQ(layers.size(), 1u);
  // The recorded revision is older, the one that matched, and not the head of the branch.
  EXPECT_EQ(layers[0], (Layer{"vendor/ext", "lib", layer_id, std::string(kLink), older, base::Address{}}));
  ASSERT_EQ(g_layer_events.size(), 1u);
  const SeenLayerEvent& event = g_layer_events[0];
  EXPECT_EQ(event.target_path, "vendor/ext");
  EXPECT_EQ(event.source_path, "lib");
  EXPECT_EQ(event.metadata, std::optional<std::string>(kLink));
  EXPECT_EQ(std::memcmp(event.data.repository, layer_id.bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(event.data.current, layers[0].current.bytes.data(), 32), 0);
}

TEST_F(LayerAdd, CreatesTheBranchFromTheDefaultBranchWhenTheServerLacksIt) {
  main_on_branch("7");
  layer_catalogue();
  const base::Address head = layer_revision({}, 1, "1", "default head");
  // The server knows the default branch alone, so the lookup of the current branch's id finds
  // nothing and the branch has to be created.
  revisions->by_id[default_branch] = RemoteBranchInfo{default_branch, head};

  auto added = add_layer_at("vendor", "lib", std::nullopt);
  ASSERT_TRUE(added.has_value()) << describe(added);

  ASSERT_EQ(revisions->created.size(), 1u);
  const RemoteBranchCreate& created = revisions->created[0];
  EXPECT_EQ(created.id, branch);
  EXPECT_EQ(created.name, "feature");
  EXPECT_EQ(created.category, "work");
  // The new branch has one stack entry, which points to the default branch at its head, so its
  // history starts from that revision.
  EXPECT_EQ(created.stack, (std::vector<BranchStackEntry>{{head, default_branch}}));
  // Without a metadata link the branch's latest revision is the one shown.
  EXPECT_EQ(read("vendor/top.txt"), "default head");
  const std::vector<Layer> layers = saved_layers();
  ASSERT_EQ(layers.size(), 1u);
  // The head carries "1" and the working copy "7", so this revision would not match by link; it is
  // taken because no link was given.
  EXPECT_EQ(layers[0].current, head);
  EXPECT_EQ(layers[0].metadata, std::nullopt);
  ASSERT_EQ(g_layer_events.size(), 1u);
  EXPECT_EQ(g_layer_events[0].metadata, std::nullopt);
  // The recorder would leave the optional empty for a null pointer whatever the length, so the raw
  // pointer is checked as well.
  EXPECT_EQ(g_layer_events[0].data.metadata.ptr, nullptr);
}

TEST_F(LayerAdd, RefusalsLeaveTheTreeAndTheConfigurationAlone) {
  main_on_branch("7");
  layer_catalogue();
  const base::Address head = layer_revision({}, 1, "7");
  revisions->by_id[branch] = RemoteBranchInfo{branch, head};
  ASSERT_TRUE(add_layer_at("vendor", "lib").has_value());
  // The successful add has sent its own event; dropping it lets the final check count events from
  // the refusals alone.
  g_layer_events.clear();

  // One refusal for each reason: the repository is already a layer at that target, the source is a
  // file, and the source does not exist in the layer revision.
  const struct {
    const char* target;
    const char* source;
    std::optional<error_set::ErrorKind> kind;  // none: the lookup's own
    std::string mention;
  } cases[] = {
      {"vendor", "lib", error_set::ErrorKind::AlreadyLinked, "Target repository is already used in a layer"},
      {"other", "notes.txt", error_set::ErrorKind::Internal,
       "Layer target path must be a directory in the layer repository"},
      {"other", "lib/missing", std::nullopt, "Invalid path lib/missing"},
  };
  for (const auto& c : cases) {
    auto refused = add_layer_at(c.target, c.source);
    ASSERT_FALSE(refused.has_value()) << c.source;
    if (c.kind) {
      EXPECT_EQ(refused.error().inner.kind(), *c.kind) << c.source << ": " << describe(refused);
    }
    // The wording may be in the error's description or in the trace attached to it, so either
    // place is accepted.
    EXPECT_TRUE(describe(refused).find(c.mention) != std::string::npos || trace_has(refused.error(), c.mention))
        << describe(refused);
    // Two of the cases aim at "other", and its absence shows that the source is checked before the
    // target directory is created.
    EXPECT_FALSE(exists("other")) << c.source;
  }
  // The one layer is the successful add from the start of the test.
  EXPECT_EQ(saved_layers().size(), 1u);
  EXPECT_TRUE(g_layer_events.empty());

  // The same repository at another target path is a second layer.
  auto second = add_layer_at("again", "lib");
  ASSERT_TRUE(second.has_value()) << describe(second);
  EXPECT_EQ(saved_layers().size(), 2u);
  EXPECT_EQ(read("again/top.txt"), "top");
}

}  // namespace
}  // namespace vesk::revision::testing
