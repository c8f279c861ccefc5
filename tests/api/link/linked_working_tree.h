// A working tree on disk whose link ext mounts a linked repository that itself links a third one at
// vendor, every level committed on one branch, and the calls and reads its tests share: where the
// staged or committed pins lead inside the third repository, the staged anchor, commits whole or
// scoped to one link.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "api/file/file_stage_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/link/link_fixture.h"
#include "revision/link/link_staged_state.h"
#include "revision/repository/open_repository.h"
#include "api/support/detached_call.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/write_token.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/state/state_links.h"
#include "revision/state/create_node.h"
#include "revision/state/node_marks.h"

namespace vesk::api::testing {

using namespace file_stage_host;
using revision::testing::directory_node;
using revision::testing::file_node;
using revision::testing::id_of;
using revision::testing::link_node;
using revision::testing::run;

// Builds a chain of three repositories, host to linked to third, and lets derived tests act on it
// and read it back. SetUp stores the states from the innermost outward, because each link node
// needs the address of the revision it pins, and then writes the mounted files. The node ids and
// revisions that build leaves in the members are what later reads navigate by, so SetUp must run
// before the other helpers. Reads of the stored state go through with_repository, which opens the
// host for one piece of work, while commit_link goes through the export and collects its events.
class LinkedWorkingTree : public FileStageTest {
 protected:
  void SetUp() override {
    FileStageTest::SetUp();
    with_repository([&](revision::RepositoryRef host) { build(host); });
    // build stores states only, so the files that the links mount are written separately, at the
    // paths the nodes describe.
    write_file(tree.path() / "ext" / "src" / "lib.c", "lib");
    write_file(tree.path() / "ext" / "vendor" / "inner" / "deep.c", "deep");
  }

  // A fatal assertion returns from this helper alone: when the open fails, `work` is skipped, the
  // test is marked failed and the caller carries on with the values it started from.
  template <class Work>
  void with_repository(Work work) {
    auto token = run(revision::acquire_write_token(tree.path()));
    auto opened = vesk::api::testing::run_in_detached_call(revision::open_repository(std::move(token), tree.path(), revision::RepositoryAccess::Write));
    ASSERT_TRUE(opened.has_value());
    work(*opened);
    // Flushed after `work` and while the repository is still held, so a failed flush is reported
    // here and not by a later call.
    auto flushed = run(revision::flush_repository_stores((*opened)->immutable_store(), (*opened)->mutable_store(), true));
    ASSERT_TRUE(flushed.has_value());
  }

  // The id returned can be the parent of the next node: build adds inner under the root and then
  // deep.c under inner's id.
  revision::NodeId add(const revision::StateRef& state, revision::StateRepository& states, const revision::Node& record,
                       std::string_view name, revision::NodeId parent) {
    return run(revision::create_node(state, states, record, name, parent)).value();
  }

  // Stored as a first committed revision.
  base::Address store(const revision::StateRef& state, revision::RepositoryRef repository,
                      std::vector<revision::LinkEntry> links) {
    // The number and the link list are set before the header is marked dirty, and all three steps
    // come before the store that yields the address.
    revision::set_state_revision_number(*state, 1);
    revision::put_link_list(*state, std::move(links));
    revision::mark_state_header_dirty(*state);
    return run(revision::store_revision_state(state, revision::repository_states(std::move(repository)))).value();
  }

  // Host: ext -> linked { src/ { lib.c }, vendor -> third { inner/ { deep.c } } }, committed.
  void build(const revision::RepositoryRef& host) {
    auto third = run(revision::connect_repository_remote(host, third_id));
    auto third_states = revision::repository_states(third);
    revision::StateRef innermost = revision::new_empty_state();
    const auto inner = add(innermost, *third_states, directory_node("inner"), "inner", revision::kRootNode);
    add(innermost, *third_states, file_node("deep.c"), "deep.c", inner);
    // The innermost state has no links, which ends the chain.
    const base::Address third_revision = store(innermost, third, {});

    auto linked = run(revision::connect_repository_remote(host, linked_id));
    auto linked_states = revision::repository_states(linked);
    revision::StateRef middle = revision::new_empty_state();
    const auto src = add(middle, *linked_states, directory_node("src"), "src", revision::kRootNode);
    add(middle, *linked_states, file_node("lib.c"), "lib.c", src);
    // The node id is kept because innermost_flags later uses it to find this link in whichever
    // state of the linked repository a pin leads to.
    vendor = add(middle, *linked_states, link_node("vendor", third_id, third_revision, revision::kRootNode),
                 "vendor", revision::kRootNode);
    // The pin is recorded twice, as the address in the link node and in the link entry that names
    // the node. A change of pin has to keep the two equal.
    linked_revision = store(middle, linked, {revision::LinkEntry{third_id, branch, third_revision, vendor, 0, 0}});
    // Tests compare this head with linked_revision to see whether a scoped commit moved the linked
    // repository.
    ASSERT_TRUE(run(revision::store_branch_head(linked, branch, linked_revision, true)).has_value());

    auto states = revision::repository_states(host);
    revision::StateRef state = revision::new_empty_state();
    ext = add(state, *states, link_node("ext", linked_id, linked_revision, revision::kRootNode), "ext",
              revision::kRootNode);
    host_revision = store(state, host, {revision::LinkEntry{linked_id, branch, linked_revision, ext, 0, 0}});
    // The anchor and its branch make the stored revision the host's current one. The host's branch
    // head is not stored here; LinkedTopic does that.
    ASSERT_TRUE(run(revision::store_current_anchor(host, host_revision)).has_value());
    ASSERT_TRUE(run(revision::store_current_anchor_branch(host, branch)).has_value());
  }

  // The flags of `path` in the third repository's state as the host's staged pins (or, with
  // `committed`, its current revision's pins) lead to it; 0xFFFF when the path is not there.
  revision::NodeFlags innermost_flags(const std::string& path, bool committed = false) {
    // With these bits set, an expectation that a flag is clear fails for a missing path instead of
    // passing unnoticed.
    revision::NodeFlags flags = 0xFFFF;
    with_repository([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      revision::LinkStates pinned = run(revision::load_link_states(host, *states)).value();
      // The two starts can differ: after a commit scoped to ext, the staged state pins the linked
      // repository's new head while the current one still pins linked_revision.
      revision::StateRef start = committed ? pinned.current : pinned.staged;
      const base::Address middle_at = run(revision::read_node_in_state(start, *states, ext)).value().address.address;
      // Each address is resolved in the states of the repository it belongs to: middle_at in the
      // linked one, inner_at in the third.
      auto linked_states = revision::repository_states(run(revision::connect_repository_remote(host, linked_id)));
      revision::StateRef middle = run(revision::deserialize_state(middle_at, *linked_states)).value();
      const base::Address inner_at = run(revision::read_node_in_state(middle, *linked_states, vendor)).value().address.address;
      auto third_states = revision::repository_states(run(revision::connect_repository_remote(host, third_id)));
      revision::StateRef innermost = run(revision::deserialize_state(inner_at, *third_states)).value();
      // The path is relative to the third repository's root, so the file at
      // ext/vendor/inner/deep.c is asked for as inner/deep.c.
      auto found = run(revision::find_node_link(innermost, *third_states, path));
      // A lookup can succeed and still carry kNoNode, so both are checked before the node is read.
      if (found && found->node != revision::kNoNode) {
        flags = run(revision::read_node_in_state(innermost, *third_states, found->node)).value().flags;
      }
    });
    return flags;
  }

  // Empty when no staged anchor is stored. Comparing the value before and after a call shows
  // whether the call moved the staged state.
  std::optional<base::Address> staged_anchor() {
    std::optional<base::Address> anchor;
    with_repository([&](revision::RepositoryRef host) { anchor = run(revision::load_staged_anchor(host)).value(); });
    return anchor;
  }

  // A commit of every staged change, or of the one link at `link` when it is not empty.
  int32_t commit_link(std::string& result, const std::string& link) {
    VeskCommonArgs common = common_args();
    const std::string message = "inside the links";
    VeskRevisionCommitArgs args{};
    // The views borrow `message` and `link`, which therefore have to live until the export
    // returns.
    args.message = VeskStringView{message.data(), message.size()};
    args.link = VeskStringView{link.data(), link.size()};
    struct Seen {
      std::string result;
      std::vector<base::Id16> committed;
    } seen;
    // The lambda captures nothing so that it converts to the plain function pointer the export
    // takes; its results travel through the context pointer.
    auto callback = [](const VeskEvent* event, void* context) {
      auto* out = static_cast<Seen*>(context);
      if (event->type == VESK_EVENT_REVISION_COMMITTED) {
        VeskRevisionCommitEventData data{};
        std::memcpy(&data, event->data.bytes, sizeof data);
        base::Id16 id;
        std::memcpy(id.bytes.data(), data.repository.bytes, 16);
        // Kept in event order, which shows the innermost repository committed first: third,
        // linked, then the host for a commit of everything.
        out->committed.push_back(id);
      } else if (event->type == VESK_EVENT_RESULT) {
        VeskResultEventData data{};
        std::memcpy(&data, event->data.bytes, sizeof data);
        out->result = FileStageHost::text(data.result.message);
      }
    };
    const int32_t code = vesk_revision_commit(&common, &args, &seen, callback);
    result = seen.result;
    // Replaced and not appended to, so after a call that commits nothing the list is empty even if
    // an earlier call filled it.
    committed = seen.committed;
    return code;
  }

  base::Id16 linked_id = id_of(0x6B), third_id = id_of(0x7C), branch = id_of(0x31);
  base::Address linked_revision, host_revision;
  revision::NodeId ext = revision::kNoNode, vendor = revision::kNoNode;
  std::vector<base::Id16> committed;
};

}  // namespace vesk::api::testing
