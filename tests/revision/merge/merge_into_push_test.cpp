// Merging the current branch into a target branch that it has caught up with, through to the
// server: the target head T on the server is the parent of the current revision C, so the merge
// builds a revision with T as parent and C as merge parent, uploads what the server lacks and asks
// the server to move the target branch; the server's answer decides the outcome.
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/merge/merge_into.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/state_header.h"
#include "../branch/push_fixture.h"
#include "merge_fixture.h"

namespace vesk::revision::testing {
namespace {

class MergeIntoPush : public MergeTest {
 protected:
  void SetUp() override {
    MergeTest::SetUp();
    RepositoryContext built = new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                                     connection_state::Connected{push_connection},
                                                     std::make_shared<FilterPair>(), true);
    writable = std::make_shared<RepositoryContext>(with_write_token(std::move(built), token));
    states = repository_states(writable);

    target_head = store_revision({{"a.txt", "one"}}, base::Address{}, 1, target);
    current = store_revision({{"a.txt", "one"}, {"b.txt", "bee"}}, target_head, 2, source);
    // The working tree stands on the current revision.
    write_file("a.txt", "one");
    write_file("b.txt", "bee");
    ASSERT_TRUE(run(store_current_anchor(writable, current)));
    ASSERT_TRUE(run(store_current_anchor_branch(writable, source)));
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, source, "source", "", "ci", 1, {{target_head, target}});
    ASSERT_TRUE(run(store_branch_metadata(writable, source, std::move(blob))).has_value());
    ASSERT_TRUE(run(store_branch_name_mapping(writable, "source", source)).has_value());
    ASSERT_TRUE(run(store_branch_head(writable, source, current, true)).has_value());
    revisions->by_id[target] = RemoteBranchInfo{target, target_head, base::Address{}, false};
    // The content went to the server as it was written: it holds every fragment already.
    remote_storage->answer = [](const PushAddresses& batch) { return std::vector<uint8_t>(batch.size(), 0); };
  }

  base::Address store_revision(const std::vector<std::pair<std::string, std::string>>& files,
                               const base::Address& parent, uint64_t number, const base::Id16& on) {
    StateRef state = new_empty_state();
    for (const auto& [name, text] : files) {
      Node record = file_record(name, text.size());
      record.address = content_of(text);
      EXPECT_TRUE(run(create_node(state, *states, record, name, kRootNode)).has_value());
    }
    MetadataBlob blob = new_metadata_buffer();
    metadata_blob_set_branch(blob, on);
    metadata_blob_set_string(blob, "message", "revision " + std::to_string(number));
    auto metadata = run(store_metadata_blob(states->objects(), blob));
    EXPECT_TRUE(metadata.has_value());
    set_state_metadata_address(*state, metadata.value_or(base::Address{}));
    set_state_parent(*state, parent);
    set_state_revision_number(*state, number);
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }

  MergeResult<void> merge_into() {
    MergeIntoRequest request;
    request.repository = writable;
    request.target_branch = target;
    request.message = "merged into target";
    return run(merge_into_branch(std::move(request)));
  }

  const MergeEvent* last_of(uint32_t type) const {
    const MergeEvent* found = nullptr;
    for (const MergeEvent& e : g_merge_events) {
      if (e.type == type) found = &e;
    }
    return found;
  }

  const base::Id16 source = id_of(0x42), target = id_of(0x43);
  base::Address target_head, current;
  std::shared_ptr<PushRevisionClient> revisions = std::make_shared<PushRevisionClient>();
  std::shared_ptr<PushQueryingRemote> remote_storage = std::make_shared<PushQueryingRemote>();
  std::shared_ptr<PushConnection> push_connection = std::make_shared<PushConnection>(revisions, remote_storage);
};

TEST_F(MergeIntoPush, CommitsOnTheTargetHeadAndPublishesIt) {
  const base::Address staged_before = staged_anchor();
  auto merged = merge_into();
  ASSERT_TRUE(merged.has_value()) << failure_text(merged);

  const std::vector<uint32_t> expected_types{33, 34, 35, 40, 41, 36};
  // The merge-into events; upload progress ticks (37) come as many as the upload's seconds.
  std::vector<uint32_t> types = event_types();
  std::erase_if(types, [](uint32_t type) { return type < 33 || type > 41 || type == 37; });
  ASSERT_GE(types.size(), expected_types.size() + 2);
  EXPECT_EQ(std::vector<uint32_t>(types.begin(), types.begin() + 6), expected_types);
  EXPECT_EQ(std::vector<uint32_t>(types.end() - 2, types.end()), (std::vector<uint32_t>{38, 39}));
  EXPECT_EQ(paths_of(34), std::vector<std::string>{"b.txt"});
  for (uint32_t type : {33u, 35u, 40u, 41u}) EXPECT_EQ(last_of(type)->count, 1u) << type;

  ASSERT_EQ(revisions->pushed.size(), 1u);
  const auto& pushed = revisions->pushed[0];
  EXPECT_EQ(pushed.branch, target);
  EXPECT_FALSE(pushed.force);
  EXPECT_FALSE(pushed.fast_forward_merge);
  EXPECT_FALSE(remote_storage->batches.empty()) << "the server was asked which fragments it lacks";
  EXPECT_EQ(last_of(38)->count, 0u) << "nothing to upload";
  const MergeEvent* end = last_of(39);
  EXPECT_EQ(std::memcmp(end->end.revision.bytes, pushed.revision.bytes.data(), 32), 0);

  auto made = run(deserialize_state(pushed.revision, *states));
  ASSERT_TRUE(made.has_value());
  const auto [parent, merge_parent] = state_parents(**made);
  EXPECT_EQ(parent, target_head);
  EXPECT_EQ(merge_parent, current);
  EXPECT_EQ(state_revision_number(**made), 3u);
  auto found = run(find_node_link(*made, *states, "b.txt"));
  ASSERT_TRUE(found.has_value());
  EXPECT_NE(found->node, kNoNode);
  auto metadata = run(load_metadata_blob(states->objects(), state_metadata_address(**made)));
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata_blob_get_branch(*metadata).value_or(base::Id16{}), target);
  EXPECT_EQ(metadata_blob_get_str(*metadata, "message").value_or(""), "merged into target");

  auto anchor = run(load_current_anchor(writable));
  ASSERT_TRUE(anchor.has_value());
  EXPECT_EQ(anchor->address, current);
  EXPECT_EQ(anchor->branch, source);
  EXPECT_EQ(staged_anchor(), staged_before);
}

// The server's answer to the push: a refusal names the revision the server reports, and the call
// sends no end event.
TEST_F(MergeIntoPush, TheServersAnswerDecides) {
  const base::Address elsewhere = address_of(0x77);
  struct Case {
    BranchPushAnswer answer;
    std::string text;
  };
  const Case cases[] = {
      {{elsewhere, 9, true, std::nullopt},
       "Branch was fast-forward merged to revision " + base::address32_to_hex_string(elsewhere)},
      {{elsewhere, 0, false, std::nullopt},
       "Branch on remote has moved to revision " + base::address32_to_hex_string(elsewhere)},
  };
  for (const Case& c : cases) {
    g_merge_events.clear();
    revisions->push_answer = c.answer;
    auto merged = merge_into();
    ASSERT_FALSE(merged.has_value()) << c.text;
    EXPECT_EQ(merged.error().inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_NE(failure_text(merged).find(c.text), std::string::npos) << failure_text(merged);
    EXPECT_EQ(last_of(39), nullptr) << c.text;
  }
}

// A target that moved on the server past what the current branch has merged is refused before
// anything is built or pushed.
TEST_F(MergeIntoPush, ATargetThatMovedOnIsRefused) {
  revisions->by_id[target].latest = store_revision({{"a.txt", "two"}}, target_head, 2, target);
  auto merged = merge_into();
  ASSERT_FALSE(merged.has_value());
  EXPECT_NE(failure_text(merged).find("Target branch to merge into has a newer revision, merge target branch first"),
            std::string::npos)
      << failure_text(merged);
  EXPECT_TRUE(revisions->pushed.empty());
  EXPECT_TRUE(g_merge_events.empty());
}

}  // namespace
}  // namespace vesk::revision::testing
