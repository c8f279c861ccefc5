// The revision sync, restore and branch switch bodies through their exports, offline, on a working tree
// whose repository holds one revision that is both the branch head and the current revision.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "revision_fixture.h"
#include "vesk/events.h"

namespace vesk::api::testing {
namespace {

class RevisionSyncExport : public RevisionQueryTest {
 protected:
  void SetUp() override {
    RevisionQueryTest::SetUp();
    head = commit({{{"a", 1}}, {{"message", "first"}}, 100});
  }

  int32_t sync(QueryHost& host, VeskRevisionSyncArgs args) {
    auto record = common();
    return vesk_revision_sync(&record, &args, &host, &QueryHost::callback);
  }

  base::Address head;
};

TEST_F(RevisionSyncExport, AtTheBranchHeadOnlyTheTargetIsReported) {
  QueryHost host;
  ASSERT_EQ(sync(host, VeskRevisionSyncArgs{}), 0) << host.result_text();
  const auto begins = host.data_of<VeskRevisionSyncBeginEventData>(VESK_EVENT_REVISION_SYNC_TARGET);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(std::memcmp(begins[0].target_revision.bytes, head.bytes.data(), 32), 0);
  EXPECT_EQ(std::memcmp(begins[0].current_revision.bytes, head.bytes.data(), 32), 0);
  EXPECT_EQ(begins[0].target_is_local, 1);
  EXPECT_EQ(std::memcmp(begins[0].repository.bytes, kRepository.bytes.data(), 16), 0);
  EXPECT_TRUE(host.data_of<VeskRevisionSyncEndEventData>(VESK_EVENT_REVISION_SYNC_RESULT).empty());
}

TEST_F(RevisionSyncExport, TheRevisionResetAndRootFilesReachTheEngine) {
  const std::string revision = base::address32_to_hex_string(head);
  const std::string root = "nowhere";
  VeskStringView roots[] = {view(root)};
  VeskRevisionSyncArgs args{};
  args.revision = view(revision);
  args.reset = 1;
  args.root_files = VeskStringViewArray{roots, 1};
  QueryHost host;
  EXPECT_EQ(sync(host, args), 3) << host.result_text();
  EXPECT_NE(host.result_text().find("nowhere"), std::string::npos) << host.result_text();
  EXPECT_EQ(host.data_of<VeskRevisionSyncBeginEventData>(VESK_EVENT_REVISION_SYNC_TARGET).size(), 1u)
      << "reset goes on past the current target";
}

TEST_F(RevisionSyncExport, SwitchingToAnUnknownBranchFailsBeforeChoosingATarget) {
  const std::string branch = "nowhere";
  VeskBranchSwitchArgs args{};
  args.branch = view(branch);
  auto record = common();
  QueryHost host;
  EXPECT_NE(vesk_branch_switch(&record, &args, &host, &QueryHost::callback), 0) << host.result_text();
  EXPECT_TRUE(host.data_of<VeskBranchSwitchEventData>(VESK_EVENT_BRANCH_SWITCH_FIRST).empty());
}

TEST_F(RevisionSyncExport, RestoreOfflineHasNoHeadToBuildOn) {
  const std::string message = "again";
  VeskRevisionRestoreArgs args{view(message)};
  auto record = common();
  QueryHost host;
  EXPECT_EQ(vesk_revision_restore(&record, &args, &host, &QueryHost::callback), -1) << host.result_text();
  EXPECT_NE(host.result_text().find("Invalid head"), std::string::npos) << host.result_text();
}

}  // namespace
}  // namespace vesk::api::testing
