// Cloning with a layer: a second repository of the server, at its head on the cloned branch, its
// named directory written below the layer's directory of the new working tree once the
// repository's own tree is in place, its files recorded as clean under the layer repository and
// the layer recorded in the layer file, also at the root of both; a layer inside the repository
// directory is refused before anything is made; and the failures of finding the layer, which end the clone
// before anything is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "clone_fixture.h"
#include "revision/config/layer_config_file.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/remote_connect.h"
#include "revision/scan/mtime_records.h"
#include "revision/util/time.h"

namespace vesk::revision::clone_testing {
namespace {

using revision::testing::display;
using revision::testing::read_file;

// Uses lstat, so a link is stamped itself and not what it points to. After a failure the stamp
// comes from zeroed metadata, with the path already reported.
FileStamp stamp_of(const fs::path& path) {
  struct stat metadata {};
  EXPECT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
  return file_stamp_of(metadata);
}

// Adds a second repository with its own id, revision service and server storage. Its catalogue
// entry has no metadata record; the clone finds it by the name team/art.
class CloneLayerTest : public CloneTest {
 protected:
  CloneLayerTest() {
    catalogue->others["team/art"] = FoundServerRepository{layer_id, {}};
    auto main_connection = connection;
    auto art_connection = layer_connection;
    const base::Id16 art = layer_id;
    // Replaces the opener that the base constructor has just installed; the base destructor
    // removes it again. The requested id decides which of the two connections is given.
    set_connection_opener([main_connection, art_connection, art](ConnectionTarget,
                                                                 base::Id16 id) -> storage::Task<ConnectOutcome> {
      if (id == art) co_return ConnectOutcome(RemoteConnectionRef(art_connection));
      co_return ConnectOutcome(RemoteConnectionRef(main_connection));
    });
  }

  // Main: readme.txt, docs/guide.md. Layer: art/logo.txt, docs/style.md, docs/guide.md (the same
  // text as the main one), readme.txt.
  void publish_both() {
    StateRef main = new_empty_state();
    add_file(main, "readme.txt", "hello", 0);
    add_file(main, "guide.md", "the guide", add_dir(main, "docs", 0));
    // Has to run before the layer's files are stored. Both repositories write into source_content,
    // and publish() copies all of it, so this order keeps the logo and the style text off the main
    // connection. A clone that asked the wrong connection for them would then not find them.
    publish(store(main));

    StateRef art = new_empty_state();
    add_art_file(art, "logo.txt", "a logo", add_art_dir(art, "art"));
    const NodeId docs = add_art_dir(art, "docs");
    add_art_file(art, "style.md", "the style", docs);
    add_art_file(art, "guide.md", "the guide", docs);
    add_art_file(art, "readme.txt", "hello", 0);
    auto stored = run(store_revision_state(art, layer_states));
    ASSERT_TRUE(stored) << display(stored);
    layer_head = *stored;
    // Registered under the same branch id as the main head, because the layer is taken at its head
    // on the cloned branch.
    layer_service->by_id[default_branch_id()] = RemoteBranchInfo{default_branch_id(), *stored, {}, false};
    // The shared store also holds the main repository's objects by now, so the layer's server gets
    // those too.
    for (auto& [address, entry] : source_content->entries()) {
      layer_connection->storage().insert(address, entry.header, entry.payload.value_or(std::vector<uint8_t>{}));
    }
  }
  // The layer's counterpart of add_dir, always at the root of the tree. It must use layer_states,
  // since add_dir would create the node through the main repository.
  NodeId add_art_dir(const StateRef& state, std::string_view name) {
    Node node;
    node.name_hash = hash_name_casefolded(name);
    return add_node(state, layer_states, node, name, 0);
  }
  void add_art_file(const StateRef& state, std::string_view name, const std::string& text, NodeId parent) {
    add_node(state, layer_states, stored_file(layer, name, text), name, parent);
  }

  // module_path is the directory inside the layer repository and layer_path the one in the new
  // working tree. Either may be empty, which means the root.
  CloneRepositoryRequest with_layer(std::string name, std::string module_path, std::string layer_path,
                                    fs::path into) {
    CloneRepositoryRequest wanted = request();
    wanted.root = std::move(into);
    wanted.layer = CloneLayerChoice{std::move(name), std::move(module_path), std::move(layer_path), ""};
    return wanted;
  }

  // Set by publish_both(); the layer file must record exactly this revision.
  base::Address layer_head;
  // The base class and its members exist before these are initialised, so source_repository() can
  // already use the stores and the token. The id must stay above `layer`, which is built from it.
  base::Id16 layer_id = id_filled(0x3C);
  RepositoryRef layer = source_repository(layer_id);
  StateRepositoryRef layer_states = repository_states(layer);
  std::shared_ptr<revision::testing::FakeRevisionClient> layer_service =
      std::make_shared<revision::testing::FakeRevisionClient>();
  std::shared_ptr<revision::testing::FakeRevisionConnection> layer_connection =
      std::make_shared<revision::testing::FakeRevisionConnection>(layer_service);
};

TEST_F(CloneLayerTest, TheLayersDirectoryLandsBelowItsTargetIsRecordedAsCleanAndInTheLayerFile) {
  publish_both();
  // `absent` lists paths that would appear if too much of the layer were written or if a directory
  // name were repeated, as in docs/docs. `clean` leaves out the files that both repositories write
  // to the same place, since those belong to neither one alone.
  const struct {
    const char* name;
    const char* module_path;
    const char* layer_path;
    std::vector<std::pair<std::string, std::string>> files;  // path and text, of both repositories
    std::vector<std::string> absent;
    std::vector<std::pair<bool, std::string>> clean;  // written by the layer, path
    // done adds up the files of both repositories, and unchanged counts the layer's files whose
    // text the main tree had already put there. In the first case readme.txt and guide.md plus the
    // layer's style.md and guide.md make 4, with guide.md unchanged. In the last case 2 and 4
    // files make 6, with guide.md and readme.txt unchanged.
    uint64_t done, unchanged;
  } cases[] = {
      {"the same directory on both sides", "docs", "docs",
       {{"readme.txt", "hello"}, {"docs/guide.md", "the guide"}, {"docs/style.md", "the style"}},
       {"art", "docs/art", "docs/docs"},
       {{false, "readme.txt"}, {true, "docs/style.md"}},
       4, 1},
      {"another directory", "art", "vendor/art",
       {{"readme.txt", "hello"}, {"docs/guide.md", "the guide"}, {"vendor/art/logo.txt", "a logo"}},
       {"art", "docs/style.md", "vendor/art/art"},
       {{false, "docs/guide.md"}, {true, "vendor/art/logo.txt"}},
       3, 0},
      {"the roots of both", "", "",
       {{"readme.txt", "hello"}, {"docs/guide.md", "the guide"}, {"docs/style.md", "the style"},
        {"art/logo.txt", "a logo"}},
       {"docs/docs"},
       {{false, "readme.txt"}, {true, "art/logo.txt"}},
       6, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    {
      // The fixture clears the log once per test, but this test clones three times; without
      // clearing it here, the second case would find two end events.
      std::lock_guard guard(CloneEventLog::lock());
      CloneEventLog::current() = {};
    }
    const fs::path into = dir.path() / ("case-" + std::to_string(i));
    auto cloned = clone(with_layer("team/art", c.module_path, c.layer_path, into));
    ASSERT_TRUE(cloned) << display(cloned);

    for (const auto& [path, text] : c.files) EXPECT_EQ(read_file(into / path), text) << path;
    for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(into / path)) << path;
    const CloneEventLog log = events();
    ASSERT_EQ(log.ends.size(), 1u);
    EXPECT_EQ(log.ends[0].progress.files_done, c.done);
    EXPECT_EQ(log.ends[0].progress.files_unchanged, c.unchanged);

    auto opened = run(open_repository(std::nullopt, into, RepositoryAccess::Read));
    ASSERT_TRUE(opened) << display(opened);
    // The records are kept per repository, so the layer's have to be read through a repository
    // that carries the layer's id.
    RepositoryRef art = run(connect_layer_repository_remote(*opened, layer_id));
    // A file written just before the records are made has none yet (its times are too recent to
    // vouch for); any record is its own repository's and vouches for it as it lies.
    for (const auto& [by_layer, path] : c.clean) {
      SCOPED_TRACE(path);
      // The two lines load the same path from both repositories, with the roles swapped by
      // by_layer.
      const FileMtimeRecord own = run(load_file_mtime(by_layer ? art : *opened, repo_path_from_str(path)));
      const FileMtimeRecord other = run(load_file_mtime(by_layer ? *opened : art, repo_path_from_str(path)));
      // An empty record is accepted because of the timing described above. The next line has no
      // such allowance: the other repository must never have a record for this path.
      EXPECT_TRUE(own == FileMtimeRecord{} || record_vouches(own, stamp_of(into / path)));
      EXPECT_EQ(other, FileMtimeRecord{});
    }

    auto config = load_layer_config_blocking(layer_config_path_blocking(into));
    ASSERT_TRUE(config) << display(config);
    // Layer takes layer_path first and module_path second, the reverse of with_layer().
    const Layer expected{c.layer_path, c.module_path, layer_id, std::nullopt, layer_head, base::Address{}};
    ASSERT_EQ(config->layers.size(), 1u);
    EXPECT_EQ(config->layers[0], expected);
  }
}

TEST_F(CloneLayerTest, ALayerInsideTheRepositoryDirectoryIsRefusedBeforeAnythingIsMade) {
  publish_both();
  // The directory itself, a path below it, and another refused name that stands deeper in the
  // path, so checking the first component against a single name would not be enough.
  const std::vector<std::string> targets{".vesk", ".vesk/layer", "lib/.zub"};
  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE("'" + targets[i] + "'");
    const fs::path into = dir.path() / ("case-" + std::to_string(i));
    auto cloned = clone(with_layer("team/art", "", targets[i], into));
    ASSERT_FALSE(cloned);
    EXPECT_EQ(cloned.error().inner.kind(), error_set::ErrorKind::NotSupported) << display(cloned);
    EXPECT_NE(display(cloned).find("cloning with layer team/art"), std::string::npos) << display(cloned);
    EXPECT_FALSE(fs::exists(into));
  }
  // publish_both() made the layer available, so an empty list means that the refusal came before
  // any lookup. The line below adds that not even a begin event was sent.
  EXPECT_TRUE(catalogue->lookups.empty()) << "the server is not asked";
  EXPECT_TRUE(events().types.empty());
}

TEST_F(CloneLayerTest, ALayerThatCannotBeFoundEndsTheCloneBeforeItsFill) {
  publish_both();
  struct Case {
    std::string name;
    bool branch_known;
    std::string context;
  };
  // The second row clears the layer's branches for good, so it must stay last. The first row fails
  // by its name alone, which neither the catalogue's main record nor its others know.
  const std::vector<Case> cases{
      {"team/absent", true, "Failed to resolve given layer repository"},
      {"team/art", false, "Failed to get layer latest revision"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.context);
    if (!c.branch_known) layer_service->by_id.clear();
    const fs::path into = dir.path() / ("case-" + std::to_string(i));
    auto cloned = clone(with_layer(c.name, "", "ext", into));
    ASSERT_FALSE(cloned);
    EXPECT_TRUE(revision::testing::trace_has(cloned.error(), c.context)) << display(cloned);
    // Looks for the files and not for the directory itself, so the test leaves open whether the
    // clone had already made the directory when it failed.
    EXPECT_FALSE(fs::exists(into / "readme.txt"));
    EXPECT_FALSE(fs::exists(layer_config_path_blocking(into)));
  }
  EXPECT_TRUE(events().ends.empty());
}

// Needs no server or fixture: the repository pointer is null and the source is a default one, as
// the text is made from the record's id and metadata and the two paths.
TEST(CloneLayerDebug, TheRecordPrintsItsRepositoryPathsAndMetadataQuoted) {
  base::Id16 repository;
  repository.bytes.fill(0xAB);
  CloneLayer layer{nullptr, LayerSource{}, repo_path_from_str("src/art"), repo_path_from_str("vendor/\"art\""),
                   Layer{"vendor/\"art\"", "src/art", repository, std::string("build\nid"), {}, {}}};
  EXPECT_EQ(clone_layer_debug_text(layer),
            "CloneLayer { module: \"abababababababababababababababab\", module_path: \"src/art\", "
            "layer_path: \"vendor/\\\"art\\\"\", metadata: Some(\"build\\nid\") }");
  layer.record.metadata.reset();
  // Changes the layer's own path and leaves the one in the record, so the empty layer_path
  // expected below shows which of the two is printed.
  layer.layer_path = empty_repo_path();
  EXPECT_EQ(clone_layer_debug_text(layer),
            "CloneLayer { module: \"abababababababababababababababab\", module_path: \"src/art\", "
            "layer_path: \"\", metadata: None }");
}

}  // namespace
}  // namespace vesk::revision::clone_testing
