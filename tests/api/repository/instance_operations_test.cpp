// The instance operations through their exports: listing the registered working copies with the
// state of their paths, pruning those whose directory has gone, and registering this working copy
// again at its present location.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/repository/store_host.h"
#include "revision/repository/instance_registry.h"

namespace vesk::api::store_testing {
namespace {

// Runs the list, prune and path update calls through their exports and checks the events they
// deliver. Each wrapper clears the host first, so what is read afterwards belongs to the latest
// call alone. Listing and pruning report with the same event type and share one reader, listed(),
// which therefore means the registered copies after list() but the removed ones after prune().
// Further working copies are written straight into the registry, since the path update registers
// only this one.
struct Listed {
  base::Id16 id;
  std::string path;
  std::string branch_name;
  base::Id16 branch;
  base::Address current;
  uint8_t stale = 0;
};

class InstanceOperations : public RepositoryTest {
 protected:
  std::vector<Listed> listed() {
    std::vector<Listed> out;
    for (const auto& seen : host.of_type(VESK_EVENT_REPOSITORY_INSTANCE)) {
      auto data = StoreHost::data_of<VeskRepositoryInstanceEventData>(seen);
      Listed entry;
      std::memcpy(entry.id.bytes.data(), data.instance_id.bytes, 16);
      std::memcpy(entry.branch.bytes.data(), data.branch_id.bytes, 16);
      std::memcpy(entry.current.bytes.data(), data.current.bytes, 32);
      // The texts come in a fixed order, path and then branch name. A missing one makes at()
      // throw, which fails the test instead of reading out of range.
      entry.path = seen.texts.at(0);
      entry.branch_name = seen.texts.at(1);
      entry.stale = data.stale;
      out.push_back(entry);
    }
    return out;
  }

  int32_t list() {
    host.clear();
    VeskCommonArgs record = common();
    return vesk_repository_instance_list(&record, nullptr, &host, &StoreHost::callback);
  }
  int32_t prune() {
    host.clear();
    VeskCommonArgs record = common();
    return vesk_repository_instance_prune(&record, nullptr, &host, &StoreHost::callback);
  }
  int32_t update_path() {
    host.clear();
    VeskCommonArgs record = common();
    return vesk_repository_update_path(&record, nullptr, &host, &StoreHost::callback);
  }

  // Registers another working copy of the repository at `path`.
  void register_other(const base::Id16& id, const std::string& path) {
    auto repository = open_for_writing();
    ASSERT_NE(repository, nullptr);
    auto registered = base::block_on(revision::register_instance(repository, path, id));
    ASSERT_TRUE(registered.has_value());
    flush(repository);
  }
};

TEST_F(InstanceOperations, UpdatePathRegistersThisWorkingCopyForTheListing) {
  ASSERT_EQ(update_path(), 0) << host.result_text();
  EXPECT_TRUE(host.logged("Updated instance path to " + root));
  EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END})) << "no data event";

  ASSERT_EQ(list(), 0) << host.result_text();
  const auto entries = listed();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, instance_id);
  EXPECT_EQ(entries[0].path, root);
  EXPECT_EQ(entries[0].stale, 0);
  EXPECT_EQ(entries[0].branch, base::Id16{}) << "no current branch is recorded";
  EXPECT_EQ(entries[0].branch_name, "");
  EXPECT_EQ(entries[0].current, base::Address{});

  // The instance id is the same as before, so the entry is replaced and the count stays at one.
  ASSERT_EQ(update_path(), 0);
  ASSERT_EQ(list(), 0);
  EXPECT_EQ(listed().size(), 1u) << "a second registration replaces the first";
}

TEST_F(InstanceOperations, PruneRemovesOnlyTheWorkingCopiesWhoseDirectoryHasGone) {
  ASSERT_EQ(update_path(), 0);
  base::Id16 gone_id;
  gone_id.bytes.fill(0x2B);
  base::Id16 empty_id;
  empty_id.bytes.fill(0x3D);
  // Never created, which is what makes this entry stale.
  const std::string gone_path = (home.path() / "moved-away").string();
  register_other(gone_id, gone_path);
  // An entry with an empty path does not count as stale, so it must survive the pruning.
  register_other(empty_id, "");

  ASSERT_EQ(list(), 0) << host.result_text();
  auto entries = listed();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) EXPECT_EQ(entry.stale, entry.id == gone_id ? 1 : 0) << entry.path;

  ASSERT_EQ(prune(), 0) << host.result_text();
  entries = listed();
  ASSERT_EQ(entries.size(), 1u);
  // Pruning reports the entry it removed, still marked stale.
  EXPECT_EQ(entries[0].id, gone_id);
  EXPECT_EQ(entries[0].path, gone_path);
  EXPECT_EQ(entries[0].stale, 1);

  ASSERT_EQ(list(), 0);
  entries = listed();
  // Of the three entries, this working copy and the one with the empty path remain.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [&](const Listed& e) { return e.id == gone_id; }));

  ASSERT_EQ(prune(), 0);
  EXPECT_TRUE(listed().empty()) << "nothing left to prune";
}

TEST_F(InstanceOperations, ARepositoryWithoutRegistrationsListsAndPrunesNothing) {
  // Having no registrations is a success with no instance events, not an error.
  ASSERT_EQ(list(), 0) << host.result_text();
  EXPECT_TRUE(listed().empty());
  ASSERT_EQ(prune(), 0) << host.result_text();
  EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace vesk::api::store_testing
