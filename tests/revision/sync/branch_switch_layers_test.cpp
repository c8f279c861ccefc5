// The layers following a branch switch: a layer repository without the switched branch gets it
// from the layer's current revision (under another name when the name is taken there), a layer
// whose repository has the branch moves its files to the branch's revision and records it, a layer
// already on the branch is left alone, and a layer's own staged state stops the switch unless it
// is to be dropped.
#include "revision/sync/branch_switch_layers.h"

#include "../repository/repository_fixture.h"
#include "../util/log_capture.h"
#include "layer_fixture.h"

namespace vesk::revision::testing {
namespace {

class BranchSwitchLayers : public LayerScene {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    add_branch("main", branch, {});
    add_branch("topic", topic, {{first, branch}});
    topic_latest = store_revision({{"a.txt", "one"}, {"keep.txt", "same"}, {"t.txt", "topic"}}, first, 2, topic);
    ASSERT_TRUE(run(store_branch_head(repository, topic, topic_latest, true)).has_value());

    art_first = on_branch(art_id, store_layer_revision(art_id, {{"art/a.txt", "one"}}, {}, 1), branch);
    sound_first = on_branch(sound_id, store_layer_revision(sound_id, {{"sound/s.txt", "one"}}, {}, 1), branch);
    sound_topic = on_branch(sound_id, store_layer_revision(sound_id, {{"sound/s.txt", "two"}}, sound_first, 2), topic);
    for (const base::Id16& id : {art_id, sound_id}) layer_branch(id, "main", branch, {});
    layer_branch(sound_id, "topic", topic, {{sound_first, branch}});
    ASSERT_TRUE(run(store_branch_head(layer_repository(sound_id), topic, sound_topic, true)).has_value());
    write_files({{"art/a.txt", "one"}, {"sound/s.txt", "one"}});
  }

  Layer layer(std::string path, const base::Id16& id, const base::Address& current) {
    Layer plain = layer_of(std::move(path), id, current);
    plain.staged = base::Address{};
    return plain;
  }

  Result<void, error_set::CallError> switch_layers(const base::Id16& id, bool force = false) {
    return run(switch_branch_in_layers(repository, LayerBranchSwitch{id, "topic", topic_latest, false, force}));
  }

  std::optional<base::Id16> mapped_in(const base::Id16& layer, const std::string& name) {
    auto id = run(lookup_branch_id(layer_repository(layer), name));
    return id ? std::optional<base::Id16>(*id) : std::nullopt;
  }

  base::Id16 topic = id_of(0x44);
  base::Address topic_latest, art_first, sound_first, sound_topic;
};

TEST_F(BranchSwitchLayers, TheSwitchGivesEachLayerTheBranchAndMovesItsFiles) {
  write_layers({layer("art", art_id, art_first), layer("sound", sound_id, sound_first)});
  LogCapture log;
  BranchSwitchRequest request;
  request.branch = "topic";
  request.local_only = true;
  request.lookup = RevisionLookup{std::nullopt, HeadSource::Local};
  auto switched = run(switch_branch(repository, std::move(request)));
  ASSERT_TRUE(switched.has_value()) << failure(switched);

  EXPECT_TRUE(log.contains("Created branch topic in layer " + base::id16_to_hex_string(art_id)));
  EXPECT_EQ(mapped_in(art_id, "topic"), topic);
  auto metadata = run(load_branch_metadata(layer_repository(art_id), topic));
  ASSERT_TRUE(metadata.has_value()) << failure(metadata);
  const auto stack = read_branch_stack(*metadata);
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0], (BranchStackEntry{art_first, branch})) << "from the layer's current revision and branch";
  EXPECT_EQ(run(load_branch_head(layer_repository(art_id), topic)).value_or(base::Address{}), art_first);

  EXPECT_EQ(read_text(at("art/a.txt")), "one");
  EXPECT_EQ(read_text(at("sound/s.txt")), "two");
  const std::vector<Layer> recorded = read_layers();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].current, art_first);
  EXPECT_EQ(recorded[1].current, sound_topic);
  EXPECT_EQ(read_text(at("t.txt")), "topic") << "the main working tree is on the switched branch";
}

// A switch with reset takes each layer's files to the layer's revision on the branch whatever the
// working tree holds there, as it takes the host's files to the branch's revision.
TEST_F(BranchSwitchLayers, ASwitchWithResetBringsLocallyChangedLayerFilesToTheBranch) {
  write_layers({layer("art", art_id, art_first), layer("sound", sound_id, sound_first)});
  write_files({{"sound/s.txt", "mine"}, {"a.txt", "mine"}});
  BranchSwitchRequest request;
  request.branch = "topic";
  request.local_only = true;
  request.reset = true;
  request.lookup = RevisionLookup{std::nullopt, HeadSource::Local};
  auto switched = run(switch_branch(repository, std::move(request)));
  ASSERT_TRUE(switched.has_value()) << failure(switched);
  EXPECT_EQ(read_text(at("sound/s.txt")), "two");
  EXPECT_EQ(read_text(at("art/a.txt")), "one") << "a layer whose revision stays keeps its files";
  EXPECT_EQ(read_text(at("a.txt")), "one");
  EXPECT_EQ(read_text(at("t.txt")), "topic");
  const std::vector<Layer> recorded = read_layers();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].current, sound_topic);
}

TEST_F(BranchSwitchLayers, ATakenNameGivesTheLayerBranchTheNextFreeAlternative) {
  write_layers({layer("art", art_id, art_first)});
  const std::string first = "topic-" + base::id16_to_hex_string(art_id).substr(0, 8);
  std::vector<std::string> expected{"topic", first};
  for (int counter = 2; counter <= 9; ++counter) expected.push_back(first + "-" + std::to_string(counter));
  uint8_t next = 0x90;
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    const base::Id16 id = id_of(next++);
    auto switched = switch_layers(id);
    ASSERT_TRUE(switched.has_value()) << failure(switched);
    EXPECT_EQ(mapped_in(art_id, name), id);
  }
  auto exhausted = switch_layers(id_of(next));
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_NE(failure(exhausted).find("Failed to switch branch in layer"), std::string::npos) << failure(exhausted);
}

TEST_F(BranchSwitchLayers, ALayerAlreadyOnTheBranchIsLeftAlone) {
  const base::Id16 other = id_of(0x45);
  const base::Address art_on_other = on_branch(art_id, art_first, other);
  write_layers({layer("art", art_id, art_on_other)});
  LogCapture log;
  auto switched = run(switch_branch_in_layers(repository, LayerBranchSwitch{other, "topic", topic_latest}));
  ASSERT_TRUE(switched.has_value()) << failure(switched);
  EXPECT_FALSE(log.contains("Created branch"));
  EXPECT_FALSE(mapped_in(art_id, "topic").has_value());
  EXPECT_EQ(read_layers()[0].current, art_on_other);
}

TEST_F(BranchSwitchLayers, ALayersOwnStagedStateStopsTheSwitchUnlessDropped) {
  const struct {
    bool force;
    bool succeeds;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.force ? "force" : "no force");
    Layer staged = layer("sound", sound_id, sound_first);
    staged.staged = sound_topic;
    write_layers({layer("art", art_id, art_first), staged});
    write_files({{"sound/s.txt", "one"}});
    auto switched = switch_layers(topic, c.force);
    ASSERT_EQ(switched.has_value(), c.succeeds) << failure(switched);
    const std::vector<Layer> recorded = read_layers();
    ASSERT_EQ(recorded.size(), 2u);
    if (c.succeeds) {
      EXPECT_EQ(recorded[1].staged, base::Address{}) << "the staged state is dropped";
      EXPECT_EQ(recorded[1].current, sound_topic);
      EXPECT_EQ(read_text(at("sound/s.txt")), "two");
    } else {
      EXPECT_NE(failure(switched).find("Layer has uncommitted staged changes, commit or use --force"),
                std::string::npos);
      EXPECT_EQ(recorded[1], staged) << "nothing of the layer changes";
      EXPECT_EQ(read_text(at("sound/s.txt")), "one");
      EXPECT_EQ(mapped_in(art_id, "topic"), topic) << "the layer before it is switched";
    }
  }
}

}  // namespace
}  // namespace vesk::revision::testing
