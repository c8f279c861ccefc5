// vesk_branch_create on a cloned working copy with staged changes: the host links a repository at
// ext, which links a third one at ext/vendor, and the host and linked repositories are reached
// through the loopback servers. The new branch's head is the revision the branch starts at with
// only its links moved onto the new linked branch (same message, that revision its parent), the
// staged changes stay staged on top of that head, and the first commit on the new branch holds
// them, inside the links as well. Without links the head is the branch point itself.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "api/repository/cloned_linking_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_names.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "vesk/file.h"
#include "vesk/revision.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::run;

// Runs clone, stage, branch create and commit through the exports, in that order, for each row of
// a table, and reads the clone back after the create and again after the commit. The fixture
// builds the source repositories from the innermost outwards, because a link needs the address of
// a revision that is already stored. Each revision of interest is reduced to a SeenRevision, so
// the branch head, the staged state and the commit can be compared on the same paths. The expected
// addresses come from members set while publishing, so publish_host has to run before anything is
// cloned or compared.
struct StagedChange {
  std::string path;  // below the working-tree root
  std::string text;
};

// The order of changes matters: a file of the host comes first, and a second entry, if there is
// one, lies inside a link. The test reads a size above one as "something changed inside ext".
struct StagedBranchCase {
  const char* name;
  bool linked;  // the host links ext (which links ext/vendor); else it holds readme.txt alone
  std::vector<StagedChange> changes;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it a
// failing row would be shown as raw bytes.
void PrintTo(const StagedBranchCase& row, std::ostream* out) { *out << row.name; }

// What a revision of the host holds: its parent, message and link list, and the size recorded for
// each path asked for (through the links it crosses; absent paths give none).
struct SeenRevision {
  base::Address parent;
  std::string message;
  std::vector<revision::LinkEntry> links;
  // Entry i belongs to the i-th path asked for. An absent path stays distinct from an empty file,
  // which would give 0.
  std::vector<std::optional<uint64_t>> sizes;
};

class BranchCreateStaged : public ClonedLinkingHost, public ::testing::WithParamInterface<StagedBranchCase> {
 protected:
  // Host: readme.txt and, when linked, ext -> linked { lib/ { a.txt }, vendor -> third { inner/ {
  // deep.c } } }, every level one revision; published with everything the repositories stored.
  void publish_host(bool linked) {
    revision::StateRef state = revision::new_empty_state();
    add_file(state, "readme.txt", "readme", revision::kRootNode);
    if (linked) {
      publish_linked();
      add_ext_link(state);
    }
    // Metadata and revision number go in before the state is stored, so that the revision behind
    // host_head carries them; "first" is the message later expected on the new branch's head.
    revision::set_state_metadata_address(*state, revision_metadata(revision::default_branch_id(), "first"));
    revision::set_state_revision_number(*state, 1);
    host_head = store(state);
    publish(host_head);
    serve_stored();
  }

  // Stores the third repository's revision first, since its address becomes the pin of vendor, and
  // then the linked repository's revision, whose address is kept in pinned for the checks on ext.
  void publish_linked() {
    revision::RepositoryRef third = source_repository(third_id);
    revision::StateRepositoryRef third_states = revision::repository_states(third);
    revision::StateRef innermost = revision::new_empty_state();
    revision::Node inner;
    inner.name_hash = revision::hash_name_casefolded("inner");
    // The directory needs its node id before deep.c can be added, because the file is attached by
    // passing that id as its parent.
    const revision::NodeId inner_id = add_node(innermost, third_states, inner, "inner", revision::kRootNode);
    add_node(innermost, third_states, stored_file(third, "deep.c", "deep"), "deep.c", inner_id);
    revision::set_state_metadata_address(*innermost, revision_metadata(third_main, "third"));
    revision::set_state_revision_number(*innermost, 1);
    third_revision = run(revision::store_revision_state(innermost, third_states)).value();

    revision::RepositoryRef linked = source_repository(linked_id);
    revision::StateRepositoryRef linked_states = revision::repository_states(linked);
    revision::StateRef middle = lib_state(linked, {{"a.txt", "linked text"}});
    revision::Node vendor;
    vendor.flags = revision::node_flags::Link;
    vendor.name_hash = revision::hash_name_casefolded("vendor");
    vendor.address = base::AddressWithId{third_revision, third_id};
    const revision::NodeId vendor_id = add_node(middle, linked_states, vendor, "vendor", revision::kRootNode);
    // The link is recorded twice: in the node, which holds revision and repository id, and in this
    // list entry, which adds the branch it follows. Both must name third_revision, and the entry
    // refers to the node by vendor_id, so the node has to be added first.
    revision::put_link_list(*middle, {revision::LinkEntry{third_id, third_main, third_revision, vendor_id, 0, 0}});
    revision::set_state_metadata_address(*middle, revision_metadata(linked_main, "pinned"));
    revision::set_state_revision_number(*middle, 1);
    pinned = run(revision::store_revision_state(middle, linked_states)).value();
  }

  // Gives each export call a fresh Host and its own copy of the common record. The result text is
  // copied out before the Host goes away, and the next call overwrites it, so a failure message
  // must use last_result straight after its own call.
  int32_t call(VeskCommonArgs common, const std::function<int32_t(VeskCommonArgs*, Host*)>& export_call) {
    Host host;
    const int32_t code = export_call(&common, &host);
    last_result = host.result_text();
    return code;
  }

  int32_t stage(const std::vector<StagedChange>& changes) {
    std::vector<std::string> paths;
    for (const StagedChange& change : changes) {
      dir.write("work/" + change.path, change.text);
      paths.push_back((root() / change.path).string());
    }
    // The views are made in a second loop, once paths has stopped growing: a push_back may move
    // the strings, and views taken earlier would then point at freed memory.
    std::vector<VeskStringView> views;
    for (const std::string& path : paths) views.push_back(view(path));
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{views.data(), views.size()};
    args.scan = 1;
    return call(common_for(root().string()), [&](VeskCommonArgs* common, Host* host) {
      return vesk_file_stage(common, &args, host, &Host::callback);
    });
  }

  int32_t create_branch(const std::string& name) {
    VeskBranchCreateArgs args{};
    args.branch = view(name);
    return call(common_for(root().string()), [&](VeskCommonArgs* common, Host* host) {
      return vesk_branch_create(common, &args, host, &Host::callback);
    });
  }

  int32_t commit(const std::string& message) {
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    return call(common_for(root().string()), [&](VeskCommonArgs* common, Host* host) {
      return vesk_revision_commit(common, &args, host, &Host::callback);
    });
  }

  // The size recorded for `path` in `state` of `host`, following the links the path crosses.
  std::optional<uint64_t> recorded_size(const revision::RepositoryRef& host, const revision::StateRef& state,
                                        const std::string& path) {
    auto states = revision::repository_states(host);
    auto found = run(revision::find_node_link(state, *states, path));
    // A failed lookup and a lookup that finds no node both count as absent.
    if (!found || found->node == revision::kNoNode) return std::nullopt;
    revision::StateRef holder = state;
    auto holder_states = states;
    // A node id only has meaning within the state it was found in. For ext/vendor/inner/deep.c the
    // lookup ends in the third repository, so that repository is connected and the state it
    // reported is loaded before the node is read; for readme.txt the host's own state is kept.
    if (found->repository_id != base::Id16{} && found->repository_id != host->repository_id()) {
      holder_states = revision::repository_states(run(revision::connect_repository_remote(host, found->repository_id)));
      holder = run(revision::deserialize_state(found->state_address, *holder_states)).value();
    }
    return run(revision::read_node_in_state(holder, *holder_states, found->node)).value().size;
  }

  SeenRevision seen_at(const revision::RepositoryRef& host, const base::Address& address,
                       const std::vector<StagedChange>& changes) {
    auto states = revision::repository_states(host);
    revision::StateRef state = run(revision::deserialize_state(address, *states)).value();
    SeenRevision seen{revision::state_parent(*state), {}, run(revision::load_link_list(state, *states)).value(), {}};
    const base::Address metadata = revision::state_metadata_address(*state);
    // A state without a metadata address leaves the message empty, as does a blob that cannot be
    // loaded, so a missing message shows up as a failed comparison.
    if (metadata != base::Address{}) {
      auto blob = run(revision::load_metadata_blob(states->objects(), metadata));
      if (blob) seen.message = std::string(revision::metadata_blob_get_str(*blob, "message").value_or(""));
    }
    for (const StagedChange& change : changes) seen.sizes.push_back(recorded_size(host, state, change.path));
    return seen;
  }

  // Sizes stand in for contents, so a row's new text must differ in length from the published one:
  // readme.txt goes from 6 bytes to 13, a.txt from 11 to 13 and deep.c from 4 to 11.
  static std::vector<std::optional<uint64_t>> sizes_of(const std::vector<StagedChange>& changes) {
    std::vector<std::optional<uint64_t>> sizes;
    for (const StagedChange& change : changes) sizes.push_back(change.text.size());
    return sizes;
  }

  std::string last_result;
  const base::Id16 third_id = revision::clone_testing::id_filled(0x7C);
  const base::Id16 third_main = revision::clone_testing::id_filled(0x3D);
  base::Address third_revision;
};

TEST_P(BranchCreateStaged, TheStagedChangesStayStagedOnTheNewHeadAndTheFirstCommitHoldsThem) {
  const StagedBranchCase& row = GetParam();
  publish_host(row.linked);
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  // Staging comes before the create, so that the create meets a working copy that already has a
  // staged state to carry over.
  ASSERT_EQ(stage(row.changes), 0) << last_result;
  ASSERT_EQ(create_branch("topic"), 0) << last_result;

  base::Id16 topic;
  base::Address head, current;
  std::optional<base::Address> staged;
  SeenRevision at_head, at_staged;
  with_clone([&](revision::RepositoryRef host) {
    topic = run(revision::lookup_branch_id(host, "topic")).value();
    head = run(revision::load_branch_head(host, topic)).value();
    current = run(revision::load_current_anchor(host)).value().address;
    staged = run(revision::load_staged_anchor(host)).value();
    at_head = seen_at(host, head, row.changes);
    // Guarded because the assertion on staged runs only after this lambda; an ASSERT in here would
    // leave the lambda alone and let the test go on.
    if (staged) at_staged = seen_at(host, *staged, row.changes);
  });
  EXPECT_EQ(current, head) << "the working copy stands on the new branch's head";
  ASSERT_TRUE(staged.has_value());
  EXPECT_NE(*staged, head) << "the changes are still staged";
  // The clone stood on host_head when the changes were staged, so with links this shows that the
  // staged state was given the new head as its parent.
  EXPECT_EQ(at_staged.parent, head);
  EXPECT_EQ(at_staged.sizes, sizes_of(row.changes));
  EXPECT_NE(at_head.sizes, sizes_of(row.changes)) << "the head holds none of the staged changes";
  if (row.linked) {
    EXPECT_NE(head, host_head);
    EXPECT_EQ(at_head.parent, host_head);
    EXPECT_EQ(at_head.message, "first") << "the head takes the branch point's message";
    ASSERT_EQ(at_head.links.size(), 1u);
    EXPECT_EQ(at_head.links[0].branch, topic);
    // Only the followed branch differs from the published link; the pin stays, since creating the
    // branch commits nothing of the staged changes.
    EXPECT_EQ(at_head.links[0].signature, pinned);
    ASSERT_EQ(at_staged.links.size(), 1u);
    EXPECT_EQ(at_staged.links[0].branch, topic) << "the staged link follows the new branch too";
    const auto created = linked_service->created();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].id, topic);
    ASSERT_EQ(created[0].stack.size(), 1u);
    EXPECT_EQ(created[0].stack[0], (revision::BranchStackEntry{pinned, linked_main}));
  } else {
    // There is no link to move, so no extra revision is made and the branch begins directly at the
    // published one.
    EXPECT_EQ(head, host_head);
  }

  ASSERT_EQ(commit("on topic"), 0) << last_result;
  base::Address committed, linked_head;
  SeenRevision at_commit;
  with_clone([&](revision::RepositoryRef host) {
    committed = run(revision::load_branch_head(host, topic)).value();
    at_commit = seen_at(host, committed, row.changes);
    if (row.linked) {
      auto linked = run(revision::connect_repository_remote(host, linked_id));
      // A branch head that cannot be loaded becomes a default address, which then fails the
      // comparison with the link's pin below instead of ending the test inside the lambda.
      linked_head = run(revision::load_branch_head(linked, topic)).value_or(base::Address{});
    }
  });
  EXPECT_EQ(at_commit.parent, head);
  EXPECT_EQ(at_commit.message, "on topic");
  EXPECT_EQ(at_commit.sizes, sizes_of(row.changes));
  if (row.linked) {
    ASSERT_EQ(at_commit.links.size(), 1u);
    EXPECT_EQ(at_commit.links[0].branch, topic);
    // With readme.txt alone the commit leaves ext at pinned. With a second change the pin must
    // move, also for ext/vendor/inner/deep.c: the third repository gets a new revision, and the
    // linked one needs a new revision to pin it.
    const bool inside_link = row.changes.size() > 1;
    EXPECT_EQ(at_commit.links[0].signature != pinned, inside_link);
    if (inside_link) {
      EXPECT_EQ(linked_head, at_commit.links[0].signature) << "the linked branch topic moved";
    }
  }
}

// The row names become part of the test names, so they must be unique and made of characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Rows, BranchCreateStaged,
    ::testing::Values(StagedBranchCase{"PlainRepositoryHostFile", false, {{"readme.txt", "staged readme"}}},
                      StagedBranchCase{"HostFile", true, {{"readme.txt", "staged readme"}}},
                      StagedBranchCase{"HostAndLinkedFile",
                                       true,
                                       {{"readme.txt", "staged readme"}, {"ext/lib/a.txt", "staged linked"}}},
                      StagedBranchCase{"HostAndThirdRepositoryFile",
                                       true,
                                       {{"readme.txt", "staged readme"}, {"ext/vendor/inner/deep.c", "staged deep"}}}),
    [](const ::testing::TestParamInfo<StagedBranchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::api::repository_testing
