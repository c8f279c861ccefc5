// Creating a branch a switch needs, with the ancestors this repository lacks, from the server's
// records: a chain of missing ancestors is created oldest first, each at its own server head; a
// present ancestor is left alone; an ancestor the server does not know fails the call.
#include "revision/sync/branch_ancestors.h"

#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "../branch/branch_fixture.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

// The context of the newest frame that carries one.
template <class E>
std::string newest_context(const error_set::Traced<E>& error) {
  for (size_t i = error.trace.locations.size(); i > 0; --i) {
    const auto& frame = error.trace.locations[i - 1];
    if (frame.context) return std::string(frame.context.view());
  }
  return {};
}

class BranchAncestors : public BranchTest {
 protected:
  // A branch the server knows: its metadata blob (stored under a throwaway id so that this
  // repository holds no record of it) and its head.
  void on_server(const base::Id16& id, std::string_view name, std::vector<BranchStackEntry> stack, uint8_t head) {
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, id, name, "", "ci", 1, std::move(stack));
    auto stored = run(store_branch_metadata(repository(), id_of(0xEE), std::move(blob)));
    ASSERT_TRUE(stored.has_value());
    server->by_id[id] = RemoteBranchInfo{id, address_of(head), *stored, false};
  }
  void held_here(const base::Id16& id, std::string_view name) {
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, id, name, "", "ci", 1, {});
    ASSERT_TRUE(run(store_branch_metadata(repository(), id, std::move(blob))).has_value());
    ASSERT_TRUE(run(store_branch_name_mapping(repository(), std::string(name), id)).has_value());
  }
  Result<void, error_set::CallError> ensure(const base::Id16& id) {
    return run(ensure_branch_with_ancestors(repository(), id));
  }
  std::optional<base::Address> head_of(const base::Id16& id) {
    auto head = run(load_branch_head(repository(), id));
    if (!head) return std::nullopt;
    return *head;
  }
  bool named(std::string name, const base::Id16& id) {
    auto mapped = run(resolve_branch_id_by_name(repository(), std::move(name)));
    return mapped && *mapped == id;
  }

  const base::Id16 root = id_of(1), middle = id_of(2), leaf = id_of(3);
};

TEST_F(BranchAncestors, AChainOfMissingAncestorsIsCreatedOldestFirst) {
  on_server(root, "root", {}, 0x10);
  on_server(middle, "middle", {{address_of(0x10), root}}, 0x20);
  on_server(leaf, "leaf", {{address_of(0x20), middle}, {address_of(0x10), root}}, 0x30);
  LogCapture log;
  auto created = ensure(leaf);
  ASSERT_TRUE(created.has_value()) << describe(created);

  const std::pair<base::Id16, std::pair<const char*, uint8_t>> expected[] = {
      {root, {"root", 0x10}}, {middle, {"middle", 0x20}}, {leaf, {"leaf", 0x30}}};
  for (const auto& [id, name_head] : expected) {
    EXPECT_EQ(head_of(id), address_of(name_head.second)) << name_head.first;
    EXPECT_TRUE(named(name_head.first, id)) << name_head.first;
  }
  std::vector<std::string> lines;
  for (const LogRecord& record : log.take()) {
    if (record.message.starts_with("Created branch ")) lines.push_back(record.message);
  }
  const std::string h10 = base::address32_to_hex_string(address_of(0x10));
  const std::string h20 = base::address32_to_hex_string(address_of(0x20));
  const std::string h30 = base::address32_to_hex_string(address_of(0x30));
  EXPECT_EQ(lines, (std::vector<std::string>{"Created branch root at revision " + h10,
                                             "Created branch middle at revision " + h20,
                                             "Created branch leaf at revision " + h30}));
  ASSERT_TRUE(ensure(leaf).has_value()) << "a branch held here is left alone";
}

TEST_F(BranchAncestors, AnAncestorHeldHereIsLeftAlone) {
  held_here(root, "root");
  put_value(kBranchHeadValue, root, address_of(0x44));
  on_server(root, "root-on-server", {}, 0x10);
  on_server(middle, "middle", {{address_of(0x10), root}}, 0x20);
  ASSERT_TRUE(ensure(middle).has_value());
  EXPECT_EQ(head_of(middle), address_of(0x20));
  EXPECT_EQ(head_of(root), address_of(0x44));
  EXPECT_TRUE(named("root", root));
  EXPECT_FALSE(named("root-on-server", root));
}

TEST_F(BranchAncestors, AnAncestorTheServerLacksFailsAfterNothingIsCreated) {
  on_server(middle, "middle", {{address_of(0x10), root}}, 0x20);
  auto created = ensure(middle);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(newest_context(created.error()), "Branch not found");
  EXPECT_EQ(raw_value(kBranchHeadValue, middle), std::nullopt);
  EXPECT_EQ(raw_value(kBranchMetadataValue, middle), std::nullopt);
  EXPECT_FALSE(named("middle", middle));
}

// A server whose ancestry loops back (or names more ancestors than the stack holds) cannot make
// the recursion run on.
TEST_F(BranchAncestors, AnAncestryLongerThanTheStackIsRefused) {
  on_server(root, "root", {{address_of(0x30), leaf}}, 0x10);
  on_server(middle, "middle", {{address_of(0x10), root}}, 0x20);
  on_server(leaf, "leaf", {{address_of(0x20), middle}}, 0x30);
  auto created = ensure(leaf);
  ASSERT_FALSE(created.has_value());
  EXPECT_NE(describe(created).find("Invalid parent"), std::string::npos) << describe(created);
  for (const base::Id16& id : {leaf, middle}) EXPECT_EQ(raw_value(kBranchHeadValue, id), std::nullopt);
}

}  // namespace
}  // namespace vesk::revision::testing
