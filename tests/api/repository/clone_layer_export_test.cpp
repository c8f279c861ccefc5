// A layer at the working-tree root, through the exports: vesk_repository_clone with a layer (the
// export names no directory, so the layer lands at the root) writes the layer's tree over the
// host's and records it; the layer cannot be purged there; removing it deletes only its own files
// and the directories they leave empty; adding it again at the root and syncing bring its files
// back. The host's own files and the repository directory survive each step.
//
// And a layer's passes leave the host repository's files alone, through the exports with the loopback
// server, for a layer at the working-tree root and for one below it: adding the layer, a sync that
// changes a file the host tracks too and drops one of the layer's own, a reset sync, and removing the
// layer touch only the layer's files. The host's tracked files (also those at a path the layer holds)
// and the files its ignore rules name stay in place throughout, and so do its staged files but for
// the host's own reset, which takes a staged addition back; a failed layer add takes back what it
// wrote. (That a layer's reset pass leaves the host's staged files alone is shown where the pass is
// run on its own, without the host's reset before it.)
#include "api/repository/layer_export_scene.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "revision/config/layer_config_file.h"

namespace vesk::api::repository_testing {
namespace {

namespace fs = std::filesystem;
using revision::testing::read_file;

using CloneLayerExport = LayerExportScene;

TEST_F(CloneLayerExport, ALayerAtTheRootIsClonedRemovedAddedAndSyncedWithoutTouchingTheHost) {
  publish_host_and_layer();
  Host cloning;
  ASSERT_EQ(clone_with_layer(cloning), 0) << cloning.result_text();
  expect_host_intact("clone");
  EXPECT_EQ(read_file(root() / "art/logo.txt"), "a logo");
  EXPECT_EQ(read_file(root() / "docs/style.md"), "the style");
  auto config = revision::load_layer_config_blocking(revision::layer_config_path_blocking(root()));
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->layers.size(), 1u);
  EXPECT_EQ(config->layers[0].target_path, "");
  EXPECT_EQ(config->layers[0].repository, linked_id);

  Host purging;
  EXPECT_NE(remove_root_layer(purging, true), 0);
  EXPECT_NE(purging.result_text().find("cannot be purged"), std::string::npos) << purging.result_text();
  expect_host_intact("purge");
  EXPECT_EQ(read_file(root() / "art/logo.txt"), "a logo");
  EXPECT_EQ(layers_recorded(), 1u);

  Host removing;
  ASSERT_EQ(remove_root_layer(removing, false), 0) << removing.result_text();
  expect_host_intact("removal");
  EXPECT_FALSE(fs::exists(root() / "art")) << "the directory the layer left empty";
  EXPECT_FALSE(fs::exists(root() / "docs/style.md"));
  EXPECT_EQ(layers_recorded(), 0u);

  record_layer_metadata();
  Host adding;
  ASSERT_EQ(add_root_layer(adding), 0) << adding.result_text();
  expect_host_intact("add");
  EXPECT_EQ(read_file(root() / "art/logo.txt"), "a logo");
  EXPECT_EQ(layers_recorded(), 1u);

  // A sync follows a new revision of the host, and the layer's newest revision with it.
  publish_host({"notes.txt"}, 2);
  publish_layer({{"art", "logo.txt", "a logo"}, {"docs", "style.md", "the style"}, {"img", "icon.txt", "an icon"}}, 2);
  Host syncing;
  ASSERT_EQ(sync(syncing), 0) << syncing.result_text();
  expect_host_intact("sync");
  EXPECT_EQ(read_file(root() / "notes.txt"), "notes.txt");
  EXPECT_EQ(read_file(root() / "img/icon.txt"), "an icon");
  EXPECT_EQ(read_file(root() / "art/logo.txt"), "a logo");
}

// A layer whose tree cannot be written (a different file of the user's stands at one of its paths)
// fails the clone and takes back what it wrote, as a failed add does: none of its files nor the
// directories it made for them stays in the host's tree, and it is not recorded; the user's file,
// the directory holding it and the host's own files stay.
TEST_F(CloneLayerExport, ALayerWhoseTreeFailsLeavesNeitherItsFilesNorItsRecord) {
  publish_host({}, 1);
  constexpr int kLogos = 20;
  std::vector<LayerFile> files;
  for (int i = 0; i < kLogos; ++i) files.push_back({"art", "logo" + std::to_string(i) + ".txt", "a logo"});
  files.push_back({"zz", "clash.txt", "the layer's"});
  publish_layer(files, 1);
  fs::create_directories(root() / "zz");
  std::ofstream(root() / "zz/clash.txt", std::ios::binary) << "mine";

  Host cloning;
  EXPECT_NE(clone_with_layer(cloning), 0);
  EXPECT_NE(cloning.result_text().find("File already exist in file system"), std::string::npos)
      << cloning.result_text();
  EXPECT_EQ(read_file(root() / "zz/clash.txt"), "mine");
  for (int i = 0; i < kLogos; ++i) {
    EXPECT_FALSE(fs::exists(root() / "art" / ("logo" + std::to_string(i) + ".txt"))) << i;
  }
  EXPECT_FALSE(fs::exists(root() / "art")) << "the directory the layer made";
  EXPECT_TRUE(fs::is_directory(root() / "zz"));
  EXPECT_EQ(layers_recorded(), 0u);
  expect_host_intact("failed layer");
}

// Staging the whole working tree with a layer at the root stages the host's files in the host
// only: which files of the shared directories are the layer's is not known, and the layer's
// repository must not receive the host's files.
TEST_F(CloneLayerExport, StagingTheRootWithALayerThereLeavesTheLayersRepositoryAlone) {
  publish_host_and_layer();
  Host cloning;
  ASSERT_EQ(clone_with_layer(cloning), 0) << cloning.result_text();
  std::ofstream(root() / "mine.txt", std::ios::binary) << "the host's new file";

  Host staging;
  ASSERT_EQ(stage_root(staging), 0) << staging.result_text();
  auto config = revision::load_layer_config_blocking(revision::layer_config_path_blocking(root()));
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->layers.size(), 1u);
  EXPECT_EQ(config->layers[0].staged, base::Address{}) << "nothing was staged in the layer's repository";
  expect_host_intact("stage");
}

struct PathText {
  std::string path, text;
};

// The layer at the root sees the layer repository's whole tree; the one at vendor its vendor
// directory, shown at the same path.
struct LayerCase {
  const char* target;
  std::vector<std::string> own_files;  // the layer's files that the host does not hold
};

const LayerCase kLayerCases[] = {
    {"", {"art/logo.txt", "vendor/lib.c"}},
    {"vendor", {"vendor/lib.c"}},
};

class LayerHostFiles : public LayerExportScene, public ::testing::WithParamInterface<LayerCase> {
 protected:
  // Host: top.txt, docs/guide.md, src/main.c, vendor/host.h. The layer repository's first revision
  // holds docs/guide.md and vendor/host.h as the host does, beside files of its own.
  void publish_scene() {
    publish_host_files(kHostFiles, 1);
    publish_layer({{"art", "logo.txt", "a logo"},
                   {"docs", "style.md", "the style"},
                   {"docs", "guide.md", "the guide"},
                   {"vendor", "lib.c", "lib"},
                   {"vendor", "host.h", "host header"}},
                  1);
  }
  // The layer's second revision changes the two files the host holds and drops docs/style.md.
  void publish_second_layer_revision() {
    publish_layer({{"art", "logo.txt", "a logo"},
                   {"docs", "guide.md", "the layer's guide"},
                   {"vendor", "lib.c", "lib"},
                   {"vendor", "host.h", "the layer's header"}},
                  2);
  }

  void publish_host_files(const std::vector<PathText>& files, uint64_t number) {
    revision::StateRef state = revision::new_empty_state();
    std::map<std::string, revision::NodeId> directories;
    for (const PathText& file : files) {
      const size_t slash = file.path.find('/');
      revision::NodeId parent = revision::kRootNode;
      if (slash != std::string::npos) {
        const std::string directory = file.path.substr(0, slash);
        if (!directories.contains(directory)) directories[directory] = add_dir(state, directory, revision::kRootNode);
        parent = directories[directory];
      }
      add_file(state, file.path.substr(slash + 1), file.text, parent);
    }
    revision::set_state_metadata_address(*state, revision_metadata(revision::default_branch_id(), "host"));
    revision::set_state_revision_number(*state, number);
    publish(store(state));
  }

  std::string at(const std::string& path) const { return (root() / path).string(); }

  int32_t add_layer(Host& host, const std::string& target) {
    const std::string path = root().string(), target_dir = at(target), source = base::id16_to_hex_string(linked_id);
    VeskCommonArgs common = common_for(path);
    VeskLayerAddArgs args{view(target_dir), view(source), view(target), VeskStringView{nullptr, 0}};
    return vesk_layer_add(&common, &args, &host, &Host::callback);
  }
  int32_t remove_layer(Host& host, const std::string& target) {
    const std::string path = root().string(), target_dir = at(target);
    VeskCommonArgs common = common_for(path);
    VeskLayerRemoveArgs args{};
    args.target_path = view(target_dir);
    return vesk_layer_remove(&common, &args, &host, &Host::callback);
  }
  int32_t sync_with(Host& host, bool reset) {
    const std::string path = root().string();
    VeskCommonArgs common = common_for(path);
    VeskRevisionSyncArgs args{};
    args.reset = reset ? 1 : 0;
    return vesk_revision_sync(&common, &args, &host, &Host::callback);
  }
  int32_t stage(Host& host, const std::vector<std::string>& files) {
    const std::string path = root().string();
    std::vector<std::string> paths;
    for (const std::string& file : files) paths.push_back(at(file));
    std::vector<VeskStringView> views;
    for (const std::string& file : paths) views.push_back(view(file));
    VeskCommonArgs common = common_for(path);
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{views.data(), views.size()};
    args.case_change = VESK_CASE_CHANGE_KEEP;
    args.scan = 1;
    return vesk_file_stage(&common, &args, &host, &Host::callback);
  }

  void write(const std::string& path, const std::string& text) {
    fs::create_directories((root() / path).parent_path());
    std::ofstream(root() / path, std::ios::binary) << text;
  }
  // Files of the host's own that no revision holds: two its ignore rules name, one to be staged.
  void add_untracked_host_files() {
    write(".veskignore", "*.log\n");
    for (const PathText& file : kIgnored) write(file.path, file.text);
    for (const PathText& file : kStaged) write(file.path, file.text);
  }

  // Every host file (tracked, and once written ignored) holds what the host put there. (A staged
  // addition is checked on its own.)
  void expect_host_files(const std::string& step, bool with_untracked) {
    for (const PathText& file : kHostFiles) EXPECT_EQ(read_file(root() / file.path), file.text) << step << ": " << file.path;
    EXPECT_TRUE(fs::is_regular_file(root() / ".vesk/id")) << step;
    EXPECT_TRUE(fs::is_regular_file(root() / ".vesk/config.toml")) << step;
    if (!with_untracked) return;
    for (const PathText& file : kIgnored) EXPECT_EQ(read_file(root() / file.path), file.text) << step << ": " << file.path;
  }

  inline static const std::vector<PathText> kHostFiles{{"top.txt", "top"},
                                                       {"docs/guide.md", "the guide"},
                                                       {"src/main.c", "main"},
                                                       {"vendor/host.h", "host header"}};
  inline static const std::vector<PathText> kIgnored{{"build.log", "a build"}, {"vendor/cache.log", "a cache"}};
  inline static const std::vector<PathText> kStaged{{"mine.txt", "mine"}};
};

TEST_P(LayerHostFiles, SyncResetAndRemovalOfALayerTouchOnlyTheLayersFiles) {
  const LayerCase& c = GetParam();
  publish_scene();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  record_layer_metadata();

  Host adding;
  ASSERT_EQ(add_layer(adding, c.target), 0) << adding.result_text();
  expect_host_files("add", false);
  for (const std::string& file : c.own_files) EXPECT_TRUE(fs::is_regular_file(root() / file)) << "add: " << file;
  EXPECT_TRUE(adding.logged("vendor/host.h belongs to the host repository")) << "the layer says it leaves the host's file";

  // A new host revision takes the layer to its second revision, which changes the files the host
  // holds too: the host's stay as they are.
  publish_host_files(kHostFiles, 2);
  publish_second_layer_revision();
  Host syncing;
  ASSERT_EQ(sync_with(syncing, false), 0) << syncing.result_text();
  expect_host_files("sync", false);
  EXPECT_TRUE(syncing.logged("vendor/host.h belongs to the host repository"));
  if (std::string(c.target).empty()) {
    EXPECT_FALSE(fs::exists(root() / "docs/style.md")) << "the file the layer dropped goes";
  }

  add_untracked_host_files();
  Host staging;
  ASSERT_EQ(stage(staging, {"mine.txt"}), 0) << staging.result_text();
  Host resetting;
  ASSERT_EQ(sync_with(resetting, true), 0) << resetting.result_text();
  expect_host_files("reset", true);
  for (const std::string& file : c.own_files) EXPECT_TRUE(fs::is_regular_file(root() / file)) << "reset: " << file;
  for (const PathText& file : kStaged) {
    EXPECT_EQ(read_file(root() / file.path), file.text)
        << "neither the host's reset nor the layer's removes a file the host stages as added";
  }

  add_untracked_host_files();
  Host restaging;
  ASSERT_EQ(stage(restaging, {"mine.txt"}), 0) << restaging.result_text();
  Host removing;
  ASSERT_EQ(remove_layer(removing, c.target), 0) << removing.result_text();
  expect_host_files("removal", true);
  for (const PathText& file : kStaged) EXPECT_EQ(read_file(root() / file.path), file.text) << "removal: " << file.path;
  for (const std::string& file : c.own_files) EXPECT_FALSE(fs::exists(root() / file)) << "removal: " << file;
  EXPECT_EQ(layers_recorded(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AtTheRootAndBelowIt, LayerHostFiles, ::testing::ValuesIn(kLayerCases));

// The layer holds a different docs/guide.md than the host: the add is refused when it reaches that
// file, and the files it wrote before are taken back with the directories it made for them.
TEST_F(LayerHostFiles, ARefusedAddTakesBackWhatItWrote) {
  publish_host_files(kHostFiles, 1);
  std::vector<LayerFile> files;
  for (int i = 0; i < 24; ++i) files.push_back({"art", "logo" + std::to_string(i) + ".txt", "a logo"});
  files.push_back({"docs", "guide.md", "another guide"});
  publish_layer(files, 1);
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  record_layer_metadata();

  Host adding;
  EXPECT_NE(add_layer(adding, ""), 0);
  std::string reported = adding.result_text();
  for (const std::string& message : adding.trace_messages()) reported += "\n" + message;
  EXPECT_NE(reported.find("File already exist in file system"), std::string::npos) << reported;
  expect_host_files("refused add", false);
  EXPECT_FALSE(fs::exists(root() / "art")) << "what the add wrote is gone";
  EXPECT_EQ(layers_recorded(), 0u);
}

}  // namespace
}  // namespace vesk::api::repository_testing
