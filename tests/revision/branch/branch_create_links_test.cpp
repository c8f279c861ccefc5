// Creating a branch that the repositories linked by its branch point follow: each followed linked
// repository gets the branch on its server (from the revision its link pins), links that follow a
// branch move onto the new one in a new revision that becomes the branch's head (and what the staged
// anchor is to name, when nothing is staged), and a linked repository that cannot take the branch
// stops the creation before any local record is written. A staged state's links are followed too,
// and it is stored again on top of the new head; a link that follows no branch gets the current
// branch as its linked branch's parent. The creation writes no anchor.
#include "revision/branch/branch_create.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "revision/branch/branch_create_switch.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/config/layer_config_file.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"
#include "support/event_payload.h"
#include "../link/link_fixture.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// An event copied into memory of its own, so that a test can look at it after the sender's data is
// gone.
struct SeenCreate {
  std::string name;
  base::Address latest;
  uint8_t latest_changed = 0;
};

// These are globals because the event sender is a plain function with no object to keep them in.
// The lock covers events sent on another thread than the one that reads the list.
std::mutex g_created_lock;
std::vector<SeenCreate> g_created;

void record_create(const VeskEvent& event, std::shared_ptr<const void>) {
  // Other events go through the same sender and are dropped here, before their payload is read as
  // that of a branch creation.
  if (event.type != VESK_EVENT_BRANCH_CREATE) return;
  auto data = vesk_test::event_payload<VeskBranchCreateEventData>(event);
  // The name arrives as pointer and length, so its length is passed on and no terminator is relied
  // upon.
  SeenCreate seen{std::string(data.branch_name.ptr, data.branch_name.len), {}, data.latest_changed};
  std::memcpy(seen.latest.bytes.data(), data.latest, sizeof data.latest);
  std::lock_guard guard(g_created_lock);
  g_created.push_back(std::move(seen));
}

// A linked repository's revision service that records the branches it is asked to create, or
// refuses them.
class CreatingRevisionClient : public FakeRevisionClient {
 public:
  storage::Task<storage::TransportResult<base::Address>> branch_create(RemoteBranchCreate branch) override {
    std::lock_guard guard(lock_);
    // A refusal returns before anything is recorded, so taken() lists only the branches that were
    // accepted.
    if (refuse) co_return std::unexpected(error_set::internal_from_text<error_set::TransportError>("quota"));
    // Read before the request is moved into the list below. An empty stack gives the zero address.
    const base::Address start = branch.stack.empty() ? base::Address{} : branch.stack.front().branch_point;
    created.push_back(std::move(branch));
    co_return start;
  }
  // Returns a copy made under the lock, so the caller can go through it while further requests
  // come in.
  std::vector<RemoteBranchCreate> taken() {
    std::lock_guard guard(lock_);
    return created;
  }
  bool refuse = false;

 private:
  std::mutex lock_;
  std::vector<RemoteBranchCreate> created;
};

// The connection is built from server, so server has to be declared first. Replacing the server
// later means building a new connection too, since the old one still leads to the old server.
struct LinkedRepository {
  std::shared_ptr<CreatingRevisionClient> server = std::make_shared<CreatingRevisionClient>();
  std::shared_ptr<FakeRevisionConnection> connection = std::make_shared<FakeRevisionConnection>(server);
};

class BranchCreateInLinks : public LinkWorkingCopy {
 protected:
  void SetUp() override {
    {
      // The list outlives a single test, so it is emptied before the sender is installed.
      std::lock_guard guard(g_created_lock);
      g_created.clear();
    }
    base::set_call_event_sender(&record_create);
    // The opener shares the map with the fixture, so a repository added or erased later changes
    // what can be reached without setting the opener again.
    auto reachable = linked;
    set_connection_opener([reachable](ConnectionTarget, base::Id16 id) -> storage::Task<ConnectOutcome> {
      auto found = reachable->find(id);
      // Being in the map is what makes a repository reachable; an id that is not there is answered
      // as disconnected.
      if (found == reachable->end()) {
        co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
      }
      co_return ConnectOutcome(RemoteConnectionRef(found->second.connection));
    });
    // Indexing with a new id creates the entry, with a fresh server and a connection to it.
    for (const base::Id16& id : {followed, unfollowed, disabled}) (*linked)[id];
    // Gives the current branch a local record under the name "main", which the new branch can then
    // be created from.
    MetadataBlob parent = new_metadata_buffer();
    populate_branch_metadata(parent, current_branch, "main", "", "ci", 1, {});
    ASSERT_TRUE(run(store_branch_metadata(connected(), current_branch, std::move(parent))).has_value());
  }
  // Both hooks are set outside the fixture, so they are taken back here; otherwise the next test
  // would run with this one's opener and recorder.
  void TearDown() override {
    set_connection_opener({});
    base::set_call_event_sender(nullptr);
  }

  // With `with_tree`, the working tree's layer file is read, as a creation through the working copy does.
  RepositoryRef connected(bool with_tree = false) {
    std::optional<std::filesystem::path> root;
    if (with_tree) root = tree.path();
    RepositoryContext context = new_repository_context(root, content, mutable_store, repository_id,
                                                       id_of(0x11), connection_state::Connected{connection}, nullptr,
                                                       true);
    // The token is acquired on the first call and kept, so all contexts of a test write under the
    // same one.
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  // The start revision, anchored as the current one: number 4 with the message "start", holding one
  // link node per entry of `links` (whose local nodes are filled in).
  base::Address store_start(std::vector<LinkEntry>& links, bool with_metadata = true) {
    const base::Address address = store_start_state(links, with_metadata);
    anchor_current(address);
    return address;
  }
  // Stores the revision without touching the anchors, so it can also build a state that is meant
  // to be staged.
  base::Address store_start_state(std::vector<LinkEntry>& links, bool with_metadata = true) {
    auto states = repository_states(host());
    StateRef state = new_empty_state();
    for (size_t i = 0; i < links.size(); ++i) {
      const std::string name = "link" + std::to_string(i);
      // Entry i gets a node named "link0", "link1" and so on, and the node's id is written back
      // into the caller's entry. Without that, comparing a loaded link with the caller's entry
      // would fail on local_node.
      links[i].local_node = add(state, *states, link_node(name, links[i].link_id, links[i].signature, kRootNode),
                                name, kRootNode);
    }
    // Without this step the revision names no metadata, which is the case the creation is expected
    // to fail on when it has to move links.
    if (with_metadata) {
      MetadataBlob blob = new_metadata_buffer();
      metadata_blob_set_branch(blob, current_branch);
      metadata_blob_set_string(blob, "message", "start");
      auto stored = run(store_metadata_blob(states->objects(), blob));
      EXPECT_TRUE(stored.has_value()) << describe(stored);
      set_state_metadata_address(*state, stored.value_or(base::Address{}));
    }
    // A child of this revision is expected to carry number 5.
    set_state_revision_number(*state, 4);
    return store_host_state(state, links);
  }

  // Branches from start on the current branch. The last option decides whether linked repositories
  // take part; with it off, even a followed link leads to no request.
  BranchResult<CreatedBranch> create_topic(const base::Address& start, bool in_links = true) {
    NewBranch branch{"topic", topic, {{start, current_branch}}, "team", "me", 1};
    return run(create_branch(connected(), std::move(branch), BranchCreateOptions{false, in_links}));
  }
  // Takes a name and an id, so that a loop can create several branches in one working copy without
  // a clash.
  BranchResult<CreatedBranch> create_named(const std::string& name, const base::Id16& id, const base::Address& start,
                                           bool in_links) {
    NewBranch branch{name, id, {{start, current_branch}}, "team", "me", 1};
    return run(create_branch(connected(), std::move(branch), BranchCreateOptions{false, in_links}));
  }

  std::vector<SeenCreate> created_events() {
    std::lock_guard guard(g_created_lock);
    return g_created;
  }
  std::optional<base::Address> head_of_topic() { return head_of(topic); }
  // A head that cannot be loaded comes out as none, so a missing branch differs from one whose
  // head is the zero address.
  std::optional<base::Address> head_of(const base::Id16& id) {
    auto head = run(load_branch_head(host(), id));
    return head ? std::optional<base::Address>(*head) : std::nullopt;
  }
  // A failed load and nothing staged both come out as none.
  std::optional<base::Address> staged() { return run(load_staged_anchor(host())).value_or(std::nullopt); }

  // What goes wrong with the followed linked repository.
  enum class Breakage { None, Unreachable, NoService, Refused };
  // Unreachable removes the map entry, so the opener reports a disconnect. The other two leave the
  // connection in place: one takes its revision service away, the other makes the server turn the
  // request down.
  void break_followed(Breakage breakage) {
    if (breakage == Breakage::Unreachable) linked->erase(followed);
    if (breakage == Breakage::NoService) (*linked)[followed].connection->no_service = true;
    if (breakage == Breakage::Refused) (*linked)[followed].server->refuse = true;
  }

  // The pin is the fill byte of the revision the link is fixed to, and a zero follows means that
  // it follows no branch. The local node stays kNoNode until store_start_state adds the node.
  LinkEntry entry(const base::Id16& link, const base::Id16& follows, uint8_t pin, uint32_t flags = 0) {
    return LinkEntry{link, follows, address_of(pin), kNoNode, flags, 0};
  }

  base::Id16 topic = id_of(0x77);
  base::Id16 followed = id_of(0x6B);
  base::Id16 unfollowed = id_of(0x6C);
  base::Id16 disabled = id_of(0x6D);
  base::Id16 linked_branch = id_of(0x61);
  // Held by shared pointer because the connection opener keeps a reference to the same map.
  std::shared_ptr<std::map<base::Id16, LinkedRepository>> linked =
      std::make_shared<std::map<base::Id16, LinkedRepository>>();
};

// Covers the three kinds of link at once: one that moves, one that follows no branch but still
// gets the branch in its repository, and one with auto follow disabled that is left alone.
TEST_F(BranchCreateInLinks, FollowedLinksMoveOntoTheNewBranchInAChildOfTheBranchPoint) {
  std::vector<LinkEntry> links{entry(followed, linked_branch, 0xA1), entry(unfollowed, base::Id16{}, 0xA2),
                               entry(disabled, linked_branch, 0xA3, kLinkDisableAutoFollow)};
  const base::Address start = store_start(links);
  LogCapture log;
  auto created = create_topic(start);
  ASSERT_TRUE(created.has_value()) << describe(created);
  EXPECT_TRUE(log.contains("Auto follow disabled for link " + base::id16_to_hex_string(disabled)));

  // The stack starts at the link's own pin. Its parent is the branch the link follows, or the
  // current branch for a link that follows none.
  const struct {
    base::Id16 link;
    size_t requests;
    BranchStackEntry stack;
  } expected[] = {
      {followed, 1, {address_of(0xA1), linked_branch}},
      {unfollowed, 1, {address_of(0xA2), current_branch}},
      {disabled, 0, {}},
  };
  for (const auto& c : expected) {
    SCOPED_TRACE(base::id16_to_hex_string(c.link));
    const auto requests = (*linked)[c.link].server->taken();
    ASSERT_EQ(requests.size(), c.requests);
    // The disabled link has no request, so there is no first element to look at.
    if (c.requests == 0) continue;
    EXPECT_EQ(requests[0].id, topic);
    EXPECT_EQ(requests[0].name, "topic");
    EXPECT_EQ(requests[0].category, "team");
    EXPECT_EQ(requests[0].stack, std::vector<BranchStackEntry>{c.stack}) << "the linked repository's own records";
  }

  const base::Address head = head_of_topic().value_or(base::Address{});
  // Moving a link changes the revision's content, so the branch cannot start at start itself and
  // its head is a new child.
  ASSERT_NE(head, start);
  // Nothing was staged before, so the address handed back for the staged anchor is the new head.
  EXPECT_EQ(created->staged, head);
  EXPECT_FALSE(staged().has_value()) << "the anchors are left to the caller";
  auto states = repository_states(connected());
  auto opened = run(deserialize_state(head, *states));
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  StateRef moved = *opened;
  // The new revision is an ordinary child: a single parent, no merge parent, and the number
  // counted up from 4 to 5.
  EXPECT_EQ(state_parent(*moved), start);
  EXPECT_EQ(state_merge_parent(*moved), base::Address{});
  EXPECT_EQ(state_revision_number(*moved), 5u);
  auto loaded = run(load_metadata_blob(states->objects(), state_metadata_address(*moved)));
  ASSERT_TRUE(loaded.has_value()) << describe(loaded);
  const MetadataBlob& metadata = *loaded;
  // The message is carried over from the branch point, while the branch recorded in the metadata
  // is replaced by the new one.
  EXPECT_EQ(metadata_blob_get_str(metadata, "message").value_or(""), "start");
  EXPECT_EQ(metadata_blob_get_branch(metadata).value_or(base::Id16{}), topic);
  auto listed = run(load_link_list(moved, *states));
  ASSERT_TRUE(listed.has_value()) << describe(listed);
  const std::vector<LinkEntry>& moved_links = *listed;
  ASSERT_EQ(moved_links.size(), 3u);
  // Only the followed branch changes; the pin stays at 0xA1, so the linked content is the same as
  // at the branch point.
  EXPECT_EQ(moved_links[0].branch, topic);
  EXPECT_EQ(moved_links[0].signature, address_of(0xA1));
  EXPECT_EQ(moved_links[1], links[1]) << "a link that follows no branch keeps its entry";
  EXPECT_EQ(moved_links[2], links[2]);

  auto branch_metadata = run(load_branch_metadata(connected(), topic));
  ASSERT_TRUE(branch_metadata.has_value()) << describe(branch_metadata);
  const auto stack = read_branch_stack(*branch_metadata);
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack[0].branch_point, start) << "the stack still names the branch point";
  const auto events = created_events();
  ASSERT_EQ(events.size(), 1u);
  // The event names the moved head rather than the branch point, and the flag tells the receiver
  // that the two differ.
  EXPECT_EQ(events[0].latest, head);
  EXPECT_EQ(events[0].latest_changed, 1);
}

// A new revision is made only when a link entry changes. Creating the branch in a linked
// repository is not enough: the second case sends one request and still leaves the head at the
// branch point.
TEST_F(BranchCreateInLinks, WithoutAMovedLinkTheBranchStartsAtItsBranchPoint) {
  const struct {
    const char* label;
    std::vector<LinkEntry> links;
    bool in_links;
    size_t requests;  // to the linked repositories together
  } cases[] = {
      {"no links", {}, true, 0},
      {"links that follow no branch or are not followed",
       {entry(unfollowed, base::Id16{}, 0xA2), entry(disabled, linked_branch, 0xA3, kLinkDisableAutoFollow)},
       true,
       1},
      {"creation without the linked repositories", {entry(followed, linked_branch, 0xA1)}, false, 0},
  };
  // Gives each case an id of its own (0x80, 0x81, 0x82), since the branches all end up in the same
  // working copy.
  uint8_t next = 0x80;
  // Taken by value because store_start writes the local nodes into the entries, and the table is
  // constant.
  for (auto c : cases) {
    SCOPED_TRACE(c.label);
    const base::Address start = store_start(c.links);
    const base::Id16 id = id_of(next++);
    auto created = create_named(std::string("topic-") + c.label, id, start, c.in_links);
    ASSERT_TRUE(created.has_value()) << describe(created);
    size_t requests = 0;
    for (auto& [id, repository] : *linked) {
      requests += repository.server->taken().size();
      // A fresh server makes the next case count from zero. The connection is renewed with it, or
      // requests would still go to the old server.
      repository.server = std::make_shared<CreatingRevisionClient>();
      repository.connection = std::make_shared<FakeRevisionConnection>(repository.server);
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(head_of(id), start);
    // None and the zero address both mean that nothing is staged, so the two are folded together
    // here.
    EXPECT_EQ(staged().value_or(base::Address{}), base::Address{}) << "no staged state is written";
    const auto events = created_events();
    ASSERT_FALSE(events.empty());
    // Events pile up over the cases, so the last one belongs to the branch just created.
    EXPECT_EQ(events.back().latest, start);
    EXPECT_EQ(events.back().latest_changed, 0);
  }
}

// The name belongs to another branch id (0x99) on the linked server. The request then uses the
// name followed by a dash and the new branch's id in hex, while the id itself stays the same, so
// the link can still follow it.
TEST_F(BranchCreateInLinks, ANameTakenInTheLinkedRepositoryGetsTheIdAppended) {
  (*linked)[followed].server->by_name["topic"] = RemoteBranchInfo{id_of(0x99), address_of(0x55), {}, false};
  std::vector<LinkEntry> links{entry(followed, linked_branch, 0xA1)};
  auto created = create_topic(store_start(links));
  ASSERT_TRUE(created.has_value()) << describe(created);
  const auto requests = (*linked)[followed].server->taken();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].name, "topic-" + base::id16_to_hex_string(topic));
  EXPECT_EQ(requests[0].id, topic);
}

// The linked repositories are asked before anything is written locally, so a failure leaves no
// half-made branch behind. That is also why every case can use the same name and id again.
TEST_F(BranchCreateInLinks, ALinkedRepositoryThatCannotTakeTheBranchStopsTheCreation) {
  const std::string followed_hex = base::id16_to_hex_string(followed);
  const struct {
    const char* label;
    Breakage breakage;
    bool with_metadata;
    std::vector<std::string> frames;
  } cases[] = {
      {"unreachable", Breakage::Unreachable, true, {"Failed to connect to link repository " + followed_hex}},
      {"no revision service", Breakage::NoService, true,
       {"Not connected", "Failed to create branch for link repository " + followed_hex}},
      {"refused", Breakage::Refused, true,
       {"Failed to create branch in linked repository", "Failed to create branch for link repository " + followed_hex}},
      {"start revision without metadata", Breakage::None, false, {"Failed to deserialize revision metadata"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Rebuilds the map, because the previous case may have removed or broken an entry. The
    // breakage has to come after this.
    linked->clear();
    for (const base::Id16& id : {followed, unfollowed}) (*linked)[id];
    break_followed(c.breakage);
    // The link that works is listed before the one that fails, so the failure is not simply met at
    // the first link.
    std::vector<LinkEntry> links{entry(unfollowed, base::Id16{}, 0xA2), entry(followed, linked_branch, 0xA1)};
    const base::Address start = store_start(links, c.with_metadata);
    // Clears the staged anchor, so the check at the end of the case sees only what the creation
    // did.
    ASSERT_TRUE(run(store_staged_anchor(host(), base::Address{})).has_value());
    auto created = create_topic(start);
    ASSERT_FALSE(created.has_value());
    for (const std::string& frame : c.frames) {
      // The expected text may be a frame of the error's trace or part of its description, so both
      // are searched.
      EXPECT_TRUE(trace_has(created.error(), frame) || describe(created).find(frame) != std::string::npos)
          << frame << " in " << error_set::traced_debug_string(created.error());
    }
    // The name's mapping to an id and the branch's metadata are separate records, so each one is
    // checked.
    EXPECT_FALSE(run(lookup_branch_id(host(), "topic")).has_value()) << "no local record of the branch";
    EXPECT_FALSE(raw_value("branch-metadata", topic).has_value());
    EXPECT_EQ(staged().value_or(base::Address{}), base::Address{});
  }
  // Checked after all cases: not one failed creation may have announced a branch.
  EXPECT_TRUE(created_events().empty());
}

// The working copy stages a link moved to another pin and a link of its own, and sits on another
// branch than the one the new branch starts from. The new head is the branch point with only its
// links moved: the linked branches start at the pins the branch point records (the staged pin for the
// link only the staged state has), and the parent of a link that follows none is the current branch,
// not the new branch's parent. The staged state stays staged on top of the new head, its own pins
// kept and its links following the new branch too.
TEST_F(BranchCreateInLinks, TheBranchPointsLinksMoveAndTheStagedStateStaysOnTopOfTheNewHead) {
  std::vector<LinkEntry> committed{entry(followed, linked_branch, 0xA1), entry(unfollowed, base::Id16{}, 0xA2)};
  const base::Address start = store_start(committed);
  // The pins 0xB1 and 0xB2 differ from the committed 0xA1 and 0xA2, so each check below shows
  // which of the two states a pin came from. The disabled link carries no flag in this test and so
  // is followed; it exists in the staged state alone.
  std::vector<LinkEntry> staged_links{entry(followed, linked_branch, 0xB1), entry(unfollowed, base::Id16{}, 0xB2),
                                      entry(disabled, linked_branch, 0xB3)};
  auto states = repository_states(connected());
  // Built with store_start_state, so the current anchor stays on start. Setting the parent and
  // storing again makes it a child of start, as a staged state would be.
  StateRef staging = run(deserialize_state(store_start_state(staged_links, false), *states)).value();
  set_state_parent(*staging, start);
  const base::Address staged_before = run(store_revision_state(staging, states)).value();
  anchor_staged(staged_before);

  // Differs from the current branch on purpose: only then does the parent expected for the
  // unfollowed link show which of the two was used.
  const base::Id16 release = id_of(0x55);
  NewBranch branch{"topic", topic, {{start, release}}, "team", "me", 1};
  auto created = run(create_branch(connected(), std::move(branch), BranchCreateOptions{false, true}));
  ASSERT_TRUE(created.has_value()) << describe(created);

  const struct {
    base::Id16 link;
    BranchStackEntry stack;
  } expected[] = {
      {followed, {address_of(0xA1), linked_branch}},
      {unfollowed, {address_of(0xA2), current_branch}},
      {disabled, {address_of(0xB3), linked_branch}},
  };
  for (const auto& c : expected) {
    SCOPED_TRACE(base::id16_to_hex_string(c.link));
    const auto requests = (*linked)[c.link].server->taken();
    // A link found in both states leads to one request, not two, and the pin of the branch point
    // goes before the staged one.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].stack, std::vector<BranchStackEntry>{c.stack});
  }
  const base::Address head = head_of_topic().value_or(base::Address{});
  StateRef moved = run(deserialize_state(head, *states)).value();
  EXPECT_EQ(state_parent(*moved), start);
  const std::vector<LinkEntry> moved_links = run(load_link_list(moved, *states)).value();
  // The link that only the staged state has must not slip into the new head, so two links are left
  // and not three.
  ASSERT_EQ(moved_links.size(), 2u);
  EXPECT_EQ(moved_links[0].signature, address_of(0xA1));
  EXPECT_EQ(moved_links[0].branch, topic);
  EXPECT_EQ(moved_links[1], committed[1]);

  ASSERT_TRUE(created->staged.has_value());
  // The staged anchor still names the old state. The rebuilt one is only handed back in
  // created->staged, and the caller has to write it.
  EXPECT_EQ(staged(), staged_before) << "the anchors are left to the caller";
  StateRef restaged = run(deserialize_state(*created->staged, *states)).value();
  // The restaged state moves from start onto the new head, so committing it continues the new
  // branch.
  EXPECT_EQ(state_parent(*restaged), head);
  const std::vector<LinkEntry> restaged_links = run(load_link_list(restaged, *states)).value();
  ASSERT_EQ(restaged_links.size(), 3u);
  // The pins 0xB1 and 0xB3 are kept and only the followed branch changes; the link that follows
  // none keeps its entry as a whole.
  EXPECT_EQ(restaged_links[0].signature, address_of(0xB1));
  EXPECT_EQ(restaged_links[0].branch, topic);
  EXPECT_EQ(restaged_links[1], staged_links[1]);
  EXPECT_EQ(restaged_links[2].signature, address_of(0xB3));
  EXPECT_EQ(restaged_links[2].branch, topic);
}


// The creation of the branch through the working copy fails after the links moved, at a layer whose
// repository cannot be reached. The anchors stay as they were, so that what is staged (a staged
// state on the start revision, or nothing) is committed on the branch the working copy is still on.
TEST_F(BranchCreateInLinks, ACreationThatFailsAfterTheLinksLeavesTheAnchorsAsTheyWere) {
  // This repository id is not in the linked map, so the opener answers its connection attempt as
  // disconnected.
  const Layer unreachable{"art", "", id_of(0x61), std::nullopt, address_of(0xEE), {}};
  const std::filesystem::path layers = layer_config_path_blocking(tree.path());
  std::filesystem::create_directories(layers.parent_path());
  ASSERT_TRUE(save_layer_config_blocking(layers, LayerConfig{{unreachable}}));
  const struct {
    const char* name;
    bool staging;
  } cases[] = {{"nothing-staged", false}, {"staged-state", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LinkEntry> links{entry(followed, linked_branch, 0xA1)};
    const base::Address start = store_start(links);
    // Stays the zero address in the first case, where it stands for nothing staged.
    base::Address staged_before;
    if (c.staging) {
      auto states = repository_states(connected());
      StateRef staging = run(deserialize_state(start, *states)).value();
      set_state_parent(*staging, start);
      mark_state_header_dirty(*staging);
      staged_before = run(store_revision_state(staging, states)).value();
    }
    // Also runs when nothing is staged, so the anchor is set to a known value in both cases.
    anchor_staged(staged_before);
    const base::Id16 id = id_of(c.staging ? 0x91 : 0x90);
    // The context needs the tree here: the layer file is found through it, and without the layer
    // there would be no failure after the links.
    auto created = run(create_and_switch_branch(connected(true), BranchCreateRequest{c.name, "team", id, false}));
    ASSERT_FALSE(created.has_value());
    // The text places the failure at the layer, so an earlier error cannot pass for the one
    // wanted.
    EXPECT_NE(describe(created).find("deserializing layer current state"), std::string::npos) << describe(created);
    EXPECT_NE((*linked)[followed].server->taken().size(), 0u) << "the links' step ran";
    EXPECT_EQ(staged().value_or(base::Address{}), staged_before);
    const Anchor current = run(load_current_anchor(host())).value();
    // Address and branch are both checked, since a half-done switch could have changed just one of
    // them.
    EXPECT_EQ(current.address, start);
    EXPECT_EQ(current.branch, current_branch);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
