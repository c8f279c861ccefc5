/*
 * Checks how a revision's history is gathered: the query walks parent links through the local
 * stores and, at the first revision it lacks, asks the server for a listing that starts there. The
 * fixture's keep_locally fills the local side and offer fills the server side, while
 * server->listings records each request, so an empty record proves that a query stayed local.
 * Listed headers pass through store_revision_states, which decides what is kept. The tests then
 * look in the local store with held, because a listing can return signatures whose headers were
 * not stored.
 */
#include "revision/history/revision_state_history.h"

#include <gtest/gtest.h>

#include "history_fixture.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

class StateHistory : public HistoryTest {};

TEST_F(StateHistory, TheZeroStartIsEmptyWithoutAskingTheServer) {
  auto history = run(query_revision_state_history(repository(), base::Address{}));
  EXPECT_TRUE(history.empty());
  EXPECT_TRUE(server->listings.empty());
}

// The walk ends in two ways here: the short line runs out at revision 1, and the long one is cut
// at kHistoryBatch signatures.
TEST_F(StateHistory, ALocalLineIsWalkedToItsFirstRevisionOrOneBatchWithoutTheServer) {
  const auto short_line = history_line({3, 2, 1});
  keep_locally(short_line);
  EXPECT_EQ(run(query_revision_state_history(repository(), short_line[0].signature)), signatures(short_line));

  std::vector<uint64_t> numbers;
  // Counts down because a line is given newest first, so long_line[0] is revision 105 and the
  // natural start of a query. The 105 must stay above kHistoryBatch, or the batch cut would not
  // show and the iterator range below would run past the end.
  for (uint64_t n = 105; n > 0; --n) numbers.push_back(n);
  const auto long_line = history_line(numbers);
  keep_locally(long_line);
  auto batch = run(query_revision_state_history(repository(), long_line[0].signature));
  const auto all = signatures(long_line);
  EXPECT_EQ(batch, std::vector<base::Address>(all.begin(), all.begin() + kHistoryBatch));
  EXPECT_TRUE(server->listings.empty());
}

TEST_F(StateHistory, WhereTheLocalLineBreaksTheServerListsTheRestFromTheMissingRevision) {
  const auto line = history_line({5, 4, 3, 2, 1});
  // Revisions 5 and 4 are local, while 3, 2 and 1 exist on the server alone. The walk therefore
  // breaks at line[2], which has to be the start of the one listing request.
  keep_locally({line[0], line[1]});
  offer({line[2], line[3], line[4]});
  LogCapture log;
  auto history = run(query_revision_state_history(repository(), line[0].signature));
  EXPECT_EQ(history, signatures(line));
  EXPECT_EQ(listing_starts(), std::vector<base::Address>{line[2].signature});
  EXPECT_TRUE(log.contains("Query remote for revision state history"));
  EXPECT_TRUE(log.contains("Got 3 revisions"));
  // The three listed revisions must now be in the local store as well, since the second query
  // depends on them.
  for (const auto& item : line) EXPECT_TRUE(held(item.signature));

  // Now held locally: a second query stays local.
  server->listings.clear();
  // The record of listings was cleared just before, so finding it empty afterwards speaks for this
  // query alone.
  EXPECT_EQ(run(query_revision_state_history(repository(), line[0].signature)), signatures(line));
  EXPECT_TRUE(server->listings.empty());
}

TEST_F(StateHistory, OnlyIntactHeadersAreStoredButEveryListedSignatureIsReturned) {
  auto start = revision_item(3, address_of(0x01));
  auto short_header = revision_item(2, address_of(0x02));
  short_header.state.pop_back();
  // Hashing again after the cut leaves the length as the single fault; with the old signature the
  // hash check could reject the item too and hide a missing length check.
  short_header.signature = base::hash_bytes_blake3(short_header.state);
  auto wrong_hash = revision_item(1, base::Address{});
  // Here the header is whole and the signature is foreign, so the hash check alone can reject it.
  wrong_hash.signature = address_of(0x0F);
  offer({start, short_header, wrong_hash});

  auto history = run(query_revision_state_history(repository(), start.signature));
  EXPECT_EQ(history, signatures({start, short_header, wrong_hash}));
  EXPECT_TRUE(held(start.signature));
  EXPECT_FALSE(held(short_header.signature));
  EXPECT_FALSE(held(wrong_hash.signature));
}

// Storing a listing checks each item on its own: one that is not exactly one header long or does not
// hash to its signature is passed over and the items after it are still stored; the check is of
// length and hash only, so 320 bytes that hash to their signature are kept whatever they hold.
TEST_F(StateHistory, StoringAListingKeepsEveryIntactHeaderWhereverItStands) {
  auto with_own_signature = [](std::vector<uint8_t> bytes) {
    RevisionItem item;
    // The hash is taken before the bytes are moved into the item; afterwards the vector's content
    // could no longer be relied on.
    item.signature = base::hash_bytes_blake3(bytes);
    item.state = std::move(bytes);
    return item;
  };
  const RevisionItem too_short = with_own_signature(std::vector<uint8_t>(kStateHeaderSize - 1, 0x31));
  const RevisionItem too_long = with_own_signature(std::vector<uint8_t>(kStateHeaderSize + 1, 0x32));
  RevisionItem wrong_hash = revision_item(7, base::Address{});
  wrong_hash.signature = address_of(0x0E);
  const RevisionItem unparsed = with_own_signature(std::vector<uint8_t>(kStateHeaderSize, 0xAB));
  const RevisionItem first = revision_item(4, address_of(0x04));
  const RevisionItem second = revision_item(5, address_of(0x05));
  // Three bad items lead and another stands between the good ones, so a loop that stopped at its
  // first rejection would store none of first, unparsed and second.
  const std::vector<RevisionItem> listing = {too_short, too_long, wrong_hash, first, too_short, unparsed, second};

  run(store_revision_states(repository(), listing));
  EXPECT_TRUE(held(first.signature));
  EXPECT_TRUE(held(second.signature));
  EXPECT_TRUE(held(unparsed.signature));
  EXPECT_FALSE(held(too_short.signature));
  EXPECT_FALSE(held(too_long.signature));
  EXPECT_FALSE(held(wrong_hash.signature));
  // The header is also absent under the hash it really has: a mismatch is passed over, not stored
  // under a corrected signature.
  EXPECT_FALSE(held(base::hash_bytes_blake3(wrong_hash.state)));
  EXPECT_TRUE(server->listings.empty());
}

TEST_F(StateHistory, TheMetadataOfListedRevisionsIsCachedFromTheServersStore) {
  const std::vector<uint8_t> blob = {'m', 'e', 't', 'a'};
  const base::Address metadata = base::hash_bytes_blake3(blob);
  storage::Fragment header;
  header.size_payload = static_cast<uint32_t>(blob.size());
  header.size_content = blob.size();
  // The blob goes into the connection's storage alone, keyed by its hash with a zero id. The local
  // store gets it only if the query fetches it.
  connection->storage().insert(base::address_with_zero_id(metadata), header, blob);
  const auto item = revision_item(1, base::Address{}, base::Address{}, metadata);
  offer({item});

  // Checked before the query so that the later success can come from nothing but the query.
  EXPECT_FALSE(held(metadata));
  run(query_revision_state_history(repository(), item.signature));
  EXPECT_TRUE(held(metadata));
}

// A history cut short by a failure would look like a complete one, so two local revisions and a
// failing server give an empty result, not two signatures. The failure is placed at four points:
// remote offline, remote failed, connection without the service, and the listing call itself.
TEST_F(StateHistory, WhenTheServerCannotAnswerTheLocalPartIsDroppedToo) {
  const auto line = history_line({3, 2, 1});
  keep_locally({line[0], line[1]});
  offer({line[2]});

  EXPECT_TRUE(run(query_revision_state_history(repository(true, Remote::Offline), line[0].signature)).empty());
  EXPECT_TRUE(run(query_revision_state_history(repository(true, Remote::Failed), line[0].signature)).empty());
  connection->no_service = true;
  EXPECT_TRUE(run(query_revision_state_history(repository(), line[0].signature)).empty());
  // The service has to be back for the last case, or the query would end before it reached the
  // failing listing.
  connection->no_service = false;
  server->fail_listing = true;
  EXPECT_TRUE(run(query_revision_state_history(repository(), line[0].signature)).empty());
  EXPECT_FALSE(held(line[2].signature));
}

}  // namespace
}  // namespace vesk::revision::testing
