// Which revision each layer goes to in a revision sync: nothing without layers, a layer without a
// metadata link goes to the newest revision of its branch, a layer whose branch exists nowhere is
// left out, a linked layer goes to the revision carrying the main revision's value, and layers
// that settle on different older main revisions stop the sync. Then whole syncs of a working copy
// with layers: the layers follow the main working copy and may move its target.
#include "revision/sync/layer_sync.h"

#include "revision/content/call_settings.h"
#include "revision/state/state_load.h"
#include "layer_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// Covers the choice of layer revisions in two stages: resolve_layer_revisions called directly,
// then whole syncs that use it and write the layers' files and `layer.toml`. Both stages start
// from the same unlinked art history of two revisions, and the linked cases add main and layer
// revisions that carry "build" values. Nearest search is off unless a test installs this function
// as the reader of the call settings. That reader lives outside the fixture, which is why the
// fixture removes it at the end of each test.
std::optional<CallSettings> nearest_settings() {
  CallSettings settings;
  settings.search_nearest = true;
  return settings;
}

class LayerRevisions : public LayerScene {
 protected:
  // Without this the reader would stay installed after the test, and the next one would search
  // older main revisions where it expects a failure.
  ~LayerRevisions() override { set_call_settings_reader(nullptr); }

  void SetUp() override {
    SyncTest::SetUp();
    // Two revisions without metadata links; tests use the first as the layer's current revision
    // and the second as its branch head.
    art_first = store_layer_revision(art_id, {{"art/a.txt", "one"}}, {}, 1);
    art_second = store_layer_revision(art_id, {{"art/a.txt", "two"}}, art_first, 2);
  }

  StateRef main_state(const base::Address& address) {
    auto loaded = run(deserialize_state(address, *states));
    EXPECT_TRUE(loaded.has_value()) << failure(loaded);
    // After a failed load the empty state lets the test run on, with the failure already recorded.
    return loaded.value_or(new_empty_state());
  }

  // The target is passed as an address but the current revision as a loaded state, so the helper
  // loads it first.
  RealizeResult<LayerResolution> resolve(const base::Address& target, const base::Address& current,
                                         const base::Id16& on) {
    return run(resolve_layer_revisions(repository, target, main_state(current), on));
  }
  RealizeResult<LayerResolution> resolve(const base::Address& target, const base::Address& current) {
    return resolve(target, current, branch);
  }

  base::Address art_first, art_second;
};

TEST_F(LayerRevisions, NoLayersResolveToNothing) {
  // The layer has a head to go to, so an empty result in the cases below comes from the missing
  // layer list or branch and not from a missing revision.
  layer_head(art_id, art_second);
  struct Case {
    const char* name;
    std::optional<std::vector<Layer>> layers;  // none: no layer.toml
    base::Id16 on;
  };
  const Case cases[] = {
      {"no layer.toml", std::nullopt, branch},
      {"empty layers", std::vector<Layer>{}, branch},
      {"no branch", std::vector<Layer>{layer_of("art", art_id, art_first)}, base::Id16{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the previous case, since a case without layers would otherwise find it.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(layer_toml());
    if (c.layers) write_layers(*c.layers);
    auto resolved = resolve(second, first, c.on);
    ASSERT_TRUE(resolved.has_value()) << failure(resolved);
    EXPECT_TRUE(resolved->layers.empty());
    EXPECT_FALSE(resolved->nearest_main_revision.has_value());
  }
  std::ofstream(layer_toml(), std::ios::binary) << "layers = [ not toml";
  auto unreadable = resolve(second, first);
  ASSERT_TRUE(unreadable.has_value()) << "an unreadable layer.toml counts as no layers";
  EXPECT_TRUE(unreadable->layers.empty());
}

TEST_F(LayerRevisions, AnUnlinkedLayerGoesToItsBranchLatestAndALayerWithoutBranchIsLeftOut) {
  layer_head(art_id, art_second);
  // Listed first on purpose: when it is left out, art moves up to index 0, which shows that the
  // result has no gap or empty entry for it.
  const Layer sound = layer_of("sound", sound_id, base::Address{});
  const Layer art = layer_of("art", art_id, art_first);
  write_layers({sound, art});
  auto resolved = resolve(second, first);
  ASSERT_TRUE(resolved.has_value()) << failure(resolved);
  ASSERT_EQ(resolved->layers.size(), 1u) << "the sound repository has no such branch";
  EXPECT_EQ(resolved->layers[0].layer, art);
  EXPECT_EQ(resolved->layers[0].revision, art_second);
  EXPECT_EQ(resolved->nearest_main_revision.value_or(base::Address{}), second)
      << "the unlinked layer matches the sync target itself";
}

class LinkedLayers : public LayerRevisions {
 protected:
  // Main history m1 <- m2 <- m3 <- m4 with "build" values 1 to 4; the working copy stands on an
  // unrelated revision, so every match is a nearest main revision.
  void SetUp() override {
    LayerRevisions::SetUp();
    base::Address parent;
    // Entry main[n - 1] carries the value n: main[0] has "1" and no parent, main[3] has "4" and
    // follows main[2].
    for (uint64_t number = 1; number <= 4; ++number) {
      parent = store_main_revision({{"a.txt", std::to_string(number)}}, parent, number, std::to_string(number));
      main.push_back(parent);
    }
  }
  std::vector<base::Address> main;
};

TEST_F(LinkedLayers, ALinkedLayerGoesToTheRevisionWithTheMainValue) {
  // The layer has revisions for the values 2 and 4 but none for 3; the searches below rely on that
  // gap.
  const base::Address a2 = store_layer_revision(art_id, {{"art/a.txt", "for 2"}}, {}, 1, "2");
  const base::Address a4 = store_layer_revision(art_id, {{"art/a.txt", "for 4"}}, a2, 2, "4");
  layer_head(art_id, a4);
  write_layers({layer_of("art", art_id, art_first, "build")});

  auto exact = resolve(main[3], first);
  ASSERT_TRUE(exact.has_value()) << failure(exact);
  ASSERT_EQ(exact->layers.size(), 1u);
  EXPECT_EQ(exact->layers[0].revision, a4);

  // main[2] has the value "3", for which the layer has no revision.
  auto missing = resolve(main[2], first);
  ASSERT_FALSE(missing.has_value()) << "without nearest search only the target itself is searched for";
  EXPECT_TRUE(trace_has(missing.error(), "Failed to find a matching revision for a layer")) << failure(missing);

  set_call_settings_reader(&nearest_settings);
  // The same target now succeeds: "3" finds nothing, the search steps back to main[1] with "2",
  // and that matches a2. The main revision it stopped at is returned as well, so the caller can
  // move its target there.
  auto nearest = resolve(main[2], first);
  ASSERT_TRUE(nearest.has_value()) << failure(nearest);
  ASSERT_EQ(nearest->layers.size(), 1u);
  EXPECT_EQ(nearest->layers[0].revision, a2);
  EXPECT_EQ(nearest->nearest_main_revision.value_or(base::Address{}), main[1]);
}

TEST_F(LinkedLayers, LayersSettlingOnDifferentMainRevisionsFail) {
  set_call_settings_reader(&nearest_settings);
  const base::Address a3 = store_layer_revision(art_id, {{"art/a.txt", "for 3"}}, {}, 1, "3");
  const base::Address s2 = store_layer_revision(sound_id, {{"sound/s.wav", "for 2"}}, {}, 1, "2");
  layer_head(art_id, a3);
  layer_head(sound_id, s2);
  write_layers({layer_of("art", art_id, art_first, "build"), layer_of("sound", sound_id, art_first, "build")});

  // From main[3] with "4", art goes back to main[2] for "3" and sound goes back to main[1] for
  // "2". One working copy cannot stand on both, so the resolution fails.
  auto diverged = resolve(main[3], first);
  ASSERT_FALSE(diverged.has_value());
  EXPECT_EQ(diverged.error().inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(error_text(diverged.error()), "Layers have diverging matching main repository revisions");

  // With main[1] as the current revision, sound's match is the current revision itself and does
  // not count against art's. The answer is main[2], the match that lies elsewhere, and each layer
  // keeps its own revision.
  auto agreed = resolve(main[3], main[1]);
  ASSERT_TRUE(agreed.has_value()) << "a layer matching the current revision agrees with any other: "
                                  << failure(agreed);
  ASSERT_EQ(agreed->layers.size(), 2u);
  EXPECT_EQ(agreed->layers[0].revision, a3);
  EXPECT_EQ(agreed->layers[1].revision, s2);
  EXPECT_EQ(agreed->nearest_main_revision.value_or(base::Address{}), main[2]);
}

using SyncWithLayers = LayerRevisions;

TEST_F(SyncWithLayers, TheLayersFollowTheWorkingCopy) {
  layer_head(art_id, art_second);
  // Puts the content of art_first on disk, so the tree agrees with the layer's recorded current
  // revision before the sync.
  write_files({{"art/a.txt", "one"}});
  const Layer art = layer_of("art", art_id, art_first);
  write_layers({art});
  auto synced = sync();
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(current(), second);
  EXPECT_EQ(read_text(at("a.txt")), "two");
  EXPECT_EQ(read_text(at("art/a.txt")), "two");
  ASSERT_EQ(read_layers().size(), 1u);
  EXPECT_EQ(read_layers()[0].current, art_second);
  // The sync moves `current` but leaves the staged address of the layer as it was.
  EXPECT_EQ(read_layers()[0].staged, art.staged);
}

TEST_F(SyncWithLayers, ResetRestoresTheLayerFilesAndADryRunRecordsNoLayer) {
  layer_head(art_id, art_second);
  write_files({{"art/a.txt", "one"}});
  const Layer art = layer_of("art", art_id, art_first);
  write_layers({art});
  SyncOptions dry;
  dry.dry_run = true;
  auto dry_run = sync(dry);
  ASSERT_TRUE(dry_run.has_value()) << failure(dry_run);
  EXPECT_EQ(read_text(at("art/a.txt")), "one");
  EXPECT_EQ(read_layers().at(0), art) << "a dry run leaves the layer at its current revision";

  // The real sync brings the layer to art_second, so the reset that follows has no revision to
  // move to and has just the edited file to restore.
  ASSERT_TRUE(sync().has_value());
  write_files({{"art/a.txt", "mine"}});
  SyncOptions reset;
  reset.reset = true;
  auto resetting = sync(reset);
  ASSERT_TRUE(resetting.has_value()) << failure(resetting);
  EXPECT_EQ(read_text(at("art/a.txt")), "two") << "reset brings the layer's files back as well";
  EXPECT_EQ(read_layers().at(0).current, art_second);
}

TEST_F(SyncWithLayers, AFailingLayerStopsTheSyncBeforeItIsRecorded) {
  layer_head(art_id, art_second);
  const base::Address s1 = store_layer_revision(sound_id, {{"sound/s.wav", "beep"}}, {}, 1);
  layer_head(sound_id, s1);
  // An address under which no state was stored. The layer still resolves, because its branch has a
  // head; the failure comes later, when its current revision is loaded.
  base::Address unknown;
  unknown.bytes.fill(0x77);
  write_files({{"art/a.txt", "one"}});
  // The order matters: art is synced and saved to `layer.toml` before sound fails. So one layer
  // has moved although the main anchors have not.
  write_layers({layer_of("art", art_id, art_first), layer_of("sound", sound_id, unknown)});
  auto synced = sync();
  ASSERT_FALSE(synced.has_value());
  EXPECT_TRUE(trace_has(synced.error(), "Failed to deserialize state " + base::address32_to_hex_string(unknown)));
  EXPECT_EQ(current(), first) << "the anchors stay at the old revision";
  EXPECT_EQ(read_text(at("art/a.txt")), "two");
  EXPECT_EQ(read_layers().at(0).current, art_second) << "the first layer keeps its new revision";
  EXPECT_EQ(read_layers().at(1).current, unknown);
  // No end event is sent for a sync that a layer stopped.
  EXPECT_EQ(sync_events().ends.size(), 0u);
}

TEST_F(SyncWithLayers, ALayerShownAtAnotherPathStopsTheSyncBeforeAnythingIsWritten) {
  layer_head(art_id, art_second);
  write_files({{"pics/a.txt", "one"}});
  Layer pics = layer_of("art", art_id, art_first);
  // The entry keeps "art" as its path in the layer repository but shows it under "pics".
  pics.target_path = "pics";
  write_layers({pics});
  // Read from disk beforehand, so the later comparison proves that the main files were not written
  // either; the refusal comes before the main tree is touched.
  const std::string before = read_text(at("a.txt"));
  auto synced = sync();
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(error_text(synced.error()), "Not implemented");
  EXPECT_EQ(current(), first);
  EXPECT_EQ(read_text(at("a.txt")), before) << "the working tree stays at the current revision";
  EXPECT_EQ(read_text(at("pics/a.txt")), "one");
  EXPECT_EQ(read_layers().at(0), pics);
}

TEST_F(SyncWithLayers, TheLayersMayMoveTheTargetToAnOlderMainRevision) {
  set_call_settings_reader(&nearest_settings);
  // Three main revisions with the values 1 to 3. The head is m3 and the working copy stands on m1,
  // so the sync would normally go to m3.
  const base::Address m1 = store_main_revision({{"a.txt", "one"}, {"keep.txt", "same"}}, {}, 1, "1");
  const base::Address m2 = store_main_revision({{"a.txt", "m2"}, {"keep.txt", "same"}}, m1, 2, "2");
  const base::Address m3 = store_main_revision({{"a.txt", "m3"}, {"keep.txt", "same"}}, m2, 3, "3");
  ASSERT_TRUE(run(store_branch_head(repository, branch, m3, true)).has_value());
  stand_on(m1, {{"a.txt", "one"}, {"keep.txt", "same"}});
  // The layer has a revision for "2" alone. The search begins at m3 with "3", finds nothing, steps
  // back to m2 and matches there, so the whole sync goes to m2.
  const base::Address a2 = store_layer_revision(art_id, {{"art/a.txt", "for 2"}}, {}, 1, "2");
  layer_head(art_id, a2);
  // The zero current address stands for a layer that has no revision in the working copy yet, so
  // no layer files are written beforehand.
  write_layers({layer_of("art", art_id, base::Address{}, "build")});

  auto synced = sync();
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(current(), m2) << "the newest main revision the layer has a revision for";
  EXPECT_EQ(read_text(at("a.txt")), "m2");
  EXPECT_EQ(read_text(at("art/a.txt")), "for 2");
  EXPECT_EQ(read_layers().at(0).current, a2);
  ASSERT_EQ(sync_events().begins.size(), 1u);
  // The one begin event already names m2, so the layers are resolved before the sync announces its
  // target.
  EXPECT_EQ(address_of(sync_events().begins[0].target_revision.bytes), m2);
}

}  // namespace
}  // namespace vesk::revision::testing
