// Cloning a repository from a server held in memory: the working tree, the repository directory
// and the local branch it leaves, what happens to files already in the target, the empty
// repository, views, root files, and the events of the clone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <fstream>
#include <sstream>

#include "clone_fixture.h"
#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_names.h"
#include "revision/repository/instance_registry.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/shared_store.h"
#include "storage/local/fan_out.h"
#include "storage/open/local_mutable_open.h"
#include "../util/log_capture.h"

namespace vesk::revision::clone_testing {
namespace {

using revision::testing::display;
using revision::testing::read_file;


void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class CloneRepository : public CloneTest {
 protected:
  // A tree with a nested file, an executable, an empty file and an empty directory.
  base::Address publish_tree() {
    StateRef state = new_empty_state();
    const NodeId docs = add_dir(state, "docs", 0);
    add_file(state, "readme.txt", "hello", 0);
    add_file(state, "guide.md", "the guide", docs);
    add_file(state, "run.sh", "#!/bin/sh\n", 0, 0x1);
    add_file(state, "empty", "", docs);
    add_dir(state, "logs", 0);
    const base::Address head = store(state);
    publish(head);
    return head;
  }
};

TEST_F(CloneRepository, WritesTheTreeAndRecordsTheBranchAndCurrentRevision) {
  const base::Address head = publish_tree();
  auto cloned = clone(request());
  ASSERT_TRUE(cloned) << display(cloned);

  EXPECT_EQ(read_file(root() / "readme.txt"), "hello");
  EXPECT_EQ(read_file(root() / "docs/guide.md"), "the guide");
  EXPECT_TRUE(fs::is_regular_file(root() / "docs/empty"));
  EXPECT_EQ(fs::file_size(root() / "docs/empty"), 0u);
  EXPECT_TRUE(executable(root() / "run.sh"));
  EXPECT_FALSE(executable(root() / "readme.txt"));
  EXPECT_TRUE(fs::is_directory(root() / "logs"));
  EXPECT_TRUE(fs::is_regular_file(root() / ".vesk/id"));
  EXPECT_EQ(catalogue->lookups, std::vector<std::string>{"team/repo"});

  auto opened = run(open_repository(std::nullopt, root(), RepositoryAccess::Read));
  ASSERT_TRUE(opened) << display(opened);
  EXPECT_EQ((*opened)->repository_id(), repository_id);
  auto anchor = run(load_current_anchor(*opened));
  ASSERT_TRUE(anchor) << display(anchor);
  EXPECT_EQ(anchor->address, head);
  EXPECT_EQ(anchor->branch, default_branch_id());
  auto branch_head = run(load_branch_head(*opened, default_branch_id()));
  ASSERT_TRUE(branch_head) << display(branch_head);
  EXPECT_EQ(*branch_head, head);
  // The head is recorded as the server's: no pending status, one history node, the last sync.
  auto pending = run(load_branch_head_status(*opened, default_branch_id()));
  ASSERT_TRUE(pending) << display(pending);
  EXPECT_FALSE(*pending);
  auto history = run(load_branch_value(*opened, kBranchHeadHistoryValue, default_branch_id()));
  EXPECT_TRUE(history) << "the head history holds the cloned head";
  auto last_sync = run(load_branch_last_sync(*opened, default_branch_id()));
  ASSERT_TRUE(last_sync) << display(last_sync);
  EXPECT_EQ(*last_sync, head);
  auto mapped = run(lookup_branch_id(*opened, "main"));
  ASSERT_TRUE(mapped) << display(mapped);
  EXPECT_EQ(*mapped, default_branch_id());

  const CloneEventLog log = events();
  ASSERT_EQ(log.begins.size(), 1u);
  EXPECT_EQ(log.begin_branches[0], "main");
  EXPECT_EQ(std::memcmp(log.begins[0].revision.bytes, head.bytes.data(), 32), 0);
  EXPECT_EQ(std::memcmp(log.begins[0].repository_id.bytes, repository_id.bytes.data(), 16), 0);
  ASSERT_EQ(log.ends.size(), 1u);
  EXPECT_EQ(log.types.front(), uint32_t{VESK_EVENT_CLONE_BEGIN});
  EXPECT_EQ(log.types.back(), uint32_t{VESK_EVENT_CLONE_END});
  EXPECT_EQ(log.ends[0].progress.files_done, 4u);
  EXPECT_EQ(log.ends[0].progress.files_found, 4u);
  EXPECT_EQ(log.ends[0].progress.bytes_written, 5u + 9u + 10u);
  EXPECT_EQ(log.ends[0].progress.finished, 1);
}

TEST_F(CloneRepository, AUrlWithoutSchemeNamesTheSameRepository) {
  publish_tree();
  CloneRepositoryRequest plain = request();
  plain.repository_url = "server/team/repo";
  auto cloned = clone(std::move(plain));
  ASSERT_TRUE(cloned) << display(cloned);
  EXPECT_EQ(read_file(root() / "readme.txt"), "hello");
}

TEST_F(CloneRepository, FailuresBeforeTheFillSendNoEndEvent) {
  publish_tree();
  struct Case {
    std::string url;
    std::string context;
  };
  const std::vector<Case> cases{{"vesk://server/team/other", "Repository not found"},
                                {"vesk://server/", "Invalid repository URL"}};
  for (const Case& c : cases) {
    CloneRepositoryRequest wrong = request();
    wrong.repository_url = c.url;
    auto cloned = clone(std::move(wrong));
    ASSERT_FALSE(cloned) << c.url;
    EXPECT_TRUE(revision::testing::trace_has(cloned.error(), c.context)) << c.url << ": " << display(cloned);
  }
  EXPECT_TRUE(events().ends.empty());
  EXPECT_FALSE(fs::exists(root() / ".vesk"));
}

TEST_F(CloneRepository, TheServerIsAskedByNameThenByAHexadecimalId) {
  publish_tree();
  const std::string hex = base::id16_to_hex_string(repository_id);
  struct Case {
    std::string reference;
    bool cloned;
    std::vector<std::string> lookups;
  };
  const std::vector<Case> cases{
      {"team/repo", true, {"team/repo"}},
      {hex, true, {hex, "id " + hex}},
      {std::string(32, 'f'), false, {std::string(32, 'f'), "id " + std::string(32, 'f')}},
      {hex.substr(1), false, {hex.substr(1)}},
      {std::string(31, 'f') + "g", false, {std::string(31, 'f') + "g"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    catalogue->lookups.clear();
    CloneRepositoryRequest by_reference = request();
    by_reference.root = dir.path() / ("case-" + std::to_string(i));
    by_reference.repository_url = "vesk://server/" + c.reference;
    auto cloned = clone(std::move(by_reference));
    EXPECT_EQ(cloned.has_value(), c.cloned) << c.reference << ": " << display(cloned);
    if (!cloned) {
      EXPECT_TRUE(revision::testing::trace_has(cloned.error(), "Repository not found")) << c.reference;
    }
    EXPECT_EQ(catalogue->lookups, c.lookups) << c.reference;
  }
}

TEST_F(CloneRepository, TheDirectoryIsLaidOutEvenWhenTheBranchFetchFails) {
  publish_tree();
  revision_service->by_id.clear();
  revision::testing::LogCapture logs(base::LogLevel::Debug);
  auto cloned = clone(request());
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().inner.kind(), error_set::ErrorKind::BranchNotFound) << display(cloned);
  EXPECT_TRUE(logs.contains("Initialized repository on disk in " + root().native())) << display(cloned);
  EXPECT_TRUE(fs::exists(root() / ".vesk")) << "the directory was laid out beside the failed fetch";
  EXPECT_TRUE(events().ends.empty());
}

TEST_F(CloneRepository, AnUnreachableServerIsNamedWithoutItsCredentials) {
  publish_tree();
  catalogue->reachable = false;
  CloneRepositoryRequest unreachable = request();
  unreachable.repository_url = "vesk://ann:secret@server/team/repo";
  auto refused = clone(std::move(unreachable));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(revision::testing::trace_has(refused.error(),
                                           "Failed to connect to remote repository vesk://server"))
      << error_set::traced_debug_string(refused.error());
  EXPECT_EQ(error_set::traced_debug_string(refused.error()).find("secret"), std::string::npos);
  EXPECT_TRUE(catalogue->lookups.empty());

  CloneRepositoryRequest no_opener = request();
  no_opener.open_server = nullptr;
  auto unopened = clone(std::move(no_opener));
  ASSERT_FALSE(unopened);
  EXPECT_EQ(display(unopened), "Failed to connect to remote repository vesk://server");
}

TEST_F(CloneRepository, AnEmptyDefaultBranchGivesAnEmptyWorkingTreeWithAWarning) {
  publish(base::Address{});
  revision::testing::LogCapture logs(base::LogLevel::Warn);
  auto cloned = clone(request());
  ASSERT_TRUE(cloned) << display(cloned);
  EXPECT_TRUE(logs.contains("Cloned an empty repository without revisions - did you forget to push?"));
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root())) entries += entry.path().filename() != ".vesk";
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(events().ends.size(), 1u);
}

TEST_F(CloneRepository, ExistingFilesInTheTarget) {
  struct Case {
    std::string name;
    std::string existing;
    bool force;
    bool dry_run;
    bool succeeds;
    std::string after;
    uint64_t unchanged, replaced;
  };
  const std::vector<Case> cases{
      {"identical stays", "hello", false, false, true, "hello", 1, 0},
      {"different stops the clone", "other", false, false, false, "other", 0, 0},
      {"different is replaced with force", "other", true, false, true, "hello", 0, 1},
      {"different stays in a forced dry run", "other", true, true, true, "other", 0, 1},
  };
  const base::Address head = publish_tree();
  (void)head;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    {
      std::lock_guard guard(CloneEventLog::lock());
      CloneEventLog::current() = {};
    }
    write_text(root() / "readme.txt", c.existing);
    CloneRepositoryRequest forced = request();
    forced.force = c.force;
    forced.dry_run = c.dry_run;
    auto cloned = clone(std::move(forced));
    EXPECT_EQ(cloned.has_value(), c.succeeds) << display(cloned);
    if (!c.succeeds) { EXPECT_NE(display(cloned).find("File already exist in file system: "), std::string::npos); }
    EXPECT_EQ(read_file(root() / "readme.txt"), c.after);
    const CloneEventLog log = events();
    ASSERT_EQ(log.ends.size(), 1u) << "a failed fill still ends with event 134";
    if (c.succeeds) {
      EXPECT_EQ(log.ends[0].progress.files_unchanged, c.unchanged);
      EXPECT_EQ(log.ends[0].progress.files_replaced, c.replaced);
    }
  }
}

// Every file below `root`, relative to it.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).native());
  }
  return files;
}

TEST_F(CloneRepository, AFailingFileOfALargeTreeEndsTheFillOnlyOnceTheFilesBeingWrittenHaveEnded) {
  StateRef state = new_empty_state();
  for (int d = 0; d < 20; ++d) {
    const NodeId directory = add_dir(state, "d" + std::to_string(d), 0);
    for (int f = 0; f < 100; ++f) add_file(state, "f" + std::to_string(f) + ".txt", "", directory);
  }
  publish(store(state));
  write_text(root() / "d0/f0.txt", "not the stored content");
  auto cloned = clone(request());
  ASSERT_FALSE(cloned);
  EXPECT_NE(display(cloned).find("File already exist in file system: "), std::string::npos) << display(cloned);
  const CloneEventLog log = events();
  ASSERT_EQ(log.ends.size(), 1u);
  EXPECT_EQ(log.ends[0].progress.files_in_flight, 0u) << "the clone ended with files still being written";
  const std::set<std::string> written = files_under(root());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(files_under(root()), written) << "files were written after the clone returned";
}

TEST_F(CloneRepository, ADryRunRemovesTheDirectoriesItMade) {
  publish_tree();
  CloneRepositoryRequest dry = request();
  dry.dry_run = true;
  auto cloned = clone(std::move(dry));
  ASSERT_TRUE(cloned) << display(cloned);
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(CloneRepository, AViewIsCopiedIntoTheRepositoryAndLimitsTheTree) {
  publish_tree();
  const fs::path view = dir.path() / "the-view";
  write_text(view, "docs\n");
  CloneRepositoryRequest viewed = request();
  viewed.view = view;
  auto cloned = clone(std::move(viewed));
  ASSERT_TRUE(cloned) << display(cloned);
  EXPECT_EQ(read_file(root() / ".vesk/view"), "docs\n");
  EXPECT_TRUE(fs::exists(root() / "readme.txt"));
  EXPECT_FALSE(fs::exists(root() / "docs"));
}

TEST_F(CloneRepository, RootFilesLimitTheFillToThoseFiles) {
  publish_tree();
  CloneRepositoryRequest limited = request();
  limited.root_files = {"docs/guide.md"};
  auto cloned = clone(std::move(limited));
  ASSERT_TRUE(cloned) << display(cloned);
  EXPECT_EQ(read_file(root() / "docs/guide.md"), "the guide");
  EXPECT_FALSE(fs::exists(root() / "readme.txt"));
  EXPECT_EQ(events().counts, (std::vector<uint64_t>{1, 1}));

  fs::remove_all(root());
  CloneRepositoryRequest missing = request();
  missing.root_files = {"docs/absent.md"};
  auto failed = clone(std::move(missing));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(revision::testing::trace_has(failed.error(), "Root file not found: docs/absent.md")) << display(failed);
  EXPECT_FALSE(fs::exists(root() / "docs/guide.md"));
}

TEST_F(CloneRepository, ALinkIsWrittenFromTheLinkedRepositorysPinnedRevision) {
  const base::Id16 linked_id = id_filled(0x7B);
  RepositoryRef linked = source_repository(linked_id);
  StateRepositoryRef linked_states = repository_states(linked);
  StateRef linked_state = new_empty_state();
  Node lib;
  lib.name_hash = hash_name_casefolded("lib");
  const NodeId lib_id = add_node(linked_state, linked_states, lib, "lib", 0);
  add_node(linked_state, linked_states, stored_file(linked, "a.txt", "linked text"), "a.txt", lib_id);
  auto pinned = run(store_revision_state(linked_state, linked_states));
  ASSERT_TRUE(pinned) << display(pinned);

  StateRef state = new_empty_state();
  add_file(state, "top.txt", "top", 0);
  Node link;
  link.flags = node_flags::Link;
  link.name_hash = hash_name_casefolded("ext");
  link.address = base::AddressWithId{*pinned, linked_id};
  link.child = 0;
  add_node(state, states, link, "ext", 0);
  publish(store(state));

  auto cloned = clone(request());
  ASSERT_TRUE(cloned) << display(cloned);
  EXPECT_EQ(read_file(root() / "top.txt"), "top");
  EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
}

TEST_F(CloneRepository, ACloneIntoASharedStoreIsRegisteredAsOneOfItsInstances) {
  publish_tree();
  CloneRepositoryRequest shared = request();
  shared.shared_store = SharedStoreToUseConfig{true, (dir.path() / "stores").native()};
  auto cloned = clone(std::move(shared));
  ASSERT_TRUE(cloned) << display(cloned);
  EXPECT_EQ(read_file(root() / "readme.txt"), "hello");
  EXPECT_FALSE(fs::exists(root() / ".vesk" / "mutable"));

  auto opened = run(open_repository(std::nullopt, root(), RepositoryAccess::Read));
  ASSERT_TRUE(opened) << display(opened);
  auto instances = run(list_instances(*opened));
  ASSERT_TRUE(instances) << display(instances);
  const InstanceRecord expected{root().native(), (*opened)->instance_id(), 0};
  const auto found = std::find_if(instances->begin(), instances->end(), [&](const InstanceRecord& record) {
    return record.path == expected.path && record.id == expected.id;
  });
  EXPECT_NE(found, instances->end());
}

TEST_F(CloneRepository, ACloneWhoseSharedStoreCannotListItsInstancesFails) {
  // A shared store of the server with one damaged key-value bucket, in a group of 256 buckets: of
  // the clone's steps only the check of the registered instances, whose listing reads every bucket
  // of the store, meets it. Each key the clone itself reads or writes falls into that
  // bucket with a chance of one in 65,536.
  publish_tree();
  const std::string remote = "vesk://server";
  const fs::path parent = dir.path() / "stores";
  auto named = run(new_shared_store_root(remote, parent.native()));
  ASSERT_TRUE(named) << display(named);
  auto made = run(initialize_shared_store(remote, *named, false));
  ASSERT_TRUE(made) << display(made);
  const fs::path values = *made / storage::kMutableDirectory;
  constexpr uint8_t kGroup = 0xA7;
  constexpr uint8_t kBucket = 0x3C;
  fs::create_directories(storage::group_directory(values, kGroup));
  ASSERT_TRUE(storage::write_level_marker(storage::group_directory(values, kGroup), 256, false));
  write_text(storage::bucket_file_path(values, kGroup, kBucket), std::string(200, '\xff'));

  CloneRepositoryRequest shared = request();
  shared.shared_store = SharedStoreToUseConfig{true, parent.native()};
  auto cloned = clone(std::move(shared));
  ASSERT_FALSE(cloned) << "the clone succeeded though its instance could not be checked";
  EXPECT_TRUE(revision::testing::trace_has(cloned.error(), "failed to list instances")) << display(cloned);
  EXPECT_EQ(events().ends.size(), 1u) << "the fill ran; its end is reported";
}

TEST_F(CloneRepository, AVirtualCloneIsRefusedBeforeAnythingIsWritten) {
  publish_tree();
  CloneRepositoryRequest virtual_clone = request();
  virtual_clone.virtually = true;
  auto cloned = clone(std::move(virtual_clone));
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().inner.kind(), error_set::ErrorKind::NotSupported);
  EXPECT_FALSE(fs::exists(root() / "readme.txt"));
}

}  // namespace
}  // namespace vesk::revision::clone_testing
