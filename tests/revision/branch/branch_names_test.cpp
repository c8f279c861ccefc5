/*
 * Checks how a branch name becomes a branch id, and which names are allowed. Resolving tries a hex
 * id first, then the local mapping, then the server, and last an id hashed from the name, which
 * counts only if a head is stored under it. What the server or the last step finds is cached
 * locally when the repository can write. The tests steer each step through the fixture's store and
 * server and count the reads, stores and requests to see which steps ran.
 */
#include "revision/branch/branch_names.h"

#include <gtest/gtest.h>

#include "branch_fixture.h"
#include "revision/branch/branch_values.h"
#include "revision/state/state_helpers.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// Hashes the name's bytes exactly as written, so "Legacy" and "legacy" give different ids,
// although a stored mapping matches both spellings.
base::Id16 derived_id(std::string_view name) {
  return hash_to_id16(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

class BranchNames : public BranchTest {
 protected:
  // Reads the stored value straight from the mutable store, so a test sees its bytes without going
  // through the lookup under test.
  std::optional<storage::MutableValue> raw_mapping(std::string_view name) const {
    return mutable_store->raw(repository_id, branch_name_key(kStoreKeyNamespace, "id", name));
  }
};

TEST_F(BranchNames, MappingIsTheIdWidenedWithZerosAndMatchesRegardlessOfCase) {
  auto repo = repository();
  ASSERT_TRUE(run(store_branch_name_mapping(repo, "Feature", id_of(0x31))));
  storage::MutableValue expected{};
  // The first 16 bytes are the id and the rest stay zero, since a store value is wider than an id.
  std::fill_n(expected.begin(), 16, 0x31);
  EXPECT_EQ(raw_mapping("feature"), expected);
  for (const char* name : {"Feature", "feature", "FEATURE"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(lookup_branch_id(repo, name)), id_of(0x31));
    EXPECT_EQ(run(resolve_branch_id_by_name(repo, name)), id_of(0x31));
  }
  EXPECT_TRUE(server->requests.empty());
}

TEST_F(BranchNames, AnUnmappedNameIsNotFoundAsTheCallerWroteIt) {
  auto repo = repository();
  EXPECT_EQ(failure_of(run(lookup_branch_id(repo, "MAIN"))), std::pair(ErrorKind::BranchNotFound, std::string("MAIN")));
  put_mapping("main", id_of(1));
  // Storing a zero id over an existing mapping makes the name unmapped again, so a zero id can
  // never be a lookup's answer.
  ASSERT_TRUE(run(store_branch_name_mapping(repo, "main", base::Id16{})));
  EXPECT_EQ(failure_of(run(lookup_branch_id(repo, "Main"))).first, ErrorKind::BranchNotFound);
}

TEST_F(BranchNames, LookupStoreFailuresCarryTheResolveContext) {
  const struct {
    ErrorKind store_kind;
    // How often the resolve message appears in the trace: twice for Disconnected, once for
    // Internal. A plain check for its presence would not notice a change between the two.
    size_t messages;
  } cases[] = {{ErrorKind::Disconnected, 2}, {ErrorKind::Internal, 1}};
  auto repo = repository();
  for (const auto& c : cases) {
    mutable_store->fail_gets = c.store_kind;
    auto found = run(lookup_branch_id(repo, "main"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().inner.kind(), c.store_kind);
    EXPECT_EQ(trace_count(found.error(), kFailedToResolveBranchName), c.messages);
  }
}

TEST_F(BranchNames, MappingNeedsTheWriteTokenAndReportsStoreFailures) {
  auto refused = run(store_branch_name_mapping(repository(false), "main", id_of(1)));
  EXPECT_EQ(failure_of(refused).first, ErrorKind::WriteRequired);
  // The missing token is noticed before the store is touched.
  EXPECT_EQ(mutable_store->stores, 0);

  mutable_store->fail_stores = ErrorKind::Disconnected;
  auto failed = run(store_branch_name_mapping(repository(), "main", id_of(1)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().inner.kind(), ErrorKind::Disconnected);
  EXPECT_TRUE(trace_has(failed.error(), "Failed to store name-to-id mapping"));
}

TEST_F(BranchNames, AHexIdResolvesAtOnceButThirtyTwoZerosAreAName) {
  auto repo = repository();
  base::Id16 expected;
  // The bytes run from AB to BA in hex, and the text below spells them in mixed case.
  for (size_t i = 0; i < 16; ++i) expected.bytes[i] = static_cast<uint8_t>(0xAB + i);
  auto mixed = run(resolve_branch_id_by_name(repo, "abACadAEafB0b1B2b3B4b5b6b7B8B9bA"));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, expected);
  // An id in hex form is decoded from the text itself, without a look at the local store or the
  // server.
  EXPECT_EQ(mutable_store->gets, 0);
  EXPECT_TRUE(server->requests.empty());

  // Thirty-two zeros would decode to the zero id, which stands for no branch, so the text is
  // looked up as a name instead.
  const std::string zeros(32, '0');
  put_mapping(zeros, id_of(9));
  EXPECT_EQ(run(resolve_branch_id_by_name(repo, zeros)), id_of(9));
}

TEST_F(BranchNames, TheServersAnswerIsCachedAsMappingAndMetadataAddressWithoutHead) {
  server->by_name["Release"] = RemoteBranchInfo{id_of(0x61), address_of(0x62), address_of(0x63), false};
  auto resolved = run(resolve_branch_id_by_name(repository(), "Release"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, id_of(0x61));
  ASSERT_EQ(server->requests.size(), 1u);
  EXPECT_FALSE(server->requests[0].id);
  EXPECT_EQ(server->requests[0].name, "Release");
  EXPECT_EQ(raw_mapping("release").value()[0], 0x61);
  EXPECT_EQ(raw_value(kBranchMetadataValue, id_of(0x61)), address_of(0x63).bytes);
  EXPECT_FALSE(raw_value(kBranchHeadValue, id_of(0x61)));
  // Exactly two values are cached, the mapping and the metadata address. The server's latest
  // revision is not taken over as the local head.
  EXPECT_EQ(mutable_store->size(), 2u);
}

TEST_F(BranchNames, AReadOnlyContextResolvesThroughTheServerWithoutCaching) {
  server->by_name["release"] = RemoteBranchInfo{id_of(0x61), address_of(0x62), address_of(0x63), false};
  EXPECT_EQ(run(resolve_branch_id_by_name(repository(false), "release")), id_of(0x61));
  EXPECT_EQ(mutable_store->size(), 0u);
}

TEST_F(BranchNames, TheNameDerivedIdNeedsAStoredHead) {
  const base::Id16 derived = derived_id("Legacy");
  // The server answers with a zero id, which counts as no answer, so the connected case goes on to
  // the last step just as the offline one does.
  server->by_name["Legacy"] = RemoteBranchInfo{base::Id16{}, address_of(1), address_of(2), false};
  for (Remote remote : {Remote::Offline, Remote::Connected}) {
    auto missing = run(resolve_branch_id_by_name(repository(true, remote), "Legacy"));
    EXPECT_EQ(failure_of(missing), std::pair(ErrorKind::BranchNotFound, std::string("Legacy")));
  }
  EXPECT_FALSE(raw_mapping("legacy"));

  // A head stored under the hashed id is the evidence that the branch exists. With it the name
  // resolves offline, and the mapping that was absent before is written.
  put_value(kBranchHeadValue, derived, address_of(0x55));
  auto found = run(resolve_branch_id_by_name(repository(true, Remote::Offline), "Legacy"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, derived);
  EXPECT_EQ(raw_mapping("legacy").value()[0], derived.bytes[0]);
}

TEST_F(BranchNames, EveryFailureBeforeTheLastStepIsDroppedForBranchNotFound) {
  mutable_store->fail_gets = ErrorKind::Disconnected;
  server->failure = ErrorKind::Disconnected;
  auto resolved = run(resolve_branch_id_by_name(repository(true, Remote::Failed), "topic"));
  EXPECT_EQ(failure_of(resolved), std::pair(ErrorKind::BranchNotFound, std::string("topic")));
  // A working connection that offers no branch service ends the same way as a failed one.
  connection->no_service = true;
  resolved = run(resolve_branch_id_by_name(repository(), "topic"));
  EXPECT_EQ(failure_of(resolved), std::pair(ErrorKind::BranchNotFound, std::string("topic")));
}

TEST(BranchNameRule, LengthAndHexIdForm) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"", false},
      {"a", true},
      {std::string(1000, 'x'), true},
      {std::string(1001, 'x'), false},
      {std::string(32, '0'), true},
      {"0123456789abcdef0123456789ABCDEF", false},
      {std::string(31, 'a'), true},
      {std::string(33, 'a'), true},
      {std::string(31, '0') + "g", true},
  };
  // Lengths from 1 to 1000 are allowed. A name of 32 hex digits is refused because resolving would
  // read it as an id; all zeros is the exception, as resolving treats that as a name. One digit
  // more or less, or a single "g", makes it an ordinary name again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EQ(is_valid_branch_name(c.name), c.valid);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
