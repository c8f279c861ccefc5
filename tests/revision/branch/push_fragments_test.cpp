// The fragment transfer of a push: the batched question which fragments the server lacks (sorted,
// without repetitions, a slowed-down batch asked again) and the upload of exactly the stored bytes,
// with its counters, the local mark of a put fragment and the failures a caller must tell apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "push_fixture.h"
#include "revision/branch/push_fragment_query.h"
#include "revision/branch/push_fragment_upload.h"
#include "revision/content/storage_bridge.h"
#include "storage/fragment/fragment.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;
using Addresses = std::vector<base::AddressWithId>;

// Writes n into the first two bytes, high byte first, so that addresses sort in the order of n:
// entry(255) starts 00 FF and entry(256) starts 01 00. The last byte keeps even entry(0) apart
// from the zero address, which uploads skip.
base::AddressWithId entry(uint16_t n) {
  base::AddressWithId out;
  out.address.bytes[0] = static_cast<uint8_t>(n >> 8);
  out.address.bytes[1] = static_cast<uint8_t>(n);
  out.address.bytes[31] = 1;
  return out;
}

// Queries and uploads of one test share the same remote double and the same progress object, so
// batches and counters add up over several calls.
class PushFragments : public BranchTest {
 protected:
  // The limit stands for the server's query batch limit; without one, the batches hold up to 1000
  // addresses.
  PushResult<Addresses> query(Addresses addresses, std::optional<uint64_t> limit = std::nullopt) {
    return run(query_missing_fragments(limit, std::move(addresses), remote));
  }
  PushResult<void> upload(Addresses addresses) {
    return run(push_upload_fragments(std::move(addresses), repository(true, Remote::Offline), remote, progress));
  }
  // Stores a fragment in the local content store under `partition` (the repository's by default).
  storage::Fragment store_local(const base::AddressWithId& address, std::vector<uint8_t> payload,
                                std::optional<base::Id16> partition = std::nullopt) {
    // The payloads used here are not real zstd data, so an upload that tried to unpack them would
    // fail. The bytes and header have to pass through untouched.
    storage::Fragment header{storage::FRAGMENT_FLAG_ZSTD, static_cast<uint32_t>(payload.size()), 999};
    auto put = run(content->put(to_partition(partition.value_or(repository_id)), address, header,
                                std::span<const uint8_t>(payload), false));
    EXPECT_TRUE(put.has_value());
    return header;
  }
  uint32_t local_flags(const base::AddressWithId& address) {
    // A fragment that is not found reads as no flags, so a check for a set flag fails for an
    // absent fragment as well as for an unmarked one.
    auto found = run(content->get(to_partition(repository_id), address, storage::QueryMatch::MatchFull));
    return found ? found->header.flags : 0;
  }

  std::shared_ptr<PushQueryingRemote> remote = std::make_shared<PushQueryingRemote>();
  PushProgressRef progress = std::make_shared<PushProgress>();
};

TEST_F(PushFragments, QueryGoesOutInBatchesFromTheEndAndAnswersSortedUniqueMissing) {
  EXPECT_TRUE(query({}).value().empty());
  EXPECT_TRUE(remote->batches.empty()) << "an empty list asks nothing";

  Addresses input;
  // Entries run from 2500 down to 1, all different, so the sorted results below cannot come from
  // the input order.
  for (uint16_t i = 0; i < 2500; ++i) input.push_back(entry(static_cast<uint16_t>(2500 - i)));
  remote->answer = [](const Addresses& batch) {
    std::vector<uint8_t> bytes(batch.size());
    // A 1 in the answer means that the server lacks the fragment. The parity of the low byte is
    // that of the number, so the odd half of 1 to 2500 is missing, which makes 1250.
    for (size_t i = 0; i < batch.size(); ++i) bytes[i] = batch[i].address.bytes[1] % 2;
    return bytes;
  };
  auto missing = query(input);
  ASSERT_TRUE(missing.has_value()) << describe(missing);
  ASSERT_EQ(remote->batches.size(), 3u);
  std::vector<size_t> sizes;
  for (const auto& batch : remote->batches) sizes.push_back(batch.size());
  // Sizes are sorted, and the small batch is found by its size, so the test does not depend on the
  // order in which batches reach the server.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 1000, 1000}));
  const auto small = std::find_if(remote->batches.begin(), remote->batches.end(),
                                  [](const Addresses& batch) { return batch.size() == 500; });
  // Batches are cut from the end: positions 1500 to 2499, then 500 to 1499, and the remaining 0 to
  // 499. That last one holds entries 2500 down to 2001.
  Addresses first_500(input.begin(), input.begin() + 500);
  std::sort(first_500.begin(), first_500.end());
  EXPECT_EQ(*small, first_500) << "the last batch cut is the start of the input, sorted";
  EXPECT_TRUE(std::is_sorted(missing->begin(), missing->end()));
  EXPECT_EQ(missing->size(), 1250u);
}

TEST_F(PushFragments, QueryAsksRepeatsOnceAndShortAnswersCountAsHeld) {
  // One byte answers a batch of two. After sorting, it belongs to entry(3), which is missing;
  // entry(7) gets no byte and is therefore taken as held, so it will not be uploaded.
  remote->answer = [](const Addresses&) { return std::vector<uint8_t>{1}; };
  auto missing = query({entry(7), entry(3), entry(7)}, 10);
  ASSERT_TRUE(missing.has_value()) << describe(missing);
  ASSERT_EQ(remote->batches.size(), 1u);
  EXPECT_EQ(remote->batches[0], (Addresses{entry(3), entry(7)}));
  EXPECT_EQ(*missing, Addresses{entry(3)});
}

TEST_F(PushFragments, SlowedDownBatchIsAskedAgainOtherFailuresEndTheQuery) {
  remote->query_failures = {ErrorKind::SlowDown};
  auto retried = query({entry(1), entry(2)});
  ASSERT_TRUE(retried.has_value()) << describe(retried);
  // The double records a batch before it fails it, so two batches are the refused attempt and its
  // repeat. The default answer then reports both entries missing.
  EXPECT_EQ(remote->batches.size(), 2u);
  EXPECT_EQ(*retried, (Addresses{entry(1), entry(2)}));

  remote->query_failures = {ErrorKind::NotFound};
  auto failed = query({entry(1)});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().inner.kind(), ErrorKind::NotFound);
  EXPECT_TRUE(trace_has(failed.error(), "querying server for existing fragments")) << describe(failed);
}

TEST_F(PushFragments, SelectionOfAnUnjoinableTaskFails) {
  Addresses missing, requeue;
  // The selection step is called directly with a join error in place of a query task's result. It
  // has to fail, because an empty list of missing fragments would look as if the server held
  // everything.
  auto selected = select_fragments_to_upload(std::unexpected(base::JoinError{}), missing, requeue);
  ASSERT_FALSE(selected.has_value());
  EXPECT_NE(describe(selected).find("query task panicked"), std::string::npos) << describe(selected);
  EXPECT_TRUE(missing.empty());
}

TEST_F(PushFragments, UploadSendsTheStoredBytesCountsThemAndMarksTheFragment) {
  const auto header = store_local(entry(1), {9, 8, 7});
  store_local(entry(2), {1, 2}, id_of(0x77));  // only under another partition
  // The zero address in the middle is passed over without an error and without stopping the rest:
  // three entries in total, two uploaded, and 3 + 2 = 5 payload bytes.
  auto uploaded = upload({entry(1), base::AddressWithId{}, entry(2)});
  ASSERT_TRUE(uploaded.has_value()) << describe(uploaded);
  auto sent = remote->fragment(entry(1));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->header, header) << "sent as stored";
  EXPECT_TRUE(remote->fragment(entry(2)).has_value()) << "found under any partition";
  EXPECT_EQ(progress->fragments_total.load(), 3u) << "the zero entry counts";
  EXPECT_EQ(progress->fragments_uploaded.load(), 2u);
  EXPECT_EQ(progress->bytes_read.load(), 5u);
  EXPECT_EQ(progress->bytes_uploaded.load(), 5u);
  // The local copy was stored with the zstd flag alone, so the remote flag can only have been set
  // by the upload.
  EXPECT_NE(local_flags(entry(1)) & storage::FRAGMENT_FLAG_REMOTE, 0u);

  const uint64_t total = progress->fragments_total.load();
  EXPECT_TRUE(upload({}).has_value());
  EXPECT_EQ(progress->fragments_total.load(), total) << "an empty list touches nothing";
}

TEST_F(PushFragments, UploadFailuresKeepTheirKinds) {
  store_local(entry(1), {1});
  // This entry was never stored locally, so the upload fails while loading, and both loading steps
  // have to show in the trace.
  auto lacking = upload({entry(5)});
  ASSERT_FALSE(lacking.has_value());
  EXPECT_TRUE(trace_has(lacking.error(), "loading raw fragment from store")) << describe(lacking);
  EXPECT_TRUE(trace_has(lacking.error(), "loading fragment payload")) << describe(lacking);

  remote->put_failures = {ErrorKind::Disconnected};
  auto disconnected = upload({entry(1)});
  ASSERT_FALSE(disconnected.has_value());
  EXPECT_EQ(disconnected.error().inner.kind(), ErrorKind::Disconnected);
  // A lost connection passes through without the store context, whereas the refusal below gets it,
  // so a caller can tell a dropped link from an upload the server rejected.
  EXPECT_EQ(describe(disconnected).find("Failed to store fragments"), std::string::npos);

  remote->put_failures = {ErrorKind::NotAuthorized};
  auto refused = upload({entry(1)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trace_has(refused.error(), "Failed to store fragments, remote error")) << describe(refused);
  EXPECT_TRUE(trace_has(refused.error(), "putting fragment to remote")) << describe(refused);
}

}  // namespace
}  // namespace vesk::revision::testing
