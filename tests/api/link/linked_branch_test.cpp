// Moving a working tree that mounts linked repositories between revisions through the exports,
// offline: a branch switch, a sync away from a commit that changed a file inside the links and back
// to it, and a reset of the branch; each time the files on disk are those of the revision reached,
// inside the links as well. A layer that cannot be synchronised stops a sync before anything moves.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "api/link/linked_topic.h"
#include "base/types/typed_bytes.h"
#include "revision/config/layer_config_file.h"
#include "revision/state/state.h"

namespace vesk::api::testing {
namespace {

class LinkedBranch : public LinkedTopic {
 protected:
  static VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

  int32_t switch_to(FileStageHost& host, const std::string& name) {
    VeskBranchSwitchArgs args{};
    args.branch = view(name);
    VeskCommonArgs common = common_args();
    return vesk_branch_switch(&common, &args, &host, &FileStageHost::callback);
  }

  int32_t sync_to(FileStageHost& host, const std::string& revision) {
    VeskRevisionSyncArgs args{};
    args.revision = view(revision);
    VeskCommonArgs common = common_args();
    return vesk_revision_sync(&common, &args, &host, &FileStageHost::callback);
  }

  int32_t reset_to(FileStageHost& host, const std::string& revision) {
    const std::string name = "main";
    const VeskBranchResetArgs args{view(revision), view(name)};
    VeskCommonArgs common = common_args();
    return vesk_branch_reset(&common, &args, &host, &FileStageHost::callback);
  }

  // Stages and commits ext/vendor/inner/new.c, three repositories deep, with `bytes`; the host's
  // new revision.
  base::Address commit_inside(std::string_view bytes) {
    write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", bytes);
    FileStageHost staged;
    EXPECT_EQ(stage(staged, {in_tree("ext/vendor/inner/new.c")}), 0) << staged.result;
    std::string result;
    EXPECT_EQ(commit_link(result, ""), 0) << result;
    return current_revision();
  }

  base::Address current_revision() {
    base::Address current;
    with_repository([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      current = revision::revision_state_address(*run(revision::load_link_states(host, *states)).value().current);
    });
    return current;
  }

  std::string read(const std::string& path) {
    std::ifstream file(tree.path() / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  bool inside_files_kept() {
    return std::filesystem::exists(tree.path() / "ext" / "src" / "lib.c") &&
           std::filesystem::exists(tree.path() / "ext" / "vendor" / "inner" / "deep.c");
  }
};

TEST_F(LinkedBranch, ASwitchBringsTheBranchsFilesAndKeepsTheLinks) {
  FileStageHost there;
  ASSERT_EQ(switch_to(there, "topic"), 0) << there.result;
  EXPECT_TRUE(std::filesystem::is_directory(tree.path() / "docs"));
  EXPECT_TRUE(committed_host().first);
  EXPECT_EQ(committed_host().second, linked_revision);
  EXPECT_TRUE(inside_files_kept());

  FileStageHost back;
  ASSERT_EQ(switch_to(back, "main"), 0) << back.result;
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "docs"));
  EXPECT_FALSE(committed_host().first);
  EXPECT_TRUE(inside_files_kept());
}

TEST_F(LinkedBranch, ASyncMovesTheFilesInsideTheLinksWithTheirPins) {
  commit_inside("new");
  const base::Address committed = committed_host().second;
  ASSERT_NE(committed, linked_revision);
  FileStageHost away;
  ASSERT_EQ(sync_to(away, base::address32_to_hex_string(host_revision)), 0) << away.result;
  EXPECT_EQ(committed_host().second, linked_revision);
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "ext" / "vendor" / "inner" / "new.c"));
  EXPECT_TRUE(inside_files_kept());

  FileStageHost back;
  ASSERT_EQ(sync_to(back, ""), 0) << back.result;
  EXPECT_EQ(committed_host().second, committed);
  EXPECT_EQ(read("ext/vendor/inner/new.c"), "new");
  EXPECT_TRUE(inside_files_kept());
}

TEST_F(LinkedBranch, AResetOfTheBranchTakesTheLinksBackToTheirPins) {
  const base::Address first = commit_inside("new");
  const base::Address pinned = committed_host().second;
  commit_inside("newer");
  ASSERT_NE(committed_host().second, pinned);
  FileStageHost reset;
  ASSERT_EQ(reset_to(reset, base::address32_to_hex_string(first)), 0) << reset.result;
  EXPECT_EQ(committed_host().second, pinned);
  EXPECT_EQ(read("ext/vendor/inner/new.c"), "new");
  EXPECT_TRUE(inside_files_kept());
}

// A layer that shows its repository's root at another directory cannot be synchronised: the sync
// fails with "Not implemented" and leaves the working tree, the links and the layer where they were.
TEST_F(LinkedBranch, ASyncWithALayerShownAtAnotherPathIsRefusedAndChangesNothing) {
  const base::Address committed = commit_inside("new");
  const base::Address pinned = committed_host().second;
  const base::Id16 art = id_of(0x61);
  base::Address layer_head;
  with_repository([&](revision::RepositoryRef host) {
    auto layer = run(revision::connect_layer_repository_remote(host, art));
    auto states = revision::repository_states(layer);
    revision::StateRef state = revision::new_empty_state();
    add(state, *states, file_node("a.txt"), "a.txt", revision::kRootNode);
    layer_head = store(state, layer, {});
    ASSERT_TRUE(run(revision::store_branch_head(layer, branch, layer_head, true)).has_value());
  });
  write_file(tree.path() / "art" / "a.txt", "alpha");
  const revision::LayerConfig layers{{revision::Layer{"art", "", art, std::nullopt, layer_head, {}}}};
  const std::filesystem::path config = tree.path() / ".vesk" / "layer.toml";
  ASSERT_TRUE(revision::save_layer_config_blocking(config, layers));

  FileStageHost away;
  EXPECT_NE(sync_to(away, base::address32_to_hex_string(host_revision)), 0);
  EXPECT_NE(away.result.find("Not implemented"), std::string::npos) << away.result;
  EXPECT_EQ(current_revision(), committed);
  EXPECT_EQ(committed_host().second, pinned);
  EXPECT_EQ(read("ext/vendor/inner/new.c"), "new");
  EXPECT_EQ(read("art/a.txt"), "alpha");
  EXPECT_EQ(revision::load_layer_config_blocking(config).value(), layers);
}

}  // namespace
}  // namespace vesk::api::testing
