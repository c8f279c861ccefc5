// The states a working copy stands on, read through its anchors, and the revision metadata a
// state names.
#include <gtest/gtest.h>

#include "revision/metadata/metadata_storage.h"
#include "revision/state/current_states.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

using AnchorResult = Result<base::Address, error_set::AccessError>;
using StagedResult = Result<std::optional<base::Address>, error_set::AccessError>;

// Answers with the two results given at construction, values or errors alike. The members are
// copied out, so the anchors can be loaded repeatedly with the same outcome.
class FixedAnchors final : public StateAnchors {
 public:
  FixedAnchors(AnchorResult current, StagedResult staged)
      : current_(std::move(current)), staged_(std::move(staged)) {}
  asio::awaitable<AnchorResult> load_current_anchor() override { co_return current_; }
  asio::awaitable<StagedResult> load_staged_anchor() override { co_return staged_; }

 private:
  AnchorResult current_;
  StagedResult staged_;
};

// The error an anchor gives in these tests when it cannot be read.
error_set::Traced<error_set::AccessError> write_required() {
  return error_set::make_traced(error_set::AccessError(error_set::WriteRequired{}));
}

// A stored state whose revision number is `number`, so that states of different numbers differ.
base::Address stored_state(const std::shared_ptr<MemoryRepository>& repo, uint64_t number,
                           base::Address metadata = {}) {
  // The revision number is part of the stored header, so it decides the address: numbers 1 and 2
  // give two different states. If storing fails, the expectation records it and the zero address
  // is returned, which would load as the empty state.
  auto state = new_empty_state();
  set_state_revision_number(*state, number);
  if (metadata != base::Address{}) set_state_metadata_address(*state, metadata);
  auto address = run(store_revision_state(state, repo));
  EXPECT_TRUE(address);
  return address.value_or(base::Address{});
}

// Loading a state costs one repository read, which lets the read count show whether a staged state
// was loaded at all. Only an anchor naming a different state leads to the second read; one equal
// to the current anchor, an absent one and an unreadable one all leave staged empty without an
// error.
TEST(CurrentStates, StagedStateOnlyWhenItsAnchorNamesAnotherState) {
  auto repo = new_memory_repository();
  const base::Address current = stored_state(repo, 1);
  const base::Address staged = stored_state(repo, 2);
  struct Case {
    const char* name;
    StagedResult staged_anchor;
    std::optional<uint64_t> staged_number;
    size_t reads;
  };
  const Case cases[] = {{"different", staged, 2, 2},
                        {"same as current", std::optional(current), std::nullopt, 1},
                        {"none", std::optional<base::Address>(), std::nullopt, 1},
                        {"unreadable", StagedResult(std::unexpected(write_required())), std::nullopt, 1}};
  for (const Case& c : cases) {
    FixedAnchors anchors(current, c.staged_anchor);
    // The repository is shared by all cases and its counter keeps growing, so each case measures
    // the difference from here.
    const size_t reads_before = repo->reads();
    auto states = run(load_current_and_staged_states(anchors, *repo));
    ASSERT_TRUE(states) << c.name;
    EXPECT_EQ(state_revision_number(*states->current), 1u) << c.name;
    EXPECT_EQ(states->staged.has_value(), c.staged_number.has_value()) << c.name;
    if (states->staged) {
      EXPECT_EQ(state_revision_number(**states->staged), *c.staged_number);
    }
    EXPECT_EQ(repo->reads() - reads_before, c.reads) << c.name;
  }
}

TEST(CurrentStates, Failures) {
  auto repo = new_memory_repository();
  const base::Address current = stored_state(repo, 1);
  base::Address missing;
  missing.bytes[0] = 0xAB;

  // The current anchor is indispensable: its error fails the load even though the staged anchor
  // names a good state. The caller sees Internal, not the anchor's own error.
  FixedAnchors no_current{AnchorResult(std::unexpected(write_required())), std::optional(current)};
  auto anchor_failed = run(load_current_and_staged_states(no_current, *repo));
  ASSERT_FALSE(anchor_failed);
  EXPECT_TRUE(anchor_failed.error().inner.is<error_set::Internal>());
  EXPECT_TRUE(trace_has(anchor_failed.error(), "Failed to deserialize anchor"));

  FixedAnchors missing_current(missing, std::optional<base::Address>());
  auto current_missing = run(load_current_and_staged_states(missing_current, *repo));
  ASSERT_FALSE(current_missing);
  EXPECT_TRUE(current_missing.error().inner.is<error_set::NotFound>());

  // An unreadable staged anchor is tolerated, but one that can be read and names a state the
  // repository lacks fails the whole load.
  FixedAnchors missing_staged(current, std::optional(missing));
  auto staged_missing = run(load_current_and_staged_states(missing_staged, *repo));
  ASSERT_FALSE(staged_missing);
  EXPECT_TRUE(staged_missing.error().inner.is<error_set::NotFound>());
}

// The zero address stands for a state without content, so it is produced without a single read and
// keeps the zero address as its own.
TEST(CurrentStates, TheZeroCurrentAnchorIsTheEmptyState) {
  auto repo = new_memory_repository();
  FixedAnchors anchors(base::Address{}, std::optional<base::Address>());
  auto states = run(load_current_and_staged_states(anchors, *repo));
  ASSERT_TRUE(states);
  EXPECT_EQ(revision_state_address(*states->current), base::Address{});
  EXPECT_EQ(repo->reads(), 0u);
}

TEST(StateMetadata, FieldsAndBranchOfTheBlobTheHeaderNames) {
  auto repo = new_memory_repository();
  MetadataBlob blob;
  metadata_blob_set_string(blob, "message", "first");
  metadata_blob_set_u64(blob, "timestamp", 77);
  base::Id16 branch;
  // One non-zero byte is enough to tell this branch from the zero id that stands for no branch.
  branch.bytes[3] = 3;
  metadata_blob_set_branch(blob, branch);
  auto blob_address = run(store_metadata_blob(*repo, blob));
  ASSERT_TRUE(blob_address);
  // The state is stored and loaded again, so the blob is found through the address in the stored
  // header.
  auto state = run(deserialize_state(stored_state(repo, 1, *blob_address), *repo)).value();

  auto fields = run(load_state_metadata(state, *repo));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->message, "first");
  EXPECT_EQ(fields->timestamp, 77u);
  EXPECT_EQ(fields->branch, branch);
  EXPECT_EQ(run(state_metadata_branch(state, *repo)), branch);

  // A state that names no metadata is valid: it yields default fields and the zero branch instead
  // of an error.
  auto without = new_empty_state();
  auto defaults = run(load_state_metadata(without, *repo));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, RevisionMetadataFields{});
  EXPECT_EQ(run(state_metadata_branch(without, *repo)), base::Id16{});
}

TEST(StateMetadata, UnreadableOrMisfitMetadata) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  // The address must be non-zero, or the state would count as having no metadata and the load
  // would succeed.
  base::Address missing;
  missing.bytes[1] = 1;
  set_state_metadata_address(*state, missing);
  auto failed = run(load_state_metadata(state, *repo));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(trace_has(failed.error(), "Failed to deserialize metadata"));
  EXPECT_TRUE(trace_has(failed.error(), "reading metadata"));
  // The branch lookup has no way to report an error to its caller; the same missing blob that
  // fails load_state_metadata gives the zero id here.
  EXPECT_EQ(run(state_metadata_branch(state, *repo)), base::Id16{});

  // 15 bytes are one short of an id. The value is rejected as a whole, giving the zero id and not
  // a partly filled branch.
  MetadataBlob short_branch;
  metadata_blob_set_binary(short_branch, "branch", std::vector<uint8_t>(15, 9));
  set_state_metadata_address(*state, run(store_metadata_blob(*repo, short_branch)).value());
  EXPECT_EQ(run(state_metadata_branch(state, *repo)), base::Id16{});
}

}  // namespace
}  // namespace vesk::revision::testing
