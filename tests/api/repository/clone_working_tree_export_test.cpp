// What vesk_repository_clone does to the directory it clones into, through the export and a loopback
// server: a forced clone never removes or writes through a symbolic link that stands for one of the
// repository's directories, a state that names the repository directory writes nothing there, a
// final flush that fails fails the clone, and a clone of a few thousand files fits a process whose
// soft limit on open files is as low as 256, where the stores' own files (the content store's pack
// files, spread over its 256 groups, and the bucket files of a flush) must stay within their bounds
// to leave room for the files being written.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/context/execution_context.h"
#include "api/repository/cloned_linking_host.h"
#include "storage/local/fault_injection.h"
#include "support/scoped_death_test_style.h"
#include "support/scoped_env.h"

namespace vesk::api::repository_testing {
namespace {

namespace fs = std::filesystem;
using revision::testing::read_file;

void write_clone_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class CloneWorkingTreeExport : public ClonedLinkingHost {
 protected:
  // A revision of the repository, the latest of its default branch: top.txt and `add` given the state.
  template <class Add>
  void publish_revision(Add add) {
    revision::StateRef state = revision::new_empty_state();
    add_file(state, "top.txt", "top", revision::kRootNode);
    add(state);
    revision::set_state_metadata_address(*state, revision_metadata(revision::default_branch_id(), "first"));
    revision::set_state_revision_number(*state, 1);
    publish(store(state));
  }

  int32_t clone_into_root(Host& host, bool force) {
    const std::string url = server.url() + "/" + catalogue->name, path = root().string();
    VeskCommonArgs common = common_for(path);
    common.skip_filters = force ? 1 : 0;
    VeskRepositoryCloneArgs args{};
    args.repository_url = view(url);
    return vesk_repository_clone(&common, &args, &host, &Host::callback);
  }
};

TEST_F(CloneWorkingTreeExport, AForcedCloneRefusesALinkedDirectoryBeforeRemovingWhatLiesBehindIt) {
  publish_revision([this](const revision::StateRef& state) {
    add_file(state, "main.c", "the main", add_dir(state, "src", revision::kRootNode));
  });
  const fs::path outside = dir.path() / "outside";
  write_clone_text(outside / "main.c", "mine");
  fs::create_directories(root());
  fs::create_directory_symlink(outside, root() / "src");

  Host cloning;
  EXPECT_NE(clone_into_root(cloning, true), 0);
  EXPECT_NE(cloning.result_text().find("is a symbolic link; nothing is written through it"), std::string::npos)
      << cloning.result_text();
  EXPECT_EQ(read_file(outside / "main.c"), "mine") << "nothing is removed through the link";
  EXPECT_TRUE(fs::is_symlink(root() / "src"));
}

TEST_F(CloneWorkingTreeExport, AStateNamingTheRepositoryDirectoryWritesNothingThere) {
  publish_revision([this](const revision::StateRef& state) {
    const revision::NodeId vesk = add_dir(state, ".vesk", revision::kRootNode);
    for (const char* name : {"layer.toml", "view", "config.toml"}) add_file(state, name, "planted", vesk);
    add_dir(state, "nested", add_dir(state, ".vesk", add_dir(state, "docs", revision::kRootNode)));
    add_file(state, "x", "planted", add_dir(state, ".zub", revision::kRootNode));
  });

  // Forced, so that an existing different file there would be replaced.
  Host cloning;
  ASSERT_EQ(clone_into_root(cloning, true), 0) << cloning.result_text();
  EXPECT_EQ(read_file(root() / "top.txt"), "top");
  EXPECT_FALSE(fs::exists(root() / ".vesk/layer.toml"));
  EXPECT_FALSE(fs::exists(root() / ".vesk/view"));
  EXPECT_NE(read_file(root() / ".vesk/config.toml"), "planted");
  EXPECT_FALSE(fs::exists(root() / ".zub"));
  EXPECT_FALSE(fs::exists(root() / "docs/.vesk"));
  EXPECT_TRUE(fs::is_directory(root() / "docs"));
  EXPECT_GE(cloning.events_of(VESK_EVENT_PATH_FILTERED).size(), 3u) << "each left-out entry is reported";
}

// The key-value store's journal fails to be written once the clone's file is in the working tree,
// that is in the clone's final flush.
fs::path g_written_marker;
bool fail_journal_after_fill(std::string_view what, std::string_view step) {
  return what == "mutable_journal" && step == "written" && fs::exists(g_written_marker);
}

TEST_F(CloneWorkingTreeExport, AFinalFlushThatFailsFailsTheClone) {
  publish_revision([](const revision::StateRef&) {});
  g_written_marker = root() / "top.txt";
  vesk::storage::set_fault_hook(&fail_journal_after_fill);
  Host cloning;
  const int32_t code = clone_into_root(cloning, false);
  vesk::storage::set_fault_hook(nullptr);
  EXPECT_NE(code, 0);
  const std::vector<std::string> trace = cloning.trace_messages();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "Failed to flush stores to disk"), trace.end())
      << cloning.result_text();
  EXPECT_EQ(read_file(root() / "top.txt"), "top");
}

// The clone runs in a child process of its own (the test again, up to its exit), so that nothing an
// earlier test of this process left open counts against the lowered limit; its directories are made
// inside this test's, which goes with it.
TEST_F(CloneWorkingTreeExport, AFewThousandFilesAreClonedUnderASoftLimitOf256OpenFiles) {
  constexpr int kDirectories = 30, kFilesEach = 100;
  const fs::path children = dir.path() / "children";
  fs::create_directories(children);
  const vesk_test::ScopedDeathTestStyle threadsafe("threadsafe");
  {
    vesk_test::ScopedEnv child_temp("TMPDIR", children.string());
    EXPECT_EXIT(
        {
          publish_revision([this](const revision::StateRef& state) {
            for (int d = 0; d < kDirectories; ++d) {
              const revision::NodeId directory = add_dir(state, "d" + std::to_string(d), revision::kRootNode);
              for (int f = 0; f < kFilesEach; ++f) {
                add_file(state, "f" + std::to_string(f), "file " + std::to_string(d) + "/" + std::to_string(f),
                         directory);
              }
            }
          });
          // The first call of the process raises the soft limit; the clone runs under the lowered one.
          prepare_process_for_calls();
          rlimit lowered{};
          if (::getrlimit(RLIMIT_NOFILE, &lowered) != 0) std::_Exit(2);
          lowered.rlim_cur = 256;
          if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) std::_Exit(3);
          Host cloning;
          const int32_t code = clone_into_root(cloning, false);
          int written = 0;
          for (int d = 0; d < kDirectories; ++d) {
            for (int f = 0; f < kFilesEach; ++f) {
              const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f);
              written += read_file(root() / name) == "file " + std::to_string(d) + "/" + std::to_string(f) ? 1 : 0;
            }
          }
          std::fprintf(stderr, "clone: %d %s\nfiles: %d\n", code, cloning.result_text().c_str(), written);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "clone: 0 .*\nfiles: " + std::to_string(kDirectories * kFilesEach) + "\n");
  }
}

}  // namespace
}  // namespace vesk::api::repository_testing
