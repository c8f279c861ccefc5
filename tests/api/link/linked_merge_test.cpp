// A merge through the export into a working tree that mounts linked repositories, offline, in each of
// the three link modes: a branch whose head adds a directory to the host is merged with the links
// left out, with every link, and as the one link at ext; offline the linked repository cannot be
// reached, so the link is passed over with its reason and stays at its pin.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "api/link/linked_topic.h"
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
      host->result = FileStageHost::text(data.result.message);
    }
  }
};

class LinkedMerge : public LinkedTopic {
 protected:
  int32_t merge(MergeHost& host, const std::string& link, bool ignore_links) {
    const std::string source = "topic";
    VeskBranchMergeStartArgs args{};
    args.branch = VeskStringView{source.data(), source.size()};
    args.link = VeskStringView{link.data(), link.size()};
    args.ignore_links = ignore_links ? 1 : 0;
    VeskCommonArgs common = common_args();
    return vesk_branch_merge_start(&common, &args, &host, &MergeHost::callback);
  }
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
  if (!c.merged) { EXPECT_FALSE(staged_anchor().has_value()); }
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
