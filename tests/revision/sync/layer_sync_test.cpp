// Bringing layers along with a revision sync: one layer's files go from its current revision to
// another (from the two states, or with reset from the working tree), local modifications are
// refused unless forced, a layer shown at another path is refused before anything changes, and
// `sync_layers` records each layer's new revision after its files, stopping at the first failure.
#include "revision/sync/layer_sync.h"

#include "revision/layer/layer_file_sync.h"
#include "revision/path/resolve.h"
#include "revision/state/state_load.h"
#include "layer_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// Each test stores two revisions of an "art" layer, puts the first one's files on disk and
// compares the working tree with what the sync left behind. Tests on LayerFiles reach
// `sync_layer_files` directly through `sync_art`, which handles files only. Tests on LayerSyncRun
// add a "sound" layer and go through `sync_layers`, which also records revisions, so those that
// expect a record write `layer.toml` first and read it back afterwards. The main working copy's
// own files lie beside the layers, which lets a test show that they stay untouched.
class LayerFiles : public LayerScene {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    // The two revisions differ in each way a sync must handle: `a.txt` changes, `old.txt` is
    // dropped and `new.txt` appears. The first must be stored before the second, which is given
    // its address.
    art_first = store_layer_revision(art_id, {{"art/a.txt", "one"}, {"art/old.txt", "old"}}, {}, 1);
    art_second = store_layer_revision(art_id, {{"art/a.txt", "two"}, {"art/new.txt", "new"}}, art_first, 2);
    // The disk starts out equal to `art_first`, so a sync from that revision finds no local
    // modification unless a test makes one.
    write_files({{"art/a.txt", "one"}, {"art/old.txt", "old"}});
  }

  // Loads from the layer's own repository, not the main one. A failed load marks the test as
  // failed but still returns an empty state, because a fatal assertion cannot be used in a
  // function that returns a value.
  StateRef layer_state(const base::Id16& id, const base::Address& address) {
    auto loaded = run(deserialize_state(address, *repository_states(layer_repository(id))));
    EXPECT_TRUE(loaded.has_value()) << failure(loaded);
    return loaded.value_or(new_empty_state());
  }

  // The layer always belongs at "art"; passing another `source` is how a test makes the two paths
  // differ.
  RealizeResult<void> sync_art(const base::Address& from, const base::Address& to, SyncOptions options = {},
                               std::string_view source = "art") {
    // Host paths are loaded anew for each call, so anything a test stages on the host has to be
    // stored before it calls this.
    HostPaths host = run(load_host_paths(repository, std::vector<StateRef>())).value();
    return run(sync_layer_files(layer_repository(art_id), layer_state(art_id, from), layer_state(art_id, to),
                                test_path("art"), test_path(source), std::move(options), std::move(host)));
  }

  static RepoPath test_path(std::string_view text) { return repo_path_from_relative(text).value(); }
  // The main working copy's current state, which a sync of the layers alone leaves where it is.
  StateRef main_state() { return run(deserialize_state(first, *states)).value(); }

  void expect_art_at_second() const {
    EXPECT_EQ(read_text(at("art/a.txt")), "two");
    EXPECT_EQ(read_text(at("art/new.txt")), "new");
    EXPECT_FALSE(std::filesystem::exists(at("art/old.txt")));
  }

  base::Address art_first, art_second;
};

TEST_F(LayerFiles, FromStatesTheLayerFilesGoToTheTargetAndNothingElseChanges) {
  auto synced = sync_art(art_first, art_second);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("art/a.txt")), "two");
  EXPECT_EQ(read_text(at("art/new.txt")), "new");
  EXPECT_FALSE(std::filesystem::exists(at("art/old.txt")));
  EXPECT_EQ(read_text(at("a.txt")), "one") << "the main working copy's files are not the layer's";
  EXPECT_EQ(read_text(at("keep.txt")), "same");
  // `sync_layer_files` alone creates no `layer.toml`; recording is left to `sync_layers`.
  EXPECT_FALSE(std::filesystem::exists(layer_toml())) << "the caller records the revision";
}

TEST_F(LayerFiles, ALayerShownAtAnotherPathIsRefusedInBothModes) {
  // Both modes can share one scene because a refusal leaves the disk as it was, so the second pass
  // starts from the same files as the first.
  for (bool reset : {false, true}) {
    SyncOptions options;
    options.reset = reset;
    // Only the source "lib" differs from a sync that would succeed, so the refusal can come from
    // nothing but the path mismatch.
    auto synced = sync_art(art_first, art_second, options, "lib");
    ASSERT_FALSE(synced.has_value()) << reset;
    EXPECT_EQ(synced.error().inner.kind(), ErrorKind::Internal) << reset;
    EXPECT_EQ(error_text(synced.error()), "Not implemented") << reset;
    EXPECT_EQ(read_text(at("art/a.txt")), "one") << reset;
    EXPECT_TRUE(std::filesystem::exists(at("art/old.txt"))) << reset;
    EXPECT_FALSE(std::filesystem::exists(at("art/new.txt"))) << reset;
  }
}

TEST_F(LayerFiles, ALocalModificationRefusesTheLayerUnlessForced) {
  // "mine" is neither the "one" of the current revision nor the "two" of the target, so the file
  // cannot pass for either of them.
  write_files({{"art/a.txt", "mine"}});
  auto refused = sync_art(art_first, art_second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trace_has(refused.error(), "Failed to verify file system during layer sync")) << failure(refused);
  EXPECT_EQ(read_text(at("art/a.txt")), "mine");
  // `new.txt` conflicts with nothing, yet it is missing too: the check covers the whole layer
  // before the first write.
  EXPECT_FALSE(std::filesystem::exists(at("art/new.txt"))) << "nothing is written when the check fails";

  SyncOptions forced;
  forced.force = true;
  auto synced = sync_art(art_first, art_second, forced);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("art/a.txt")), "two") << "force lets the layer overwrite local modifications";
  EXPECT_EQ(read_text(at("art/new.txt")), "new");
}

TEST_F(LayerFiles, ResetBringsTheLayerFilesBackFromWhateverTheWorkingTreeHolds) {
  // Moves the layer to its second revision first, so that the reset below can use that revision as
  // both source and target.
  ASSERT_TRUE(sync_art(art_first, art_second).has_value());
  write_files({{"art/a.txt", "mine"}, {"a.txt", "main edit"}});
  // Together with the edit above this gives the reset two kinds of damage to repair: a changed
  // file and a missing one.
  std::filesystem::remove(at("art/new.txt"));

  SyncOptions reset;
  reset.reset = true;
  // Source and target are equal, so comparing the two states would find no work. The files come
  // back only because a reset compares the working tree with the target.
  auto synced = sync_art(art_second, art_second, reset);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("art/a.txt")), "two");
  EXPECT_EQ(read_text(at("art/new.txt")), "new");
  EXPECT_EQ(read_text(at("a.txt")), "main edit") << "nothing outside the layer's path is scanned or written";
}

// A reset of the layer leaves what the host has staged at the layer's paths as it is, whatever the
// layer's revisions name there: a file the target holds with other content, and one the layer's
// current revision names but its target drops. The rest of the layer still goes to the target.
TEST_F(LayerFiles, AResetLeavesTheFilesTheHostStagedAtTheLayersPaths) {
  // Builds a host state that holds `art/a.txt` and `art/old.txt` as staged files. It is stored
  // before the staged anchor is set, since the anchor names it by address.
  StateRef staged = new_empty_state();
  const NodeId art = add_dir(staged, "art", kRootNode);
  for (const char* name : {"a.txt", "old.txt"}) {
    Node record = stored_file(name, "the host's");
    record.flags |= node_flags::Staged;
    add_node(staged, record, name, art);
  }
  auto address = run(store_revision_state(staged, states));
  ASSERT_TRUE(address.has_value());
  ASSERT_TRUE(run(store_staged_anchor(repository, *address)).has_value());
  // The disk matches what the host staged and differs from both layer revisions, so a reset that
  // ignored the staged state would overwrite `a.txt` with "two" and remove `old.txt`.
  write_files({{"art/a.txt", "the host's"}, {"art/old.txt", "the host's"}});

  SyncOptions reset;
  reset.reset = true;
  auto synced = sync_art(art_first, art_second, reset);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("art/a.txt")), "the host's");
  EXPECT_EQ(read_text(at("art/old.txt")), "the host's");
  // `new.txt` has no staged record, so it is written as usual.
  EXPECT_EQ(read_text(at("art/new.txt")), "new");
}

TEST_F(LayerFiles, EqualRevisionsChangeNothing) {
  write_files({{"art/a.txt", "mine"}});
  // The same edit is refused when the revisions differ. Here there is no change to apply, so the
  // sync succeeds without force and leaves the edit alone.
  auto synced = sync_art(art_first, art_first);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("art/a.txt")), "mine");
}

// Adds a second layer with a single file that goes from "beep" to "boop", so that the order of
// layers and a failure between them can be observed.
class LayerSyncRun : public LayerFiles {
 protected:
  void SetUp() override {
    LayerFiles::SetUp();
    sound_first = store_layer_revision(sound_id, {{"sound/s.wav", "beep"}}, {}, 1);
    sound_second = store_layer_revision(sound_id, {{"sound/s.wav", "boop"}}, sound_first, 2);
    write_files({{"sound/s.wav", "beep"}});
  }
  // Uses default options; a test that needs others calls `sync_layers` itself.
  RealizeResult<void> sync_all(std::vector<LayerSyncEntry> entries) {
    return run(sync_layers(std::move(entries), repository, main_state(), SyncOptions{}));
  }
  base::Address sound_first, sound_second;
};

TEST_F(LayerSyncRun, EachLayerGoesToItsRevisionAndRecordsItAsCurrent) {
  const Layer art = layer_of("art", art_id, art_first);
  const Layer sound = layer_of("sound", sound_id, sound_first);
  write_layers({art, sound});
  // Each entry pairs a layer as it is recorded now with the revision it should reach.
  auto synced = sync_all({{art, art_second}, {sound, sound_second}});
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  expect_art_at_second();
  EXPECT_EQ(read_text(at("sound/s.wav")), "boop");
  const std::vector<Layer> layers = read_layers();
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].current, art_second);
  EXPECT_EQ(layers[1].current, sound_second);
  EXPECT_EQ(layers[0].staged, art.staged) << "the staged revision stays";
  EXPECT_EQ(layers[1].staged, sound.staged);
}

TEST_F(LayerSyncRun, AFailureInTheSecondLayerKeepsTheFirstUpdated) {
  // No state is stored under this address, so loading it as the layer's current revision fails.
  base::Address unknown;
  unknown.bytes.fill(0x77);
  // The two cases fail for different reasons: one layer's current state cannot be loaded, the
  // other has no record to update. Only the latter carries the layer sync's context.
  struct Case {
    const char* name;
    Layer second;
    bool second_recorded;     // the failing layer's record is in `layer.toml`
    bool layer_context;       // the failure carries the layer sync's context
  };
  const Case cases[] = {
      {"current revision unknown", layer_of("sound", sound_id, unknown), true, false},
      {"record gone from layer.toml", layer_of("sound", sound_id, sound_first), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left "art" at its second revision, so the first one's files are written
    // back. `new.txt` has to be removed separately; on the first pass it does not exist, and
    // removing a missing file is no error.
    write_files({{"art/a.txt", "one"}, {"art/old.txt", "old"}, {"sound/s.wav", "beep"}});
    std::filesystem::remove(at("art/new.txt"));
    const Layer art = layer_of("art", art_id, art_first);
    if (c.second_recorded) {
      write_layers({art, c.second});
    } else {
      write_layers({art});
    }
    auto synced = sync_all({{art, art_second}, {c.second, sound_second}});
    ASSERT_FALSE(synced.has_value());
    EXPECT_EQ(trace_has(synced.error(), "Failed to synchornize a layer"), c.layer_context) << failure(synced);
    if (!c.layer_context) {
      // The address in the message ties the failure to the current revision, not to the target,
      // which is stored.
      EXPECT_TRUE(trace_has(synced.error(), "Failed to deserialize state " + base::address32_to_hex_string(unknown)));
    } else {
      EXPECT_EQ(synced.error().inner.kind(), ErrorKind::LayerNotFound);
    }
    // Nothing is rolled back: the first layer keeps both its new files and its new record when the
    // second one fails.
    expect_art_at_second();
    EXPECT_EQ(read_layers().at(0).current, art_second);
    EXPECT_EQ(read_layers().at(0).staged, art.staged);
    // The guard is needed because in the other case the file holds one layer, and `at(1)` would
    // throw.
    if (c.second_recorded) { EXPECT_EQ(read_layers().at(1), c.second); }
  }
}

TEST_F(LayerSyncRun, ALayerPathLeadingOutOfTheWorkingTreeIsRefused) {
  // The first path leaves the tree at once. The second goes down into "art", up to the root and up
  // once more, so a check of the leading component alone would miss it.
  for (const char* path : {"../outside", "art/../../outside"}) {
    Layer bad = layer_of(path, art_id, art_first);
    write_layers({bad});
    const std::string written = read_text(layer_config_path_blocking(tree.path()));
    auto synced = sync_all({{bad, art_second}});
    ASSERT_FALSE(synced.has_value()) << path;
    EXPECT_EQ(synced.error().inner.kind(), ErrorKind::InvalidPath) << path;
    EXPECT_TRUE(trace_has(synced.error(), "Invalid layer path configuration")) << path;
    // The file is left as it was (reading it back as layers is refused: its target leaves the tree).
    EXPECT_EQ(read_text(layer_config_path_blocking(tree.path())), written) << path;
  }
  // Both spellings end at the same place beside the tree, so one check after the loop covers them.
  EXPECT_FALSE(std::filesystem::exists(tree.path().parent_path() / "outside"));
}

TEST_F(LayerSyncRun, ADryRunWritesAndRecordsNothing) {
  const Layer art = layer_of("art", art_id, art_first);
  write_layers({art});
  SyncOptions dry;
  dry.dry_run = true;
  auto synced = run(sync_layers({{art, art_second}}, repository, main_state(), dry));
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("art/a.txt")), "one");
  EXPECT_FALSE(std::filesystem::exists(at("art/new.txt")));
  // Compares the whole record, so a change to any compared field would show, not just one to the
  // current revision.
  EXPECT_EQ(read_layers().at(0), art) << "the files are still at the layer's current revision";
}

// An empty list is a success, and it does not create `layer.toml` as a side effect.
TEST_F(LayerSyncRun, NoLayersDoNothing) {
  auto synced = sync_all({});
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_FALSE(std::filesystem::exists(layer_toml()));
}

}  // namespace
}  // namespace vesk::revision::testing
