// A revert through vesk_revision_revert in a working copy of three repositories reached through
// their servers: the host links the linked repository at ext, which links an inner repository at
// vendor/c, and main's head changed only the inner repository's x.txt. Its revert writes the old
// text back two links down and stages it there; a restart of that path through
// vesk_revision_revert_restart throws a hand edit away and stages the reverted text again in the
// inner repository, and the revert commits. When main moved on and changed x.txt once more, the
// revert is refused for the conflict in the inner repository before anything is written.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "api/repository/nested_linking_host.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "vesk/events.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;

class RevertNestedLinks : public NestedLinkingHost {
 protected:
  int32_t revert(Host& host, const base::Address& reverted) {
    const std::string path = root().string(), revision = base::address32_to_hex_string(reverted),
                      message = "revert inside the links";
    VeskCommonArgs common = common_for(path);
    VeskRevisionRevertArgs args{};
    args.revision = view(revision);
    args.message = view(message);
    args.no_commit = 1;
    return vesk_revision_revert(&common, &args, &host, &Host::callback);
  }

  int32_t restart(Host& host, const std::filesystem::path& file) {
    const std::string path = root().string(), named = file.string();
    VeskCommonArgs common = common_for(path);
    VeskStringView paths[1] = {view(named)};
    VeskRevisionRevertRestartArgs args{};
    args.paths = VeskStringViewArray{paths, 1};
    return vesk_revision_revert_restart(&common, &args, &host, &Host::callback);
  }

  int32_t commit(Host& host) {
    const std::string path = root().string(), message = "revert committed";
    VeskCommonArgs common = common_for(path);
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    return vesk_revision_commit(&common, &args, &host, &Host::callback);
  }

  // Every file of the working tree outside the repository's own folders, with its text.
  std::map<std::string, std::string> tree_files() {
    std::map<std::string, std::string> files;
    auto walk = std::filesystem::recursive_directory_iterator(root());
    for (auto entry = begin(walk); entry != end(walk); ++entry) {
      const std::string name = entry->path().filename().string();
      if (entry->is_directory() && (name == ".vesk" || name == ".zub")) {
        entry.disable_recursion_pending();
        continue;
      }
      if (entry->is_regular_file()) files[entry->path().lexically_relative(root()).string()] = read_file(entry->path());
    }
    return files;
  }

  // The flags and size of x.txt in the inner repository's state that the host's staged pins (or,
  // with `committed`, its current revision's pins) lead to.
  std::pair<revision::NodeFlags, uint64_t> inner_file(bool committed) {
    std::pair<revision::NodeFlags, uint64_t> seen{0xFFFF, 0};
    with_clone([&](revision::RepositoryRef host) {
      base::Address address = run(revision::load_current_anchor(host)).value().address;
      if (!committed) address = run(revision::load_staged_anchor(host)).value().value_or(address);
      base::Address pin = address;
      revision::RepositoryRef holder = host;
      for (base::Id16 next : {linked_id, inner_id}) {
        auto states = revision::repository_states(holder);
        revision::StateRef state = run(revision::deserialize_state(pin, *states)).value();
        pin = run(revision::load_link_list(state, *states)).value().at(0).signature;
        holder = run(revision::connect_repository_remote(host, next));
      }
      auto states = revision::repository_states(holder);
      revision::StateRef inner = run(revision::deserialize_state(pin, *states)).value();
      const revision::NodeLink file = run(revision::find_node_link(inner, *states, "x.txt")).value();
      const revision::Node record = run(revision::read_node_in_state(inner, *states, file.node)).value();
      seen = {record.flags, record.size};
    });
    return seen;
  }

  std::filesystem::path inner_text() const { return root() / "ext/vendor/c/x.txt"; }
};

TEST_F(RevertNestedLinks, ARestartTwoLinksDownStagesTheRevertedTextInTheInnerRepositoryAgain) {
  publish(false);
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(inner_text()), "main\n");

  Host reverting;
  ASSERT_EQ(revert(reverting, h.main), 0) << reverting.result_text();
  ASSERT_EQ(read_file(inner_text()), "one\n");
  std::ofstream(inner_text(), std::ios::trunc) << "edited by hand\n";

  Host restarting;
  ASSERT_EQ(restart(restarting, inner_text()), 0) << restarting.result_text();
  EXPECT_EQ(read_file(inner_text()), "one\n") << "the hand edit is thrown away";
  const auto [flags, size] = inner_file(false);
  EXPECT_TRUE(revision::has_all(flags, revision::node_flags::StagedMerge)) << flags;
  EXPECT_EQ(size, std::string("one\n").size());
  EXPECT_EQ(anchors().current, h.main);

  Host committing;
  ASSERT_EQ(commit(committing), 0) << committing.result_text();
  EXPECT_EQ(inner_file(true).second, std::string("one\n").size()) << "the inner repository's revision holds the revert";
  EXPECT_NE(committed_pins(), std::make_pair(main_pin, inner_main_pin));
}

// Main changed x.txt once more after the reverted revision: both sides of the revert changed it
// two links down, a conflict in the inner repository that a revert cannot hold. The revert is
// refused for it before anything is written: the working tree, every repository's staged state
// and the pins stay as they were.
TEST_F(RevertNestedLinks, ARevertOfAChangeInsideTheLinksThatMainChangedAgainIsRefusedBeforeAnythingIsWritten) {
  publish(false, "later\n");
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(inner_text()), "later\n");
  const Anchors before = anchors();
  const std::map<std::string, std::string> files = tree_files();
  const auto pins = committed_pins();

  Host reverting;
  EXPECT_NE(revert(reverting, h.main), 0);
  EXPECT_NE(reverting.result_text().find(
                "Conflict inside a linked repository cannot be applied: ext/vendor/c/x.txt"),
            std::string::npos)
      << reverting.result_text();
  EXPECT_TRUE(reverting.events_of(VESK_EVENT_BRANCH_MERGE_CONFLICT).empty());
  const Anchors after = anchors();
  EXPECT_EQ(after.current, h.later);
  EXPECT_EQ(after.host, before.host);
  EXPECT_EQ(after.linked, before.linked);
  EXPECT_EQ(after.inner, before.inner);
  EXPECT_EQ(tree_files(), files) << "no file is written, no conflict side file left beside x.txt";
  EXPECT_EQ(committed_pins(), pins);
}

}  // namespace
}  // namespace vesk::api::repository_testing
