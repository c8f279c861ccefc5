// A revert through vesk_revision_revert of a revision that changed only files of the linked
// repository at ext: the revision rewrote lib/a.txt and added lib/new.txt there. The revert writes
// the old text back below the link and removes the added file, stages both in the linked
// repository's staged state (the host's link pins it) and leaves the host's own nodes alone, among
// them zz.txt, whose node id in the host equals the id of lib/new.txt in the linked repository; the
// commit re-points the host's link at the linked repository's new revision. A revert that would move
// a file between the host and the linked repository is refused before anything is written.
#include <filesystem>
#include <optional>
#include <utility>

#include "api/repository/cloned_linking_host.h"
#include "revision/anchor/anchors.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;
using revision::testing::run;

class RevertLinkExport : public ClonedLinkingHost {
 protected:
  // The host's first revision: top.txt, ext -> linked { lib/ { a.txt } } and zz.txt.
  void publish_first() {
    revision::RepositoryRef linked = source_repository(linked_id);
    revision::StateRef linked_state = lib_state(linked, {{"a.txt", "linked text"}});
    name_lib(linked_state, 1);
    give_file_id(linked, linked_state, "lib/a.txt", "linked text");
    revision::set_state_metadata_address(*linked_state, revision_metadata(linked_main, "pinned"));
    revision::set_state_revision_number(*linked_state, 1);
    pinned = run(revision::store_revision_state(linked_state, revision::repository_states(linked))).value();
    host_head = store(host_state(1, base::Address{}, "first"));
  }

  // Gives lib/ of a linked state an address of its own, as a committed tree has one per content, so
  // that the difference between two states goes into it.
  void name_lib(const revision::StateRef& linked_state, uint8_t mark) {
    auto linked_states = revision::repository_states(source_repository(linked_id));
    const revision::NodeId lib = run(revision::find_node_link(linked_state, *linked_states, "lib")).value().node;
    auto block = run(revision::get_node_block(linked_state, *linked_states, revision::node_block_of(lib))).value();
    revision::change_node_block(*linked_state, block, revision::node_block_of(lib), [&](revision::NodeBlockData& data) {
      revision::Node record = data.node(revision::node_slot_of(lib));
      record.address.address.bytes.fill(mark);
      data.set_node(revision::node_slot_of(lib), record);
    });
  }

  // Stores the text of the file at `path` of a state of `repository` again under the file id that
  // pairs its deletion and addition across two revisions as a move.
  void give_file_id(const revision::RepositoryRef& repository, const revision::StateRef& state, std::string_view path,
                    const std::string& text) {
    auto held_in = revision::repository_states(repository);
    base::Id16 file_id;
    file_id.bytes.fill(0x5A);
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const base::AddressWithId address =
        run(revision::write_immutable_content(revision::store_write_options(repository), repository,
                                              storage::SharedBytes::copy_of({data, text.size()}), file_id))
            .value()
            .address;
    const revision::NodeId file = run(revision::find_node_link(state, *held_in, path)).value().node;
    auto block = run(revision::get_node_block(state, *held_in, revision::node_block_of(file))).value();
    revision::change_node_block(*state, block, revision::node_block_of(file), [&](revision::NodeBlockData& data) {
      revision::Node record = data.node(revision::node_slot_of(file));
      record.address = address;
      data.set_node(revision::node_slot_of(file), record);
    });
  }

  // top.txt, ext -> the linked repository at `pinned`, zz.txt.
  revision::StateRef host_state(uint64_t number, base::Address parent, std::string message) {
    revision::StateRef state = revision::new_empty_state();
    add_file(state, "top.txt", "top", revision::kRootNode);
    add_ext_link(state);
    own_file = add_file(state, "zz.txt", "the host's own", revision::kRootNode);
    revision::set_state_metadata_address(*state, revision_metadata(revision::default_branch_id(), std::move(message)));
    revision::set_state_revision_number(*state, number);
    if (parent != base::Address{}) revision::set_state_parent(*state, parent);
    return state;
  }

  // The host's second revision: the linked repository's lib/a.txt rewritten and lib/new.txt added,
  // the host's own files as before, published as the head of the default branch.
  void publish_linked_change() {
    publish_linked_state({{"a.txt", "changed text"}, {"new.txt", "new"}}, "a.txt");
  }

  // The host's second revision: lib/a.txt of the linked repository moved to lib/moved.txt.
  void publish_linked_move() { publish_linked_state({{"moved.txt", "linked text"}}, "moved.txt"); }

  // The host's second revision: lib/a.txt of the linked repository moved out of it, to the host's
  // own moved.txt; lib/ keeps b.txt.
  void publish_move_out_of_link() { publish_linked_state({{"b.txt", "kept"}}, "", "moved.txt"); }

  // Publishes as the host's second revision the linked repository's lib/ holding `files`, the file
  // at `same_file` keeping the first revision's a.txt file id, or else the host's own file
  // `host_file` when one is named.
  void publish_linked_state(const std::vector<std::pair<std::string, std::string>>& files, std::string_view same_file,
                            std::string_view host_file = {}) {
    revision::RepositoryRef linked = source_repository(linked_id);
    revision::StateRef linked_state = lib_state(linked, files);
    for (const auto& [name, text] : files) {
      if (name == same_file) give_file_id(linked, linked_state, "lib/" + name, text);
    }
    name_lib(linked_state, 2);
    revision::set_state_metadata_address(*linked_state, revision_metadata(linked_main, "linked change"));
    revision::set_state_revision_number(*linked_state, 2);
    revision::set_state_parent(*linked_state, pinned);
    const base::Address first_pin = pinned;
    changed_pin = run(revision::store_revision_state(linked_state, revision::repository_states(linked))).value();

    pinned = changed_pin;
    revision::StateRef host = host_state(2, host_head, "second");
    if (!host_file.empty()) {
      add_file(host, host_file, "linked text", revision::kRootNode);
      give_file_id(source, host, host_file, "linked text");
    }
    changing = store(host);
    pinned = first_pin;
    publish(changing);
    serve_stored();
  }

  int32_t revert(Host& host, uint8_t no_commit) {
    const std::string path = root().string(), revision = base::address32_to_hex_string(changing),
                      message = "revert the linked change";
    VeskCommonArgs common = common_for(path);
    VeskRevisionRevertArgs args{};
    args.revision = view(revision);
    args.message = view(message);
    args.no_commit = no_commit;
    return vesk_revision_revert(&common, &args, &host, &Host::callback);
  }

  int32_t commit(Host& host) {
    const std::string path = root().string(), message = "revert committed";
    VeskCommonArgs common = common_for(path);
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    return vesk_revision_commit(&common, &args, &host, &Host::callback);
  }

  // What a host state holds: the flags of its own node zz.txt and, inside the linked state its
  // link at ext pins, the flags of lib/a.txt and lib/new.txt (0xFFFF when absent) and a.txt's size.
  struct Seen {
    revision::NodeFlags own = 0xFFFF, a = 0xFFFF, added = 0xFFFF, moved = 0xFFFF;
    uint64_t a_size = 0;
    base::Address pin;
  };
  Seen seen_in(bool staged) {
    Seen seen;
    with_clone([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      base::Address address = run(revision::load_current_anchor(host)).value().address;
      if (staged) address = run(revision::load_staged_anchor(host)).value().value_or(address);
      revision::StateRef state = run(revision::deserialize_state(address, *states)).value();
      seen.own = run(revision::read_node_in_state(state, *states, own_file)).value().flags;
      const revision::NodeLink ext = run(revision::find_node_link(state, *states, "ext")).value();
      seen.pin = run(revision::read_node_in_state(state, *states, ext.node)).value().address.address;
      auto linked_states = revision::repository_states(run(revision::connect_repository_remote(host, linked_id)));
      revision::StateRef linked = run(revision::deserialize_state(seen.pin, *linked_states)).value();
      for (auto [name, flags] : {std::pair{"lib/a.txt", &seen.a}, std::pair{"lib/new.txt", &seen.added},
                                 std::pair{"lib/moved.txt", &seen.moved}}) {
        auto found = run(revision::find_node_link(linked, *linked_states, name));
        if (!found || found->node == revision::kNoNode) continue;
        const revision::Node record = run(revision::read_node_in_state(linked, *linked_states, found->node)).value();
        *flags = record.flags;
        if (flags == &seen.a) seen.a_size = record.size;
      }
    });
    return seen;
  }

  // The staged anchors of the host and of the linked repository.
  std::pair<std::optional<base::Address>, std::optional<base::Address>> staged_anchors() {
    std::pair<std::optional<base::Address>, std::optional<base::Address>> anchors;
    with_clone([&](revision::RepositoryRef host) {
      anchors.first = run(revision::load_staged_anchor(host)).value();
      revision::RepositoryRef linked = run(revision::connect_repository_remote(host, linked_id));
      anchors.second = run(revision::load_staged_anchor(linked)).value();
    });
    return anchors;
  }

  base::Address changed_pin, changing;
  revision::NodeId own_file = revision::kNoNode;
};

TEST_F(RevertLinkExport, TheLinkedFilesAreRevertedStagedThereAndCommittedThroughTheLink) {
  publish_first();
  publish_linked_change();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(root() / "ext/lib/a.txt"), "changed text");
  const Seen before = seen_in(false);
  ASSERT_EQ(before.own, revision::node_flags::File);
  ASSERT_EQ(own_file, 3u) << "the host's file shares its node id with lib/new.txt of the linked repository";

  Host reverting;
  ASSERT_EQ(revert(reverting, 1), 0) << reverting.result_text();
  EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
  EXPECT_FALSE(std::filesystem::exists(root() / "ext/lib/new.txt"));
  EXPECT_EQ(read_file(root() / "zz.txt"), "the host's own");
  const Seen staged = seen_in(true);
  EXPECT_EQ(staged.own, revision::node_flags::File) << "the host's own node is not staged";
  EXPECT_NE(staged.pin, changed_pin) << "the host's staged link pins the linked repository's staged state";
  EXPECT_TRUE(revision::has_all(staged.a, revision::node_flags::StagedMerge)) << staged.a;
  EXPECT_EQ(staged.a_size, std::string("linked text").size());
  EXPECT_TRUE(revision::has_all(staged.added, revision::node_flags::StagedDelete)) << staged.added;

  Host committing;
  ASSERT_EQ(commit(committing), 0) << committing.result_text();
  const Seen committed = seen_in(false);
  EXPECT_NE(committed.pin, changed_pin) << "the commit re-points the host's link";
  EXPECT_EQ(committed.own, revision::node_flags::File);
  EXPECT_EQ(committed.a & revision::node_flags::StagedBits, 0);
  EXPECT_EQ(committed.a_size, std::string("linked text").size());
  EXPECT_EQ(committed.added, 0xFFFF) << "lib/new.txt is gone from the linked repository's revision";
}

// The revision moved lib/a.txt of the linked repository to lib/moved.txt; its revert moves the file
// back inside the linked repository's staged state. The host's zz.txt has the moved file's node id
// and stays where it is, unstaged.
TEST_F(RevertLinkExport, AMoveInsideTheLinkedRepositoryIsRevertedThereAndLeavesTheHostsNodesAlone) {
  publish_first();
  publish_linked_move();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(root() / "ext/lib/moved.txt"), "linked text");
  ASSERT_EQ(own_file, 3u) << "the host's file shares its node id with lib/moved.txt of the linked repository";

  Host reverting;
  ASSERT_EQ(revert(reverting, 1), 0) << reverting.result_text();
  EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
  EXPECT_FALSE(std::filesystem::exists(root() / "ext/lib/moved.txt"));
  EXPECT_EQ(read_file(root() / "zz.txt"), "the host's own");
  const Seen staged = seen_in(true);
  EXPECT_EQ(staged.own, revision::node_flags::File) << "the host's own node is not staged";
  EXPECT_TRUE(revision::has_all(staged.a, revision::node_flags::StagedMove)) << staged.a;
  EXPECT_EQ(staged.moved, 0xFFFF) << "the moved name is gone from the linked repository's staged state";
  EXPECT_NE(staged.pin, changed_pin) << "the host's staged link pins the linked repository's staged state";

  Host committing;
  ASSERT_EQ(commit(committing), 0) << committing.result_text();
  const Seen committed = seen_in(false);
  EXPECT_EQ(committed.own, revision::node_flags::File);
  EXPECT_EQ(committed.a & revision::node_flags::StagedBits, 0);
  EXPECT_EQ(committed.moved, 0xFFFF);
  EXPECT_NE(committed.pin, changed_pin) << "the commit re-points the host's link";
}

// The revision moved lib/a.txt out of the linked repository into the host; its revert would move
// the host's moved.txt back into the linked repository, which no one state can stage. It is refused
// before the working tree, the staged states or the anchors change.
TEST_F(RevertLinkExport, AMoveBetweenTheHostAndTheLinkedRepositoryIsRefusedBeforeAnythingIsWritten) {
  publish_first();
  publish_move_out_of_link();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(root() / "moved.txt"), "linked text");
  ASSERT_FALSE(std::filesystem::exists(root() / "ext/lib/a.txt"));
  const Seen before = seen_in(false);
  const auto anchors = staged_anchors();

  Host reverting;
  EXPECT_NE(revert(reverting, 1), 0);
  EXPECT_NE(reverting.result_text().find(
                "Cannot stage the move of moved.txt to ext/lib/a.txt: the two paths lie in different repositories"),
            std::string::npos)
      << reverting.result_text();
  EXPECT_EQ(read_file(root() / "moved.txt"), "linked text");
  EXPECT_FALSE(std::filesystem::exists(root() / "ext/lib/a.txt"));
  EXPECT_EQ(read_file(root() / "ext/lib/b.txt"), "kept") << "the revert's deletion is not made either";
  EXPECT_EQ(staged_anchors(), anchors);
  EXPECT_EQ(seen_in(false).pin, before.pin);
  EXPECT_EQ(seen_in(true).pin, before.pin) << "nothing is staged";
}

}  // namespace
}  // namespace vesk::api::repository_testing
