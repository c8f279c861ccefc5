// A merge through the export into a working tree that mounts linked repositories, offline, in each of
// the three link modes: a branch whose head adds a directory to the host is merged with the links
// left out, with every link, and as the one link at ext; offline the linked repository cannot be
// reached, so the link is passed over with its reason and stays at its pin.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "api/link/linked_working_tree.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "vesk/events.h"

namespace vesk::api::testing {
namespace {

// The payload of event 30: the link path, the linked repository id, the reason.
struct LinkSkipped {
  VeskCString path;
  uint8_t repository[16];
  uint8_t reason;
};

struct MergeHost {
  std::vector<uint8_t> skipped;  // the reasons of event 30, one per link passed over
  std::string result;

  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<MergeHost*>(context);
    if (event->type == VESK_EVENT_LINK_MERGE_LAST) {
      LinkSkipped data{};
      std::memcpy(&data, event->data.bytes, sizeof data);
      host->skipped.push_back(data.reason);
    } else if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData data{};
      std::memcpy(&data, event->data.bytes, sizeof data);
      host->result = Host::text(data.result.message);
    }
  }
};

class LinkedMerge : public LinkedWorkingTree {
 protected:
  void SetUp() override {
    LinkedWorkingTree::SetUp();
    with_repository([&](revision::RepositoryRef host) { add_topic(host); });
  }

  // Branch topic: the host's revision with a directory docs added.
  void add_topic(const revision::RepositoryRef& host) {
    auto states = revision::repository_states(host);
    revision::StateRef state = run(revision::deserialize_state(host_revision, *states)).value();
    add(state, *states, directory_node("docs"), "docs", revision::kRootNode);
    revision::set_state_revision_number(*state, 2);
    revision::set_state_parent(*state, host_revision);
    revision::mark_state_header_dirty(*state);
    const base::Address head = run(revision::store_revision_state(state, states)).value();
    ASSERT_TRUE(run(revision::store_branch_head(host, topic, head, true)).has_value());
    for (const auto& [id, name] : {std::pair{branch, "main"}, std::pair{topic, "topic"}}) {
      revision::MetadataBlob blob = revision::new_metadata_buffer();
      revision::populate_branch_metadata(blob, id, name, "", "ci", 1, {});
      ASSERT_TRUE(run(revision::store_branch_metadata(host, id, blob)).has_value());
      ASSERT_TRUE(run(revision::store_branch_name_mapping(host, name, id)).has_value());
    }
  }

  int32_t merge(MergeHost& host, const std::string& link, bool ignore_links) {
    const std::string source = "topic";
    VeskBranchMergeStartArgs args{};
    args.branch = VeskStringView{source.data(), source.size()};
    args.link = VeskStringView{link.data(), link.size()};
    args.ignore_links = ignore_links ? 1 : 0;
    VeskCommonArgs common = common_args();
    return vesk_branch_merge_start(&common, &args, &host, &MergeHost::callback);
  }

  // Whether the host's current revision holds docs, and where it pins ext.
  std::pair<bool, base::Address> committed_host() {
    std::pair<bool, base::Address> seen;
    with_repository([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      revision::StateRef current = run(revision::load_link_states(host, *states)).value().current;
      auto docs = run(revision::find_node_link(current, *states, "docs"));
      seen.first = docs.has_value() && docs->node != revision::kNoNode;
      seen.second = run(revision::read_node_in_state(current, *states, ext)).value().address.address;
    });
    return seen;
  }

  base::Id16 topic = id_of(0x32);
};

struct MergeCase {
  const char* mode;
  const char* link;
  bool ignore_links;
  bool merged;
  std::vector<uint8_t> skipped;
};

void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.mode; }

class LinkedMergeModes : public LinkedMerge, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(LinkedMergeModes, MergeWhatTheyNameAndTheTreeFollowsTheCommit) {
  const MergeCase& c = GetParam();
  MergeHost host;
  ASSERT_EQ(merge(host, c.link, c.ignore_links), 0) << host.result;
  EXPECT_EQ(host.skipped, c.skipped);
  const auto [has_docs, ext_pin] = committed_host();
  EXPECT_EQ(has_docs, c.merged);
  EXPECT_EQ(std::filesystem::is_directory(tree.path() / "docs"), c.merged);
  EXPECT_EQ(ext_pin, linked_revision);
  EXPECT_EQ(innermost_flags("inner/deep.c", true), revision::node_flags::File);
  if (!c.merged) EXPECT_FALSE(staged_anchor().has_value());
}

INSTANTIATE_TEST_SUITE_P(LinkModes, LinkedMergeModes,
                         ::testing::Values(MergeCase{"LinksLeftOut", "", true, true, {}},
                                           // offline the linked repository cannot be reached: the
                                           // host is merged and the link passed over with reason 1
                                           MergeCase{"EveryLink", "", false, true, {1}},
                                           MergeCase{"TheLinkAtExt", "ext", false, false, {1}}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace vesk::api::testing
