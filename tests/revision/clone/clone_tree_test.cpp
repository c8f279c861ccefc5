// Writing a state's directory into the working tree with the recursive tree clone: a link below it
// is written from the linked repository's pinned state, whose paths the view rules see from the
// linked repository's root; a dry run makes and writes nothing; past the pass's directory-task cap
// directories are walked in place; a linked repository that cannot be reached is left out; the
// written files are recorded as clean under the repository they belong to; a link directory that is
// there already is refused; a failing file stops the walk, and every task already started has ended
// when the clone returns.
#include "revision/clone/clone_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "revision/filter/filter.h"
#include "revision/repository/remote_connect.h"
#include "revision/scan/mtime_records.h"
#include "revision/util/time.h"
#include "../link/link_fixture.h"
#include "../util/settled_times.h"

namespace vesk::revision::testing {
namespace {

namespace fs = std::filesystem;

FileStamp file_stamp_at(const fs::path& path) {
  struct stat metadata {};
  EXPECT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
  return file_stamp_of(metadata);
}

class CloneTree : public LinkWorkingCopy {
 protected:
  void SetUp() override {
    auto reached = connection;
    set_connection_opener([reached](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
      co_return ConnectOutcome(RemoteConnectionRef(reached));
    });
    // Linked: src/ { lib.c, hidden.c }, hidden.c/ at the root (a path the view rule must not hit).
    RepositoryRef linked = linked_repository();
    auto linked_states = repository_states(linked);
    StateRef linked_state = new_empty_state();
    src_node = add(linked_state, *linked_states, directory_node("src"), "src", kRootNode);
    add(linked_state, *linked_states, file_node("lib.c"), "lib.c", src_node);
    add(linked_state, *linked_states, file_node("hidden.c"), "hidden.c", src_node);
    const base::Address pin = run(store_revision_state(linked_state, linked_states)).value();

    // Host: top/ { a/ { f.txt }, b/ }, libs/ { ext -> linked src/ }.
    auto states = repository_states(host());
    state = new_empty_state();
    const NodeId top = add(state, *states, directory_node("top"), "top", kRootNode);
    const NodeId a = add(state, *states, directory_node("a"), "a", top);
    add(state, *states, file_node("f.txt"), "f.txt", a);
    add(state, *states, directory_node("b"), "b", top);
    const NodeId libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    add(state, *states, link_node("ext", linked_id, pin, src_node), "ext", libs);
    put_link_list(*state, {LinkEntry{linked_id, base::Id16{}, pin, 0, 0, 0}});
  }
  void TearDown() override { set_connection_opener({}); }

  // The host with its working tree, connected, whose view leaves out "src/hidden.c".
  RepositoryRef viewing_host() {
    auto filters = std::make_shared<FilterPair>();
    EXPECT_TRUE(add_filter_exclusion(filters->view, "src/hidden.c"));
    RepositoryContext context = new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                                       connection_state::Connected{connection}, filters, true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  CloneResult<void> clone(const ClonePassRef& pass, CloneFileSettings settings = {}) {
    CloneTreeRequest request{viewing_host(), state, kRootNode, empty_repo_path(), empty_repo_path(), pass, settings};
    return run(clone_linked_repository_tree(std::move(request)));
  }

  std::shared_ptr<FakeRevisionConnection> connection =
      std::make_shared<FakeRevisionConnection>(std::make_shared<FakeRevisionClient>());
  StateRef state;
};

TEST_F(CloneTree, TheTreeAndItsLinkAreWrittenAndTheViewSeesTheLinkedPaths) {
  const struct {
    const char* name;
    uint64_t tasks_before;  // directory tasks already in flight in the pass
  } cases[] = {
      {"directories as tasks", 0},
      {"past the cap, walked in place", kMaxDirectoryTasks + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree.path());
    fs::create_directories(tree.path());
    const ClonePassRef pass = new_file_inflight_limiter();
    pass->directory_tasks = c.tasks_before;
    auto cloned = clone(pass);
    ASSERT_TRUE(cloned.has_value()) << describe(cloned);
    EXPECT_TRUE(fs::is_regular_file(in_tree("top/a/f.txt")));
    EXPECT_TRUE(fs::is_directory(in_tree("top/b")));
    EXPECT_TRUE(fs::is_regular_file(in_tree("libs/ext/lib.c")));
    EXPECT_FALSE(fs::exists(in_tree("libs/ext/hidden.c"))) << "the rule names the linked repository's path";
    EXPECT_EQ(pass->directory_tasks.load(), c.tasks_before);
    EXPECT_EQ(pass->files_done.load(), 2u);
  }
}

TEST_F(CloneTree, ADryRunCountsTheFilesAndMakesNothing) {
  const ClonePassRef pass = new_file_inflight_limiter();
  auto cloned = clone(pass, CloneFileSettings{false, false, true});
  ASSERT_TRUE(cloned.has_value()) << describe(cloned);
  EXPECT_TRUE(fs::is_empty(tree.path()));
  EXPECT_EQ(pass->files_done.load(), 2u);
  EXPECT_EQ(pass->bytes_written.load(), 0u);
}

TEST_F(CloneTree, ALinkedRepositoryThatCannotBeReachedIsLeftOut) {
  set_connection_opener([](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
    co_return ConnectOutcome(std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{})));
  });
  auto cloned = clone(new_file_inflight_limiter());
  ASSERT_TRUE(cloned.has_value()) << describe(cloned);
  EXPECT_TRUE(fs::is_regular_file(in_tree("top/a/f.txt")));
  EXPECT_FALSE(fs::exists(in_tree("libs/ext")));
}

TEST_F(CloneTree, ALinkDirectoryThatIsThereAlreadyIsRefused) {
  fs::create_directories(in_tree("libs/ext"));
  std::ofstream(in_tree("libs/ext/own.txt")) << "own";
  auto cloned = clone(new_file_inflight_limiter());
  ASSERT_FALSE(cloned.has_value());
  EXPECT_NE(describe(cloned).find("Failed to create directory " + in_tree("libs/ext").native()), std::string::npos)
      << describe(cloned);
  EXPECT_FALSE(fs::exists(in_tree("libs/ext/lib.c")));
  std::ifstream kept(in_tree("libs/ext/own.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "own");
}

// Every file below the working tree, relative to it.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).native());
  }
  return files;
}

TEST_F(CloneTree, AFailingFileOfALargeTreeEndsTheCloneOnlyOnceEveryStartedTaskHasEnded) {
  constexpr int kDirectories = 24;
  constexpr int kFilesEach = 80;
  auto states = repository_states(host());
  state = new_empty_state();
  for (int d = 0; d < kDirectories; ++d) {
    const std::string directory = "d" + std::to_string(d);
    const NodeId parent = add(state, *states, directory_node(directory), directory, kRootNode);
    for (int f = 0; f < kFilesEach; ++f) {
      const std::string file = "f" + std::to_string(f) + ".txt";
      add(state, *states, file_node(file), file, parent);
    }
  }
  // A different file where the tree has an empty one: the clone is not forced, so it fails there.
  fs::create_directories(in_tree("d0"));
  std::ofstream(in_tree("d0/f0.txt")) << "not the stored content";

  const ClonePassRef pass = new_file_inflight_limiter();
  auto cloned = clone(pass);
  ASSERT_FALSE(cloned.has_value());
  EXPECT_NE(describe(cloned).find("File already exist in file system"), std::string::npos) << describe(cloned);
  EXPECT_EQ(pass.use_count(), 1) << "a task of the clone still holds its pass";
  EXPECT_EQ(pass->files_in_flight.load(), 0u);
  EXPECT_EQ(pass->directory_tasks.load(), 0u);
  const std::set<std::string> written = files_below(tree.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(files_below(tree.path()), written) << "files were written after the clone returned";
}

// The written files' records are stored under the repository each file belongs to, keyed by its
// working-tree path, so that the next scan takes them as clean without hashing them: each vouches
// for the file as it lies in place, its mode set; and once its times are old enough, when they are
// recorded.
TEST_F(CloneTree, WrittenFilesAreRecordedAsCleanUnderTheirOwnRepository) {
  const ClonePassRef pass = new_file_inflight_limiter();
  ASSERT_TRUE(clone(pass).has_value());
  let_times_settle();
  run(record_clone_mtimes(*pass, mutable_store));
  RepositoryRef host_view = viewing_host();
  RepositoryRef linked = run(connect_repository_remote(host_view, linked_id));
  const struct {
    RepositoryRef owner;
    const char* path;
  } cases[] = {
      {host_view, "top/a/f.txt"},
      {linked, "libs/ext/lib.c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FileMtimeRecord recorded = run(load_file_mtime(c.owner, test_path(c.path)));
    EXPECT_NE(recorded.mtime_ms, 0u);
    EXPECT_TRUE(record_vouches(recorded, file_stamp_at(in_tree(c.path))));
  }
  EXPECT_TRUE(pass->take_mtimes().empty());
}

}  // namespace
}  // namespace vesk::revision::testing
