// Setting and clearing repository and branch metadata: the checks that come before anything is read,
// the new blob built from the current one, `Binary` values read from files, and the swap that makes
// the new blob current.
#include "revision/metadata/metadata_change.h"

#include <gtest/gtest.h>

#include <fstream>

#include "revision/content/immutable_read.h"
#include "revision/content/store_call_options.h"
#include "revision/metadata/metadata_hash.h"
#include "metadata_fixture.h"

namespace vesk::revision::testing {
namespace {

const base::Id16 kBranch = id_of(0xB2);

// Makes text assignments with format 2 for each value. The formats follow the number of values and
// not of keys, so a test can pass too few values and get a count mismatch.
MetadataAssignments texts(std::vector<std::string> keys, std::vector<std::string> values) {
  std::vector<uint32_t> formats(values.size(), 2);
  auto encoded = encode_metadata_assignments(std::move(keys), values, formats);
  EXPECT_TRUE(encoded.has_value());
  return encoded.value_or(MetadataAssignments{});
}

// Fixture that runs the set calls against a fake server and a temporary tree. The server holds the
// current hash and counts reads and swaps; the hash recorded locally is checked beside it.
class MetadataChangeTest : public MetadataTest {
 protected:
  MetadataCallResult<MetadataBlob> set_repository(MetadataAssignments assignments, bool connected = true) {
    return run(update_repository_metadata(repository(connected, tree.path()), std::move(assignments)));
  }
  MetadataCallResult<MetadataBlob> set_branch(MetadataAssignments assignments) {
    return run(set_branch_metadata(repository(true, tree.path()), kBranch, std::move(assignments)));
  }
  // Makes `blob` the repository's current metadata, on the server and locally.
  void make_current(const MetadataBlob& blob) {
    // The blob is stored before its hash is published, and the same hash is recorded locally, so
    // both sides start out agreeing.
    server->repository_hash = store_blob(blob);
    record_repository_hash(server->repository_hash);
  }
  // Loads what the server's hash points to, so a test sees what became current and not just what
  // the call returned.
  MetadataBlob server_blob() { return load_blob(server->repository_hash); }

  TempDir tree;
};

TEST_F(MetadataChangeTest, EveryArgumentIsCheckedBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    MetadataAssignments assignments;
    error_set::ErrorKind kind;
    std::string message;
  };
  // Three keys with two values and two formats, a mismatch the encoding lets through and the
  // update has to catch.
  MetadataAssignments counts = texts({"a", "b", "c"}, {"1", "2"});
  // In the second and third rows a good key comes first, so one bad key refuses the whole set. A
  // key that is not UTF-8 gives an internal error, unlike the other three.
  Case cases[] = {
      {"counts", counts, error_set::ErrorKind::InvalidArguments,
       "invalid arguments: metadata requires matching keys, values, and formats (got 3 keys, 2 values, 2 formats)"},
      {"read-only", texts({"owner", "creator"}, {"me", "me"}), error_set::ErrorKind::InvalidArguments,
       "invalid arguments: cannot set read-only key 'creator'"},
      {"empty", texts({"owner", ""}, {"me", "x"}), error_set::ErrorKind::InvalidArguments,
       "invalid arguments: metadata key cannot be empty"},
      {"encoding", texts({"\xff"}, {"x"}), error_set::ErrorKind::Internal,
       "invalid key encoding: metadata key is not valid UTF-8"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = set_repository(std::move(c.assignments));
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().inner.kind(), c.kind);
    EXPECT_EQ(error_set::traced_to_string(set.error()), c.message);
  }
  // Neither a read nor a swap reached the server, so a refused set costs no request and cannot
  // change anything.
  EXPECT_EQ(server->gets, 0);
  EXPECT_EQ(server->swaps, 0);
}

TEST_F(MetadataChangeTest, WithoutMetadataANewBlobHoldsOnlyTheGivenEntriesAndARepeatedKeyKeepsItsLastValue) {
  // The repeated key is applied in order: "description" is first written with 5 bytes, then with
  // 6, and the change of length moves it behind "owner". This is why the expected listing starts
  // with "owner".
  auto set = set_repository(texts({"description", "owner", "description"}, {"first", "team", "second"}));
  ASSERT_TRUE(set.has_value()) << describe(set);
  const std::vector<std::pair<std::string, std::string>> expected{{"owner", "team"}, {"description", "second"}};
  EXPECT_EQ(listing_of(*set), expected);
  EXPECT_EQ(listing_of(server_blob()), expected);
  // After the swap the local record must follow the server's new hash.
  EXPECT_EQ(recorded_repository_hash(), server->repository_hash);
}

TEST_F(MetadataChangeTest, ASetChangesTheCurrentBlobAndAValueOfAnotherLengthMovesToTheEnd) {
  make_current(text_blob({{"name", "repo"}, {"owner", "ann"}, {"team", "red"}}));
  // "ann" to "robert" changes the length from 3 to 6 bytes, so "owner" moves to the end. "red" to
  // "blu" keeps 3 bytes and is replaced in place. With the new key appended the order is name,
  // team, owner, size.
  MetadataAssignments assignments = texts({"owner", "team"}, {"robert", "blu"});
  auto numeric = encode_metadata_assignments({"size"}, {"+42"}, {1});
  ASSERT_TRUE(numeric.has_value());
  // texts() makes text values only, so the number is added by hand. The three lists and both given
  // counts must grow together, or the count check would refuse the set.
  assignments.keys.push_back("size");
  assignments.values.push_back(numeric->values[0]);
  assignments.types.push_back(5);
  ++assignments.given_values;
  ++assignments.given_formats;
  auto set = set_repository(std::move(assignments));
  ASSERT_TRUE(set.has_value()) << describe(set);
  const auto listing = listing_of(server_blob());
  ASSERT_EQ(listing.size(), 4u);
  EXPECT_EQ(listing[0], (std::pair<std::string, std::string>{"name", "repo"}));
  EXPECT_EQ(listing[1], (std::pair<std::string, std::string>{"team", "blu"}));
  EXPECT_EQ(listing[2], (std::pair<std::string, std::string>{"owner", "robert"}));
  EXPECT_EQ(listing[3].first, "size");
  EXPECT_EQ(metadata_blob_get_u64(server_blob(), "size").value_or(0), 42u);
}

TEST_F(MetadataChangeTest, ABinaryValueStoresTheFilesContentAndSetsItsAddress) {
  TempDir elsewhere;
  const std::string content = "the file's bytes\n";
  const auto file = elsewhere.write("notes.txt", content);
  // With format 0 the value is the path of a file, not the content to store. The file lies outside
  // the working tree and is named by an absolute path.
  auto assignments = encode_metadata_assignments({"notes"}, {file.string()}, {0});
  ASSERT_TRUE(assignments.has_value());
  auto set = set_repository(std::move(*assignments));
  ASSERT_TRUE(set.has_value()) << describe(set);
  const MetadataBlob blob = server_blob();
  auto typed = metadata_blob_get_typed(blob, "notes");
  ASSERT_TRUE(typed.has_value());
  // Format 0 encodes to type 255, which marks a file still to be read. The stored entry has type 1
  // instead, because its value is now the address of the stored content.
  EXPECT_EQ(typed->second, 1);
  auto address = metadata_value_as_address_with_id(typed->first);
  ASSERT_TRUE(address.has_value());
  EXPECT_TRUE(server->storage->fragment(*address).has_value()) << "the content never reached the server";
  // The second repository is not connected, so reading the content back shows that it was stored
  // locally as well as on the server.
  RepositoryRef local = repository(false);
  auto read = run(read_immutable_content(std::nullopt, make_store_options(*local), local, *address));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::string(read->span().begin(), read->span().end()), content);
}

TEST_F(MetadataChangeTest, ABinaryValueThatCannotBeResolvedOrReadFailsBeforeTheSwap) {
  struct Case {
    std::string path;
    std::string context;
  };
  // The two rows fail at different steps: the relative path climbs out of the tree and is refused
  // while it is resolved, and the absolute one resolves but has no file to read.
  const Case cases[] = {
      {"../../../outside-the-tree", "resolving binary metadata path"},
      {(tree.path() / "missing").string(), "reading binary metadata file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto assignments = encode_metadata_assignments({"file"}, {c.path}, {0});
    ASSERT_TRUE(assignments.has_value());
    auto set = set_repository(std::move(*assignments));
    ASSERT_FALSE(set.has_value());
    EXPECT_TRUE(trace_has(set.error(), c.context)) << describe(set);
  }
  // The files are read before the swap, so a failed one leaves the current metadata as it was.
  EXPECT_EQ(server->swaps, 0);
}

TEST_F(MetadataChangeTest, WithoutARemoteConnectionASetFailsAndTheMetadataStays) {
  make_current(text_blob({{"owner", "ann"}}));
  const base::Address before = server->repository_hash;
  // The same set would succeed with a connection. Without one, both the server's hash and the
  // local record must keep the old address, so no change waits locally.
  auto set = set_repository(texts({"owner"}, {"bob"}), false);
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(trace_has(set.error(), "remote connection required"));
  EXPECT_EQ(server->repository_hash, before);
  EXPECT_EQ(recorded_repository_hash(), before);
}

TEST_F(MetadataChangeTest, AClearRefusesBuiltInKeysAndWithoutKeysLeavesOnlyThemAndKeysThatAreNotText) {
  MetadataBlob blob = text_blob({{"name", "repo"}, {"owner", "ann"}, {"description", "d"}, {"team", "red"}});
  // This key is not valid UTF-8. It is neither built in nor listed as text, so it needs a check of
  // its own.
  metadata_blob_set_string(blob, "\xfe\xff", "odd key");
  metadata_blob_set_u64(blob, "created", 7);
  make_current(blob);
  // "owner" could be cleared, but one built-in key refuses the whole call before any swap.
  auto refused = run(clear_repository_metadata(repository(), {"owner", "description"}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_set::traced_to_string(refused.error()), "invalid arguments: cannot clear built-in key 'description'");
  EXPECT_EQ(server->swaps, 0);

  // An empty key list means clear what may be cleared: "owner" and "team" go, the built-in keys
  // stay in their order.
  auto cleared = run(clear_repository_metadata(repository(), {}));
  ASSERT_TRUE(cleared.has_value()) << describe(cleared);
  const MetadataBlob now = server_blob();
  // The listing shows raw bytes, so the number 7 appears as 8 bytes, lowest first. The key that is
  // not text is missing from the listing though it is still in the blob.
  EXPECT_EQ(listing_of(now), (std::vector<std::pair<std::string, std::string>>{
                                 {"name", "repo"}, {"description", "d"}, {"created", std::string("\x07\0\0\0\0\0\0\0", 8)}}));
  // Asked for directly, the odd key is still there: the clear leaves keys it cannot read as text.
  EXPECT_TRUE(metadata_blob_get(now, "\xfe\xff").has_value());
}

TEST_F(MetadataChangeTest, AClearOfAMissingKeyStillSwapsAndWithoutMetadataNothingIsSwapped) {
  // With no metadata there is nothing to clear, and the call succeeds without a swap.
  auto nothing = run(clear_repository_metadata(repository(), {"owner"}));
  ASSERT_TRUE(nothing.has_value()) << describe(nothing);
  EXPECT_EQ(server->swaps, 0);
  make_current(text_blob({{"owner", "ann"}}));
  auto missing = run(clear_repository_metadata(repository(), {"team"}));
  ASSERT_TRUE(missing.has_value()) << describe(missing);
  // Clearing an absent key is not an error and still goes through one swap, although the entries
  // stay the same.
  EXPECT_EQ(server->swaps, 1);
  EXPECT_EQ(listing_of(server_blob()), (std::vector<std::pair<std::string, std::string>>{{"owner", "ann"}}));
}

TEST_F(MetadataChangeTest, BranchKeysFollowTheBranchRules) {
  server->branch_hashes[kBranch] = store_blob(text_blob({{"id", "x"}, {"name", "main"}, {"protect", "0"}}));
  // "protect" may be set on a branch, but the read-only key beside it refuses both.
  auto refused = set_branch(texts({"protect", "branch-point"}, {"1", "x"}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_set::traced_to_string(refused.error()), "invalid arguments: cannot set read-only key 'branch-point'");
  // "0" to "1" keeps its length and its place, and "description" is added at the end.
  auto allowed = set_branch(texts({"protect", "description"}, {"1", "d"}));
  ASSERT_TRUE(allowed.has_value()) << describe(allowed);
  EXPECT_EQ(listing_of(load_blob(server->branch_hashes[kBranch])),
            (std::vector<std::pair<std::string, std::string>>{{"id", "x"}, {"name", "main"}, {"protect", "1"}, {"description", "d"}}));
  EXPECT_EQ(recorded_branch_hash(kBranch), server->branch_hashes[kBranch]);

  // A branch's "protect" can be changed but not removed, so the clear refuses it although the set
  // above accepted it.
  auto protect = run(clear_branch_metadata(repository(), kBranch, {"protect"}));
  ASSERT_FALSE(protect.has_value());
  EXPECT_EQ(error_set::traced_to_string(protect.error()), "invalid arguments: cannot clear built-in key 'protect'");
  // "description" goes here although a repository would keep it: it is not built in for branches.
  auto cleared = run(clear_branch_metadata(repository(), kBranch, {}));
  ASSERT_TRUE(cleared.has_value()) << describe(cleared);
  EXPECT_EQ(listing_of(load_blob(server->branch_hashes[kBranch])),
            (std::vector<std::pair<std::string, std::string>>{{"id", "x"}, {"name", "main"}, {"protect", "1"}}));
}

TEST_F(MetadataChangeTest, OfTwoWritersThatReadTheSameAddressTheSecondLoses) {
  // This address plays the part of what both writers read. The first set moves the branch on from
  // it, so it is out of date when the second writer swaps.
  const base::Address start = store_blob(text_blob({{"name", "main"}}));
  server->branch_hashes[kBranch] = start;
  auto first = set_branch(texts({"owner"}, {"first"}));
  ASSERT_TRUE(first.has_value()) << describe(first);
  const base::Address first_hash = server->branch_hashes[kBranch];
  const MetadataBlob second = text_blob({{"name", "main"}, {"owner", "second"}});
  // The swap takes the address the writer started from and succeeds only while that is still
  // current. It is called directly because a full set would read the new address first and so
  // would not collide.
  auto lost = run(swap_branch_metadata(repository(), kBranch, start, store_blob(second), second));
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(error_set::traced_to_string(lost.error()), "branch metadata was modified concurrently");
  // The loser changes nothing: the first writer's blob stays current and is not overwritten.
  EXPECT_EQ(server->branch_hashes[kBranch], first_hash);
}

}  // namespace
}  // namespace vesk::revision::testing
