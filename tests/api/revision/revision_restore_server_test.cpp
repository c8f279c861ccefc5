// A revision restore through vesk_revision_restore on a working copy of a repository published on a
// loopback server, everything built through the exports: "first" (a.txt "one") and "second" (a.txt
// "two", b.txt) are pushed, the working copy syncs back to the first, and the restore makes the
// first's content the new head on top of the second: its parent is the server's head, its message
// is the caller's or else the first's, "restored-from" names the first, the fragments and the head
// reach the server, and the working copy stands on the new head. A server whose head is not the
// local head refuses the restore before anything is pushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/support/published_working_copy.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "support/scoped_env.h"
#include "transport/connection/connection_cache.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {
namespace {

std::optional<size_t> restore_text_offset(uint32_t type) {
  if (type == VESK_EVENT_REVISION_RESTORE_FIRST + 1) return offsetof(VeskRevisionRestoreFileEventData, path);
  return std::nullopt;
}
using RestoreHost = EventHost<&restore_text_offset>;

// The data of event 172: the new head as the server numbered it.
struct RestoredHead {
  uint8_t revision[32];
  uint64_t number;
};

class RestoreThroughServer : public ::testing::Test {
 protected:
  void TearDown() override { base::block_on(transport::drain_connection_cache()); }

  int32_t sync_to(const base::Address& revision, RestoreHost& host) {
    const std::string text = base::address32_to_hex_string(revision);
    VeskRevisionSyncArgs args{};
    args.revision = view(text);
    VeskCommonArgs record = copy.common();
    return vesk_revision_sync(&record, &args, &host, &RestoreHost::callback);
  }
  int32_t restore(const std::string& message, RestoreHost& host) {
    VeskRevisionRestoreArgs args{view(message)};
    VeskCommonArgs record = copy.common();
    return vesk_revision_restore(&record, &args, &host, &RestoreHost::callback);
  }

  // What the working copy's store holds of `revision`: the content address of each of `names`
  // (zero when absent), its metadata's address, message and "restored-from".
  struct Held {
    std::vector<base::Address> files;
    base::Address metadata;
    std::string message;
    base::Address restored_from;
  };
  Held held(const base::Address& revision, const std::vector<std::string>& names) {
    Held seen;
    copy.with_engine([&](const revision::RepositoryRef& repository) {
      auto states = revision::repository_states(repository);
      revision::StateRef state = revision::testing::run(revision::deserialize_state(revision, *states)).value();
      for (const std::string& name : names) {
        auto found = revision::testing::run(revision::find_node_link(state, *states, name));
        base::Address content;
        if (found && found->node != revision::kNoNode) {
          content =
              revision::testing::run(revision::read_node_in_state(state, *states, found->node)).value().address.address;
        }
        seen.files.push_back(content);
      }
      seen.metadata = revision::state_metadata_address(*state);
      auto blob = revision::testing::run(revision::load_metadata_blob(states->objects(), seen.metadata));
      ASSERT_TRUE(blob.has_value());
      seen.message = std::string(revision::metadata_blob_get_str(*blob, "message").value_or(""));
      seen.restored_from = revision::metadata_blob_get_address(*blob, "restored-from").value_or(base::Address{});
    });
    return seen;
  }
  base::Address current_revision() {
    base::Address address;
    copy.with_engine([&](const revision::RepositoryRef& repository) {
      address = revision::testing::run(revision::load_current_anchor(repository)).value().address;
    });
    return address;
  }

  // first: a.txt "one"; second: a.txt "two" and b.txt; the working copy back on first.
  void publish_two_and_go_back() {
    copy.create();
    copy.write("a.txt", "one");
    first = copy.publish("first");
    copy.write("a.txt", "two");
    copy.write("b.txt", "bee");
    second = copy.publish("second");
    ASSERT_NE(first, base::Address{});
    ASSERT_NE(second, first);
    RestoreHost syncing;
    ASSERT_EQ(sync_to(first, syncing), 0) << syncing.result_text();
    ASSERT_EQ(current_revision(), first);
    ASSERT_EQ(copy.read("a.txt"), "one");
    ASSERT_FALSE(copy.exists("b.txt"));
  }

  static constexpr const char* kName = "restore";
  static constexpr const char* kBranch = "main";
  PublishingServer server;
  vesk_test::ScopedEnv local_mode{"VESK_USE_SERVICE", std::nullopt};
  PublishedWorkingCopy copy{server, kName};
  base::Address first, second;
};

// The caller's message, and the message the new head gets: the restored revision's when none is given.
class RestoreMessage : public RestoreThroughServer,
                       public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(RestoreMessage, TheRestoredRevisionIsPublishedOnTopOfTheServersHead) {
  publish_two_and_go_back();
  const size_t published_before = server.published_count(kName);

  RestoreHost host;
  ASSERT_EQ(restore(GetParam().first, host), 0) << host.result_text();

  const base::Address head = server.head(kName, kBranch);
  ASSERT_NE(head, second) << "the server's head moved";
  const auto published = server.published(kName, head);
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->parent, second);
  EXPECT_EQ(published->number, 3u);
  EXPECT_EQ(server.published_count(kName), published_before + 1);

  const std::vector<RestoredHead> ends = host.data_of<RestoredHead>(VESK_EVENT_REVISION_RESTORE_FIRST + 6);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(std::memcmp(ends[0].revision, head.bytes.data(), 32), 0);
  EXPECT_EQ(ends[0].number, 3u);
  std::vector<std::string> paths = host.texts_of(VESK_EVENT_REVISION_RESTORE_FIRST + 1);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b.txt"}));

  const Held made = held(head, {"a.txt", "b.txt"});
  const Held restored = held(first, {"a.txt", "b.txt"});
  EXPECT_EQ(made.files, restored.files) << "the new head holds the first revision's tree";
  EXPECT_EQ(made.files[1], base::Address{});
  EXPECT_EQ(made.message, GetParam().second);
  EXPECT_EQ(made.restored_from, first);
  EXPECT_EQ(published->metadata, made.metadata) << "the server took the pushed state's own header";

  EXPECT_EQ(current_revision(), head);
  EXPECT_EQ(copy.read("a.txt"), "one");
  EXPECT_FALSE(copy.exists("b.txt"));
}

INSTANTIATE_TEST_SUITE_P(Messages, RestoreMessage,
                         ::testing::Values(std::pair{"", "first"},
                                           std::pair{"back to the first", "back to the first"}));

TEST_F(RestoreThroughServer, AServerHeadThatIsNotTheLocalHeadRefusesTheRestore) {
  publish_two_and_go_back();
  server.move_head(kName, kBranch, first);

  RestoreHost host;
  EXPECT_EQ(restore("again", host), -1) << host.result_text();
  EXPECT_NE(host.result_text().find("Branch behind latest revision"), std::string::npos) << host.result_text();
  EXPECT_EQ(server.head(kName, kBranch), first) << "nothing was pushed";
  EXPECT_EQ(current_revision(), first);
  EXPECT_EQ(copy.read("a.txt"), "one");
}

}  // namespace
}  // namespace vesk::api::testing
