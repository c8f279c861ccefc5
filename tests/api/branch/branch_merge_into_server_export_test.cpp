// Merge into through vesk_branch_merge_into, with a loopback server that keeps what is published,
// on a host that links another repository: everything is built through the exports. The linked
// repository "lib" publishes lib/x.c "v1", then "v2"; the host "host" links it at ext, publishes
// top.txt on main, branches topic, moves the link to the second revision, changes top.txt, adds
// notes.txt and publishes topic. Merging topic into main, in the link form (`link` "ext") and with
// `ignore_links`, publishes a new revision of main on the server whose parent is main's head and
// whose merge parent is topic's. The link form carries only the link's pin, into the link node (by
// which the tree is walked into the linked revision) as well as its link-list entry. The form that
// ignores links carries the host's own changes only: a committed link whose pin moved is walked
// into rather than reported, so its move is a change inside the linked repository and main keeps
// its pin. The caller stays on topic with its working tree, anchors and main's local head as they
// were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/support/published_working_copy.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "support/scoped_env.h"
#include "transport/connection/connection_cache.h"
#include "vesk/events.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {
namespace {

// The path of event 34, one changed path of a merge into.
std::optional<size_t> merge_into_text(uint32_t type) {
  if (type == VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 1) return offsetof(VeskBranchMergeIntoFileEventData, path);
  return std::nullopt;
}
using MergeIntoHost = EventHost<&merge_into_text>;

// What a host revision holds: top.txt's content, whether notes.txt is there, the pin of ext in its
// link list and in its node, and its parents.
struct HostRevision {
  base::Address top;
  bool notes = false;  // whether notes.txt is there
  base::Address listed_pin;
  base::Address node_pin;
  base::Address parent;
  base::Address merge_parent;
  friend bool operator==(const HostRevision&, const HostRevision&) = default;
};

class MergeIntoServerExport : public ::testing::Test {
 protected:
  void TearDown() override { base::block_on(transport::drain_connection_cache()); }

  void call_ok(int32_t code, PublishHost& host) { ASSERT_EQ(code, 0) << host.result_text(); }

  // lib: L1 then L2; host: H1 on main linking L1 at ext, C on topic linking L2 with top.txt changed.
  void build() {
    lib.create();
    lib.write("lib/x.c", "v1");
    l1 = lib.publish("lib one");
    host.create();
    host.write("top.txt", "top");
    ASSERT_NO_FATAL_FAILURE(link_add());
    ASSERT_EQ(host.read("ext/lib/x.c"), "v1");
    h1 = host.publish("host one");
    ASSERT_NO_FATAL_FAILURE(branch_create("topic"));
    lib.write("lib/x.c", "v2");
    l2 = lib.publish("lib two");
    ASSERT_NE(l2, l1);
    host.write("top.txt", "top changed");
    host.write("notes.txt", "new on topic");
    ASSERT_NO_FATAL_FAILURE(link_update(l2));
    ASSERT_EQ(host.read("ext/lib/x.c"), "v2");
    c = host.publish("topic one", "topic");
    ASSERT_NE(h1, base::Address{});
    ASSERT_NE(c, base::Address{});
    ASSERT_EQ(server.head("host", "main"), h1);
  }

  void link_add() {
    const std::string url = server.url("lib"), link_path = (host.root() / "ext").string();
    VeskLinkAddArgs args{};
    args.link = view(url);
    args.link_path = view(link_path);
    args.disable_branching = 1;
    VeskCommonArgs record = host.common();
    PublishHost seen;
    call_ok(vesk_link_add(&record, &args, &seen, &PublishHost::callback), seen);
  }
  void link_update(const base::Address& pin) {
    const std::string link_path = (host.root() / "ext").string(), text = base::address32_to_hex_string(pin);
    VeskLinkUpdateArgs args{view(link_path), view(text)};
    VeskCommonArgs record = host.common();
    PublishHost seen;
    call_ok(vesk_link_update(&record, &args, &seen, &PublishHost::callback), seen);
  }
  void branch_create(const std::string& name) {
    VeskBranchCreateArgs args{};
    args.branch = view(name);
    VeskCommonArgs record = host.common();
    PublishHost seen;
    call_ok(vesk_branch_create(&record, &args, &seen, &PublishHost::callback), seen);
  }
  int32_t merge_into(MergeIntoHost& seen, const std::string& link, bool ignore_links) {
    const std::string target = "main", message = "topic into main";
    VeskBranchMergeIntoArgs args{};
    args.branch = view(target);
    args.message = view(message);
    args.link = view(link);
    args.ignore_links = ignore_links ? 1 : 0;
    VeskCommonArgs record = host.common();
    return vesk_branch_merge_into(&record, &args, &seen, &MergeIntoHost::callback);
  }

  HostRevision host_revision(const base::Address& address) {
    HostRevision seen;
    host.with_engine([&](const revision::RepositoryRef& repository) {
      auto states = revision::repository_states(repository);
      revision::StateRef state = revision::testing::run(revision::deserialize_state(address, *states)).value();
      std::tie(seen.parent, seen.merge_parent) = revision::state_parents(*state);
      const revision::NodeId top =
          revision::testing::run(revision::find_node_link(state, *states, "top.txt")).value().node;
      seen.top = revision::testing::run(revision::read_node_in_state(state, *states, top)).value().address.address;
      auto notes = revision::testing::run(revision::find_node_link(state, *states, "notes.txt"));
      seen.notes = notes && notes->node != revision::kNoNode;
      const revision::NodeId ext = revision::testing::run(revision::find_node_link(state, *states, "ext")).value().node;
      seen.node_pin = revision::testing::run(revision::read_node_in_state(state, *states, ext)).value().address.address;
      const std::vector<revision::LinkEntry> links =
          revision::testing::run(revision::load_link_list(state, *states)).value();
      for (const revision::LinkEntry& entry : links) {
        if (entry.local_node == ext) seen.listed_pin = entry.signature;
      }
    });
    return seen;
  }
  // The anchors and main's local head, which a merge into leaves alone.
  struct Standing {
    base::Address current;
    std::optional<base::Address> staged;
    base::Address main_head;
    friend bool operator==(const Standing&, const Standing&) = default;
  };
  Standing standing() {
    Standing seen;
    host.with_engine([&](const revision::RepositoryRef& repository) {
      seen.current = revision::testing::run(revision::load_current_anchor(repository)).value().address;
      seen.staged = revision::testing::run(revision::load_staged_anchor(repository)).value();
      const base::Id16 main = server.branch_id("host", "main").value_or(base::Id16{});
      seen.main_head = revision::testing::run(revision::load_branch_head(repository, main)).value_or(base::Address{});
    });
    return seen;
  }

  // The new head of main on the server, checked against what the server and the caller were told.
  base::Address published_merge(MergeIntoHost& seen) {
    const base::Address head = server.head("host", "main");
    EXPECT_NE(head, h1) << "main moved on the server";
    const auto published = server.published("host", head);
    EXPECT_TRUE(published.has_value());
    // One more than the larger of the two parents' numbers.
    const auto main = server.published("host", h1), topic = server.published("host", c);
    const uint64_t number = main && topic ? std::max(main->number, topic->number) + 1 : 0;
    if (published) {
      EXPECT_EQ(published->parent, h1);
      EXPECT_EQ(published->number, number);
    }
    const auto ends = seen.data_of<VeskBranchMergeIntoEndEventData>(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 6);
    EXPECT_EQ(ends.size(), 1u);
    if (!ends.empty()) {
      EXPECT_EQ(std::memcmp(ends[0].revision.bytes, head.bytes.data(), 32), 0);
      EXPECT_EQ(ends[0].revision_number, number);
    }
    return head;
  }
  std::vector<uint32_t> merge_into_steps(MergeIntoHost& seen) {
    std::vector<uint32_t> types = seen.types();
    std::erase_if(types, [](uint32_t type) {
      return type < VESK_EVENT_BRANCH_MERGE_INTO_FIRST || type > VESK_EVENT_BRANCH_MERGE_INTO_LAST;
    });
    return types;
  }

  PublishingServer server;
  vesk_test::ScopedEnv local_mode{"VESK_USE_SERVICE", std::nullopt};
  PublishedWorkingCopy lib{server, "lib"};
  PublishedWorkingCopy host{server, "host"};
  base::Address l1, l2, h1, c;
};

TEST_F(MergeIntoServerExport, TheLinkFormPublishesMainWithTheLinksPinOnly) {
  ASSERT_NO_FATAL_FAILURE(build());
  const Standing before = standing();
  MergeIntoHost seen;
  ASSERT_EQ(merge_into(seen, "ext", false), 0) << seen.result_text();

  const base::Address head = published_merge(seen);
  const HostRevision merged = host_revision(head);
  const HostRevision main = host_revision(h1);
  EXPECT_EQ(merged.parent, h1);
  EXPECT_EQ(merged.merge_parent, c);
  EXPECT_EQ(merged.top, main.top) << "the host's own changes stay on topic";
  EXPECT_FALSE(merged.notes);
  EXPECT_EQ(merged.listed_pin, l2);
  EXPECT_EQ(merged.node_pin, l2);
  EXPECT_EQ(merge_into_steps(seen), std::vector<uint32_t>{VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 6})
      << "the link form reports only its end";

  EXPECT_EQ(standing(), before);
  EXPECT_EQ(host.read("top.txt"), "top changed");
  EXPECT_EQ(host.read("ext/lib/x.c"), "v2");
}

TEST_F(MergeIntoServerExport, IgnoringLinksPublishesTheHostsOwnChangesAndKeepsMainsPin) {
  ASSERT_NO_FATAL_FAILURE(build());
  const Standing before = standing();
  MergeIntoHost seen;
  ASSERT_EQ(merge_into(seen, "", true), 0) << seen.result_text();

  const base::Address head = published_merge(seen);
  const HostRevision merged = host_revision(head);
  const HostRevision topic = host_revision(c);
  EXPECT_EQ(merged.parent, h1);
  EXPECT_EQ(merged.merge_parent, c);
  EXPECT_EQ(merged.top, topic.top);
  EXPECT_EQ(merged.listed_pin, l1) << "the link's move is a change inside the linked repository";
  EXPECT_EQ(merged.node_pin, l1);
  EXPECT_TRUE(merged.notes) << "the file topic added";
  EXPECT_EQ(seen.texts_of(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 1), (std::vector<std::string>{"notes.txt", "top.txt"}));
  for (uint32_t step : {0u, 2u, 7u, 8u}) {
    const auto counts = seen.data_of<VeskBranchMergeIntoCountEventData>(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + step);
    ASSERT_EQ(counts.size(), 1u) << step;
    EXPECT_EQ(counts[0].count, 2u) << step;
  }

  EXPECT_EQ(standing(), before);
  EXPECT_EQ(host.read("top.txt"), "top changed");
  EXPECT_EQ(host.read("ext/lib/x.c"), "v2");
}

// The whole branch with the links: the change inside the linked repository cannot be made in the
// new revision, so the merge is refused and nothing is published.
TEST_F(MergeIntoServerExport, TheWholeBranchWithAChangeInsideALinkIsRefusedBeforePublishing) {
  ASSERT_NO_FATAL_FAILURE(build());
  const Standing before = standing();
  MergeIntoHost seen;
  EXPECT_EQ(merge_into(seen, "", false), -1);
  EXPECT_EQ(seen.result_text(),
            "realizing changes: Links not yet implemented, cannot perform actions in other repositories");
  EXPECT_EQ(seen.texts_of(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 1),
            (std::vector<std::string>{"ext/lib/x.c", "notes.txt", "top.txt"}));
  EXPECT_EQ(server.head("host", "main"), h1);
  EXPECT_EQ(standing(), before);
}

}  // namespace
}  // namespace vesk::api::testing
