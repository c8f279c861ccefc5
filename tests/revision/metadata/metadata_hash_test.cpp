// Reading which metadata blob is current (the server first, the local record when the server cannot
// answer or must not be asked) and swapping it on the server after the server holds everything the
// new blob names.
#include "revision/metadata/metadata_hash.h"

#include <gtest/gtest.h>

#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"
#include "revision/metadata/metadata_upload.h"
#include "metadata_fixture.h"

namespace vesk::revision::testing {
namespace {

// Runs reads and swaps of a current metadata address against the in-memory server and stores of
// the fixture, in the same way for a repository and for a branch. The helpers pick the owner's
// function, server slot or local record, so a test body can loop over both owners. A typical test
// puts one address on the server and a different one in the local record, makes a call, then looks
// at both places. Helpers build a new repository for a call, but these share the fixture's stores
// and server, so state carries over from one pass of a loop to the next.
const base::Id16 kHashBranch = id_of(0xB1);

// The two owners of metadata, read and swapped through the same steps.
struct Owner {
  // Labels the pass in failure output and also goes into some blobs, which gives the two owners
  // different blob contents.
  const char* name;
  bool branch;
};
// The order matters to the upload test: the repository pass uploads the shared content, and the
// branch pass then finds it on the server.
constexpr Owner kOwners[] = {{"repository", false}, {"branch", true}};

class MetadataHashTest : public MetadataTest {
 protected:
  MetadataCallResult<base::Address> load(const Owner& owner, bool local_only, bool connected = true) {
    if (owner.branch) return run(load_branch_metadata_hash(repository(connected), kHashBranch, local_only));
    return run(load_repository_metadata_hash(repository(connected), local_only));
  }
  // `updated` has to be the address of `blob`, which the tests get from store_blob; `expected` is
  // what the caller believes the server holds now.
  MetadataCallResult<void> swap(const Owner& owner, base::Address expected, base::Address updated,
                                const MetadataBlob& blob, bool connected = true) {
    if (owner.branch) return run(swap_branch_metadata(repository(connected), kHashBranch, expected, updated, blob));
    return run(set_repository_metadata(repository(connected), expected, updated, blob));
  }
  // Returns a reference so that tests can set the address as well as read it. For a branch the
  // server does not know yet, the map lookup inserts a default address.
  base::Address& server_hash(const Owner& owner) {
    return owner.branch ? server->branch_hashes[kHashBranch] : server->repository_hash;
  }
  std::optional<base::Address> recorded(const Owner& owner) {
    return owner.branch ? recorded_branch_hash(kHashBranch) : recorded_repository_hash();
  }
  void record(const Owner& owner, const base::Address& hash) {
    owner.branch ? record_branch_hash(kHashBranch, hash) : record_repository_hash(hash);
  }
  // Content that does not repeat, stored locally only; its address.
  base::AddressWithId store_content(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // A xorshift generator stays at zero once its state is zero, so the seed is raised by one to
    // keep seed 0 usable. Equal stretches of content could end up as one fragment under one
    // address, and the upload test's put count would then no longer match the number of children.
    uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (auto& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = uint8_t(state >> 24);
    }
    auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    // Offline on purpose: a connected repository would send the content to the server as it
    // writes, and the swap would find nothing left to upload.
    RepositoryRef repo = repository(false);
    auto written = run(write_immutable_content(store_write_options(repo), repo,
                                               storage::SharedBytes::with_owner(owned, *owned), base::Id16{}));
    EXPECT_TRUE(written.has_value());
    return written ? written->address : base::AddressWithId{};
  }
};

TEST_F(MetadataHashTest, AReadTakesTheServersAddressAndRecordsIt) {
  for (const auto& owner : kOwners) {
    SCOPED_TRACE(owner.name);
    server_hash(owner) = address_of(0x21);
    // The stale record differs from the server's address, so the result shows which source
    // answered and the later check shows that the record moved from 0x20 to 0x21.
    record(owner, address_of(0x20));
    auto loaded = load(owner, false);
    ASSERT_TRUE(loaded.has_value()) << describe(loaded);
    EXPECT_EQ(*loaded, address_of(0x21));
    EXPECT_EQ(recorded(owner), address_of(0x21));
  }
}

TEST_F(MetadataHashTest, WithoutTheServerTheLocalRecordAnswersAndNothingRecordedMeansNoMetadata) {
  for (const auto& owner : kOwners) {
    SCOPED_TRACE(owner.name);
    // Differs from every address expected below, so an answer taken from the server would show up
    // as 0x31. The fallback address_of(1) does the same for a failed read, which lets one
    // comparison check both success and value.
    server_hash(owner) = address_of(0x31);
    // Reset for the second owner: the failing read at the end of the first pass still counts as a
    // get.
    server->gets = 0;
    // Local-only: the server is never asked.
    EXPECT_EQ(load(owner, true).value_or(address_of(1)), base::Address{});
    record(owner, address_of(0x30));
    EXPECT_EQ(load(owner, true).value_or(address_of(1)), address_of(0x30));
    EXPECT_EQ(server->gets, 0);
    // Offline, or a server that fails: the local record.
    EXPECT_EQ(load(owner, false, false).value_or(address_of(1)), address_of(0x30));
    server->fail_gets = true;
    EXPECT_EQ(load(owner, false).value_or(address_of(1)), address_of(0x30));
    server->fail_gets = false;
    // Falling back reads the record without changing it.
    EXPECT_EQ(recorded(owner), address_of(0x30));
  }
}

TEST_F(MetadataHashTest, ALocalRecordThatCannotBeReadFailsTheRead) {
  // An unreadable record must not pass for an absent one. Absence gives an empty address and
  // succeeds, while this has to fail with a trace that names the owner.
  mutable_store->fail_gets = error_set::ErrorKind::Internal;
  for (const auto& owner : kOwners) {
    SCOPED_TRACE(owner.name);
    auto loaded = load(owner, true);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(trace_has(loaded.error(), owner.branch ? "loading branch metadata hash"
                                                       : "loading repository metadata hash"));
  }
}

TEST_F(MetadataHashTest, ASwapUploadsWhatTheServerLacksSwapsAndRecords) {
  const base::AddressWithId on_server = store_content(100, 1);
  const base::AddressWithId local_only = store_content(200, 2);
  // Large enough to be stored as a fragment list: its fragments must reach the server too.
  const base::AddressWithId large = store_content(600 * 1024, 3);
  auto raw = run(load_raw_fragment(repository(false), on_server));
  ASSERT_TRUE(raw.has_value());
  // Copies the fragment straight into the server's storage, header and payload as stored locally,
  // so the presence query reports it as held and the swap has no reason to send it.
  server->storage->insert(on_server, raw->header, std::vector<uint8_t>(raw->payload.span().begin(), raw->payload.span().end()));
  for (const auto& owner : kOwners) {
    SCOPED_TRACE(owner.name);
    // The owner's name makes the two blobs differ, so the second pass still has a blob of its own
    // that the server lacks.
    MetadataBlob blob = text_blob({{"description", owner.name}});
    metadata_blob_set_address_with_id(blob, "kept", on_server);
    metadata_blob_set_address_with_id(blob, "new", local_only);
    metadata_blob_set_address_with_id(blob, "large", large);
    const base::Address updated = store_blob(blob);
    server_hash(owner) = address_of(0x40);
    // Taken in each pass because the server's storage and its put counter outlive the pass.
    const int puts_before = server->storage->puts;
    auto swapped = swap(owner, address_of(0x40), updated, blob);
    ASSERT_TRUE(swapped.has_value()) << describe(swapped);
    EXPECT_EQ(server_hash(owner), updated);
    EXPECT_EQ(recorded(owner), updated);
    EXPECT_TRUE(server->storage->fragment(base::address_with_zero_id(updated)).has_value());
    EXPECT_TRUE(server->storage->fragment(local_only).has_value());
    // Lists the children through an offline repository, so the expected set comes from the local
    // store and not from what the swap uploaded.
    ContentObjectStore objects(state_content_access(repository(false)));
    const auto listed = run(objects.fragment_list_children(large));
    ASSERT_TRUE(listed.has_value());
    const auto& children = *listed;
    // Guards the loop below, which would prove nothing over an empty list.
    ASSERT_GT(children.size(), 1u);
    for (const auto& child : children) EXPECT_TRUE(server->storage->fragment(child).has_value());
    // The three puts beyond the children are the metadata blob, `local_only` and the list fragment
    // of `large` itself. With two children that makes five; `on_server` adds none.
    if (!owner.branch) {
      // The first swap uploaded everything but what the server held; the second only its own blob.
      EXPECT_EQ(server->storage->puts - puts_before, int(children.size()) + 3);
    } else {
      EXPECT_EQ(server->storage->puts - puts_before, 1);
    }
  }
}

TEST_F(MetadataHashTest, ARefusedSwapFailsAndLeavesBothRecordsAlone) {
  for (const auto& owner : kOwners) {
    SCOPED_TRACE(owner.name);
    const MetadataBlob blob = text_blob({{"k", "v"}});
    const base::Address updated = store_blob(blob);
    server_hash(owner) = address_of(0x52);  // another writer's
    record(owner, address_of(0x51));
    // The caller expects 0x51, which matches the local record, but the server holds 0x52. The
    // compare-and-swap therefore keeps 0x52 and reports no swap, which has to come back as an
    // error and not as a new record.
    auto swapped = swap(owner, address_of(0x51), updated, blob);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error().inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_EQ(error_set::traced_to_string(swapped.error()),
              owner.branch ? "branch metadata was modified concurrently" : "repository metadata was modified concurrently");
    EXPECT_EQ(server_hash(owner), address_of(0x52));
    EXPECT_EQ(recorded(owner), address_of(0x51));
  }
}

TEST_F(MetadataHashTest, WithoutARemoteConnectionASwapFailsBeforeAnythingIsUploaded) {
  for (const auto& owner : kOwners) {
    SCOPED_TRACE(owner.name);
    const MetadataBlob blob = text_blob({{"k", owner.name}});
    // store_blob works through an offline repository, so preparing the blob does not touch the
    // server counters checked below.
    auto swapped = swap(owner, base::Address{}, store_blob(blob), blob, false);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_TRUE(trace_has(swapped.error(), "remote connection required")) << describe(swapped);
    // Presence queries come before uploads, so a count of zero shows that the call stopped ahead
    // of the first step that needs the server.
    EXPECT_EQ(server->storage->queries, 0);
    EXPECT_EQ(server->swaps, 0);
  }
}

TEST_F(MetadataHashTest, AFailedQueryOrUploadStopsBeforeTheSwap) {
  const MetadataBlob blob = text_blob({{"k", "v"}});
  const base::Address updated = store_blob(blob);
  // The first call stops at the query, so the blob is still missing on the server and the second
  // call has something to upload.
  server->storage->fail_queries = true;
  auto queried = swap(kOwners[0], base::Address{}, updated, blob);
  ASSERT_FALSE(queried.has_value());
  EXPECT_TRUE(trace_has(queried.error(), "querying server for metadata blob existence"));
  server->storage->fail_queries = false;
  // With queries working again, the second call gets as far as its upload and fails there.
  server->storage->put_failures = {error_set::ErrorKind::Internal};
  auto uploaded = swap(kOwners[1], base::Address{}, updated, blob);
  ASSERT_FALSE(uploaded.has_value());
  EXPECT_TRUE(trace_has(uploaded.error(), "uploading metadata blob to server")) << describe(uploaded);
  // Covers both calls: the server must not be pointed at a blob it may not hold.
  EXPECT_EQ(server->swaps, 0);
}

TEST(MetadataUploadAddresses, TheBlobFirstThenItsReferencesInBlobOrder) {
  MetadataBlob blob = new_metadata_buffer();
  const base::AddressWithId first{address_of(1), id_of(2)};
  const base::AddressWithId second{address_of(3), id_of(4)};
  // "b" is set before "a" so that blob order and key order differ; the expected list has `second`
  // ahead of `first`.
  metadata_blob_set_address_with_id(blob, "b", second);
  metadata_blob_set_string(blob, "text", "not an address");
  // An all-zero reference names no content, so it is left out of the list just as the text entry
  // is.
  metadata_blob_set_address_with_id(blob, "zero", base::AddressWithId{});
  metadata_blob_set_address_with_id(blob, "a", first);
  EXPECT_EQ(metadata_upload_addresses(blob, address_of(9)),
            (std::vector<base::AddressWithId>{base::address_with_zero_id(address_of(9)), second, first}));
  // An emptied blob is not stored: nothing names it.
  EXPECT_TRUE(metadata_upload_addresses(MetadataBlob{}, base::Address{}).empty());
}

}  // namespace
}  // namespace vesk::revision::testing
