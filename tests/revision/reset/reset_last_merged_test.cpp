// The reset of paths to where they were last merged from a source branch: "topic" started from
// "main" at revision B; a.txt was never merged from main since, so it goes back to B's content;
// b.txt came in through a merge of main's M1 and was edited after it, so it goes back to the merge.
#include "revision/reset/reset_last_merged.h"

#include "revision/state/file_metadata_blocks.h"
#include "../sync/sync_fixture.h"

namespace vesk::revision::testing {
namespace {

base::Id16 branch_id(uint8_t fill) {
  base::Id16 id;
  id.bytes.fill(fill);
  return id;
}

class ResetToLastMerged : public SyncTest {
 protected:
  struct Revision {
    std::vector<std::pair<std::string, std::string>> files;
    base::Address parent;
    base::Address merge_parent;
    uint64_t number = 0;
    base::Id16 on;
    // The file whose branch history points to `changed_in`.
    std::optional<std::pair<std::string, base::Address>> history{};
  };

  void SetUp() override {
    add_branch("main", main_branch, {});
    const base::Address b = revision({{{"a.txt", "base"}}, {}, {}, 1, main_branch});
    branch_point = b;
    add_branch("topic", topic, {{b, main_branch}});
    const base::Address m1 = revision({{{"a.txt", "base"}, {"b.txt", "from main"}}, b, {}, 2, main_branch});
    const base::Address t1 = revision({{{"a.txt", "topic edit"}}, b, {}, 2, topic});
    const base::Address merge =
        revision({{{"a.txt", "topic edit"}, {"b.txt", "from main"}}, t1, m1, 3, topic, std::pair("b.txt", m1)});
    current_revision =
        revision({{{"a.txt", "topic edit"}, {"b.txt", "edited on topic"}}, merge, {}, 4, topic,
                  std::pair("b.txt", merge)});
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"a.txt", "topic edit"}, {"b.txt", "edited on topic"}}) {
      std::ofstream(at(name), std::ios::binary) << text;
    }
    ASSERT_TRUE(run(store_current_anchor(repository, current_revision)).has_value());
    ASSERT_TRUE(run(store_current_anchor_branch(repository, topic)).has_value());
  }

  base::Address revision(const Revision& r) {
    StateRef state = new_empty_state();
    std::map<std::string, NodeId> nodes;
    for (const auto& [name, text] : r.files) nodes[name] = add_file(state, name, text, kRootNode);
    MetadataBlob blob = new_metadata_buffer();
    metadata_blob_set_branch(blob, r.on);
    auto address = run(store_metadata_blob(states->objects(), blob));
    EXPECT_TRUE(address.has_value());
    set_state_metadata_address(*state, address.value_or(base::Address{}));
    if (r.history) {
      const NodeId node = nodes[r.history->first];
      auto block = run(get_file_metadata_block(state, *states, node_block_of(node)));
      EXPECT_TRUE(block.has_value());
      NodeFileMetadata record;
      record.revision[0] = r.history->second;
      set_file_metadata_record(*state, *block, node_block_of(node), node_slot_of(node), record);
    }
    set_state_parent(*state, r.parent);
    if (r.merge_parent != base::Address{}) set_state_merge_parent(*state, r.merge_parent);
    set_state_revision_number(*state, r.number);
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }

  FileResetResult<void> reset(std::vector<std::string> names, std::string source = "main") {
    LastMergedResetRequest request;
    for (const std::string& name : names) request.paths.push_back(at(name).string());
    request.branch = std::move(source);
    return run(reset_to_last_merged(repository, std::move(request)));
  }

  const base::Id16 main_branch = branch_id(0x31), topic = branch_id(0x32);
  base::Address current_revision, branch_point;
};

TEST_F(ResetToLastMerged, EachPathGoesBackToItsLastMergeOrToTheBranchPoint) {
  auto reset_done = reset({"a.txt", "b.txt"});
  ASSERT_TRUE(reset_done.has_value()) << failure(reset_done);
  EXPECT_EQ(read_text(at("a.txt")), "base") << "never merged: the branch point";
  EXPECT_EQ(read_text(at("b.txt")), "from main") << "the revision that merged it";
  EXPECT_EQ(current(), current_revision) << "no revision or anchor is written";
}

// A merge from another branch than the one named does not count: with "other" named (topic also
// started from it at B), b.txt goes to the branch point, which lacks it.
TEST_F(ResetToLastMerged, AMergeFromAnotherBranchDoesNotCount) {
  const base::Id16 other = branch_id(0x33);
  add_branch("other", other, {});
  add_branch("topic", topic, {{branch_point, main_branch}, {branch_point, other}});
  auto reset_done = reset({"b.txt"}, "other");
  ASSERT_TRUE(reset_done.has_value()) << failure(reset_done);
  EXPECT_FALSE(std::filesystem::exists(at("b.txt")));
  EXPECT_EQ(read_text(at("a.txt")), "topic edit") << "a path not named stays";
}

}  // namespace
}  // namespace vesk::revision::testing
