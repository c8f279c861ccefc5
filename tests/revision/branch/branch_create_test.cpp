// Creating a branch in the local records: the name rules, a taken or stale name, bringing back a
// branch whose id still has metadata, the parent rules (run as concurrent checks) and what a new
// branch leaves behind (metadata, mapping, head, event 11), or nothing at all when only validated.
#include "revision/branch/branch_create.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "branch_fixture.h"
#include "../util/trace_check.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/content_object_store.h"
#include "vesk/events.h"
#include "../util/log_capture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// Owns its copies of the name and address, so a test can inspect them after the handler has
// returned.
struct SeenBranchCreate {
  std::string name;
  base::Address latest;
  uint8_t latest_changed;
};
// Global because the event sender is registered as a plain function, which has no fixture to write
// to. `SetUp` empties it, so counts start at zero in each test.
std::vector<SeenBranchCreate> g_branch_created;

// A different event type fails the test and returns before the payload is read as branch-create
// data.
void record(const VeskEvent& event, std::shared_ptr<const void>) {
  ASSERT_EQ(event.type, uint32_t{VESK_EVENT_BRANCH_CREATE});
  auto data = vesk_test::event_payload<VeskBranchCreateEventData>(event);
  // The name comes with a length, yet must also end in a zero byte just past it, so that C code
  // can read it as a string.
  EXPECT_EQ(data.branch_name.ptr[data.branch_name.len], '\0');
  SeenBranchCreate seen{std::string(data.branch_name.ptr, data.branch_name.len), {}, data.latest_changed};
  std::memcpy(seen.latest.bytes.data(), data.latest, sizeof data.latest);
  g_branch_created.push_back(std::move(seen));
}

class BranchCreate : public BranchTest {
 protected:
  void SetUp() override {
    g_branch_created.clear();
    base::set_call_event_sender(&record);
  }
  // Unregisters `record`, so events sent by later tests of other fixtures don't run into its type
  // check.
  void TearDown() override { base::set_call_event_sender(nullptr); }

  BranchResult<CreatedBranch> create(NewBranch branch, BranchCreateOptions options = {},
                                  Remote remote = Remote::Offline) {
    return run(create_branch(repository(true, remote), std::move(branch), options));
  }
  // Puts a branch in place without `create_branch`, so none of its rules apply. The metadata goes
  // in before the mapping, since a name leading to an id without metadata counts as stale. No head
  // is written.
  void add_branch(std::string_view name, const base::Id16& id, std::string_view category = "release",
                  std::string_view creator = "ci", uint64_t created = 5) {
    MetadataBlob blob = new_metadata_buffer();
    // The fixed entry (0x71, 0x70) marks the original stack, which lets the restore test tell it
    // from the one in its request.
    populate_branch_metadata(blob, id, name, category, creator, created, {{address_of(0x71), id_of(0x70)}});
    ASSERT_TRUE(run(store_branch_metadata(repository(true, Remote::Offline), id, std::move(blob))).has_value());
    put_mapping(name, id);
  }
  // Makes `id` the repository's default branch. The blob has to be stored first, because the key
  // in the mutable store holds the address that storing returns.
  void record_default_branch(const base::Id16& id) {
    RepositoryMetadata metadata{"repo", "", id, "main", "ci", 1};
    auto repo = repository(true, Remote::Offline);
    ContentObjectStore objects(state_content_access(repo));
    auto stored = run(store_metadata_blob(objects, repository_metadata_blob(metadata).value()));
    ASSERT_TRUE(stored.has_value());
    mutable_store->put(repository_id, repository_metadata_key(repository_id), stored->bytes);
  }
  // Returns a value, so it can't use an ASSERT macro; a failed load is reported and an empty blob
  // handed back.
  MetadataBlob metadata_of(const base::Id16& id) {
    auto blob = run(load_branch_metadata(repository(true, Remote::Offline), id));
    EXPECT_TRUE(blob.has_value()) << describe(blob);
    return blob ? std::move(*blob) : MetadataBlob{};
  }
  // A lookup error of any kind becomes nullopt.
  std::optional<base::Id16> mapped(const std::string& name) {
    auto id = run(lookup_branch_id(repository(true, Remote::Offline), name));
    return id ? std::optional<base::Id16>(*id) : std::nullopt;
  }
};

// The empty stack makes this a branch without a parent, so tests using it need no parent branch in
// place.
NewBranch root_branch(std::string name, base::Id16 id) { return NewBranch{std::move(name), id, {}, "", "me", 7}; }

TEST_F(BranchCreate, NameRules) {
  // The pairs mark the limits: 1000 characters pass and 1001 don't. 32 hex digits, the text length
  // of a 16-byte id, are refused even in mixed case, while 32 zeros pass.
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"", false},
      {std::string(1000, 'n'), true},
      {std::string(1001, 'n'), false},
      {std::string(32, '0'), true},
      {"0123456789abcdef0123456789ABCDEF", false},
      {"feature/x", true},
  };
  uint8_t next = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    // Each case gets its own id, 1 to 6. With a shared one, an accepted case would leave metadata
    // behind and turn the next creation into a restore.
    auto created = create(root_branch(c.name, id_of(next++)));
    EXPECT_EQ(created.has_value(), c.accepted) << describe(created);
    if (!c.accepted) { EXPECT_NE(describe(created).find("Invalid name"), std::string::npos); }
  }
}

TEST_F(BranchCreate, NewRootBranchWritesItsRecordsAndSendsNoEvent) {
  auto created = create(NewBranch{"main", id_of(1), {}, "team", "me", 42});
  ASSERT_TRUE(created.has_value()) << describe(created);
  EXPECT_EQ(created->id, id_of(1));
  const MetadataBlob blob = metadata_of(id_of(1));
  EXPECT_EQ(read_branch_name(blob).value_or(""), "main");
  EXPECT_EQ(read_branch_category(blob).value_or(""), "team");
  EXPECT_EQ(read_branch_created(blob), 42u);
  // Created as "main" and found as "MAIN": the lookup ignores case.
  EXPECT_EQ(mapped("MAIN"), id_of(1));
  // A root branch has a stored head that is zero. The fallback is a nonzero address, so a missing
  // head fails here instead of passing as zero.
  EXPECT_EQ(run(load_branch_head(repository(true, Remote::Offline), id_of(1))).value_or(address_of(9)), base::Address{});
  EXPECT_TRUE(g_branch_created.empty());
}

TEST_F(BranchCreate, ChildBranchStartsAtItsBranchPointAndReportsIt) {
  add_branch("main", id_of(1));
  // The branch point is nonzero, so the parent need not be the default branch and no repository
  // metadata has to be recorded.
  auto created = create(NewBranch{"topic", id_of(2), {{address_of(0x33), id_of(1)}}, "", "me", 1});
  ASSERT_TRUE(created.has_value()) << describe(created);
  EXPECT_EQ(run(load_branch_head(repository(true, Remote::Offline), id_of(2))).value_or(base::Address{}),
            address_of(0x33));
  ASSERT_EQ(g_branch_created.size(), 1u);
  EXPECT_EQ(g_branch_created[0].name, "topic");
  EXPECT_EQ(g_branch_created[0].latest, address_of(0x33));
  EXPECT_EQ(g_branch_created[0].latest_changed, 0);
  const auto stack = read_branch_stack(metadata_of(id_of(2)));
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0].parent, id_of(1));
}

TEST_F(BranchCreate, TakenNameIsRefusedAndStaleMappingIsReplaced) {
  add_branch("main", id_of(1));
  // "Main" collides with "main" despite the capital, and the error carries the spelling that was
  // asked for.
  auto taken = create(root_branch("Main", id_of(2)));
  EXPECT_EQ(failure_of(taken), std::make_pair(ErrorKind::BranchAlreadyExists, std::string("Main")));
  EXPECT_EQ(mapped("main"), id_of(1));

  put_mapping("old", id_of(5));  // an id without metadata
  LogCapture log;
  auto created = create(root_branch("old", id_of(6)));
  ASSERT_TRUE(created.has_value()) << describe(created);
  EXPECT_TRUE(log.contains("Stale name mapping for old -> "));
  EXPECT_EQ(mapped("old"), id_of(6));
}

TEST_F(BranchCreate, KnownIdIsRestoredKeepingItsRecord) {
  // Empty category and zero time are values the restore must keep, not gaps to fill from the
  // request's "filled" and 99.
  add_branch("gone", id_of(3), "", "", 0);
  put_mapping("gone", base::Id16{});  // archived: the name leads nowhere
  LogCapture log;
  // The zero parent in this stack would get a new branch refused. The restore accepts it, as it
  // keeps the stored stack and leaves this one unused.
  auto restored = create(NewBranch{"gone", id_of(3), {{address_of(0x44), base::Id16{}}}, "filled", "me", 99});
  ASSERT_TRUE(restored.has_value()) << describe(restored);
  EXPECT_TRUE(log.contains("Restoring deleted branch 'gone' ("));
  const MetadataBlob blob = metadata_of(id_of(3));
  EXPECT_EQ(read_branch_category(blob).value_or(""), "");
  EXPECT_EQ(read_branch_created(blob), 0u) << "a readable value is kept";
  EXPECT_EQ(read_branch_stack(blob)[0].branch_point, address_of(0x71)) << "the old stack stays";
  EXPECT_EQ(mapped("gone"), id_of(3));
  EXPECT_TRUE(g_branch_created.empty()) << "a restore sends no event";
}

TEST_F(BranchCreate, RestoreUnderNewNameNeedsTheOldNameFree) {
  add_branch("old", id_of(3));
  add_branch("other", id_of(4));
  // The metadata of id 3 still says "old", but that name now leads to the live branch 4. Restoring
  // 3 under "new" is therefore refused, and the error names "old", not the requested name.
  put_mapping("old", id_of(4));
  auto refused = create(root_branch("new", id_of(3)));
  EXPECT_EQ(failure_of(refused), std::make_pair(ErrorKind::BranchAlreadyExists, std::string("old")));

  // With the old name leading nowhere, the same request passes and also rewrites the name inside
  // the metadata.
  put_mapping("old", base::Id16{});
  auto renamed = create(root_branch("new", id_of(3)));
  ASSERT_TRUE(renamed.has_value()) << describe(renamed);
  EXPECT_EQ(read_branch_name(metadata_of(id_of(3))).value_or(""), "new");
  EXPECT_EQ(mapped("new"), id_of(3));
}

TEST_F(BranchCreate, ParentRulesRefuseBeforeAnythingIsWritten) {
  add_branch("mine", id_of(1), "personal");
  add_branch("main", id_of(2));
  add_branch("side", id_of(3));
  // Only the start-of-history rule needs this record: it compares the parent with the default
  // branch, here id 2.
  record_default_branch(id_of(2));
  const struct {
    const char* label;
    BranchStackEntry first;
    const char* logged;
  } cases[] = {
      {"zero parent", {address_of(1), base::Id16{}}, "Branch cannot have zero parent"},
      {"itself", {address_of(1), id_of(9)}, "Branch cannot have itself as parent"},
      {"personal", {address_of(1), id_of(1)}, "Branch cannot have a personal branch as parent"},
      {"start of history off the default", {base::Address{}, id_of(3)},
       "Zero parent revision but parent branch is not default branch"},
  };
  // All cases share the name "topic" and id 9, which works only while each refusal writes nothing:
  // a leftover mapping or metadata record would send the next case down the taken-name or restore
  // path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    auto refused = create(NewBranch{"topic", id_of(9), {c.first}, "", "me", 1});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(describe(refused).find("Invalid parent"), std::string::npos);
    // The returned error says just "Invalid parent"; the log line tells which rule refused.
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_FALSE(mapped("topic").has_value());
    EXPECT_FALSE(raw_value("branch-metadata", id_of(9)).has_value());
  }
  // The same zero revision is accepted once the parent is the default branch.
  auto from_default = create(NewBranch{"topic", id_of(9), {{base::Address{}, id_of(2)}}, "", "me", 1});
  EXPECT_TRUE(from_default.has_value()) << describe(from_default);
}

TEST_F(BranchCreate, StartOfHistoryNeedsTheRepositoryMetadata) {
  // `main` exists but `record_default_branch` isn't called, so the check can't learn which branch
  // is the default. The creation fails on that load, and the reason is found in the error's trace.
  add_branch("main", id_of(2));
  auto refused = create(NewBranch{"topic", id_of(9), {{base::Address{}, id_of(2)}}, "", "me", 1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trace_has(refused.error(), "Failed to load repository metadata for parent validation"))
      << error_set::traced_debug_string(refused.error());
}

TEST_F(BranchCreate, ValidateOnlyReportsButWritesNothing) {
  add_branch("main", id_of(1));
  // Taken after `add_branch`, whose own writes would otherwise be counted.
  const int stores_before = mutable_store->stores;
  auto checked = create(NewBranch{"topic", id_of(2), {{address_of(0x33), id_of(1)}}, "", "me", 1},
                        BranchCreateOptions{true});
  ASSERT_TRUE(checked.has_value()) << describe(checked);
  EXPECT_EQ(mutable_store->stores.load(), stores_before);
  // The event is sent even though nothing was stored, so receiving it doesn't prove that the
  // branch exists.
  ASSERT_EQ(g_branch_created.size(), 1u);
  EXPECT_EQ(g_branch_created[0].latest_changed, 0);
}

}  // namespace
}  // namespace vesk::revision::testing
