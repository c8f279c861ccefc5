/*
 * Checks the byte layout and update rules of metadata blobs, then their storage in a repository. A
 * blob is an 8-byte header followed by entries, each with 12 bytes of key length, value length and
 * type ahead of the key and value. The blob tests build buffers through the setters, or through
 * `raw_blob` where they need exact types and values, and check them through the readers. The
 * storage tests drive the store and load coroutines with `run` against an in-memory repository,
 * whose write counter shows what reached it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "revision/metadata/metadata_storage.h"
#include "revision/node/le_bytes.h"
#include "state_fixture.h"
#include "../util/oversized_bytes.h"
#include "../util/raw_metadata_blob.h"

namespace vesk::revision {
namespace {

using testing::error_text;
using testing::run;
using testing::raw_blob;
using testing::trace_has;
using testing::UntouchedOversizedBytes;

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Walks the raw bytes so that tests can see the order of entries, which lookups by key would hide.
// An entry "a" with value "1234" takes 12 + 1 + 4 = 17 bytes, so after the header at 0 to 7 the
// next entry starts at 25. The lengths are taken as they stand, so the blob must be well formed;
// an empty one gives no keys.
std::vector<std::string> keys_in_order(const MetadataBlob& blob) {
  std::vector<std::string> keys;
  for (size_t at = 8; at + 12 <= blob.size();) {
    const uint32_t k = load_u32(&blob[at]);
    const uint32_t v = load_u32(&blob[at + 4]);
    keys.emplace_back(reinterpret_cast<const char*>(&blob[at + 12]), k);
    at += 12 + k + v;
  }
  return keys;
}

TEST(MetadataBlob, FirstInsertionWritesTheHeaderAndOneEntry) {
  MetadataBlob blob = new_metadata_buffer();
  EXPECT_TRUE(blob.empty());
  // The new buffer has room reserved but no header yet; the first insertion writes it.
  EXPECT_GE(blob.capacity(), 65536u);
  metadata_blob_set_string(blob, "k", "vv");
  // Integers are little-endian: the 8-byte header, key length 1, value length 2, type 6 for a
  // string, then the key and value, 8 + 12 + 1 + 2 = 23 bytes.
  const std::vector<uint8_t> expected = {0x61, 0x74, 0x65, 0x6D, 1, 0, 0, 0, 1, 0, 0, 0,
                                         2,    0,    0,    0,    6, 0, 0, 0, 'k', 'v', 'v'};
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), expected);
}

TEST(MetadataBlob, ReplacementKeepsPlaceOnlyForAValueOfTheSameLength) {
  MetadataBlob blob;
  metadata_blob_set_string(blob, "a", "1234");
  metadata_blob_set_string(blob, "b", "x");
  // Four bytes replace four, so "a" is overwritten where it stands, and its type changes with it.
  metadata_blob_set(blob, "a", bytes("abcd"), 255);
  EXPECT_EQ(keys_in_order(blob), (std::vector<std::string>{"a", "b"}));
  auto typed = metadata_blob_get_typed(blob, "a");
  ASSERT_TRUE(typed);
  EXPECT_EQ(std::vector<uint8_t>(typed->first.begin(), typed->first.end()), bytes("abcd"));
  EXPECT_EQ(typed->second, 255);

  // Twelve bytes do not fit the place of four, so the entry moves to the end, behind "b".
  metadata_blob_set_string(blob, "a", "longer value");
  EXPECT_EQ(keys_in_order(blob), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(metadata_blob_get_str(blob, "a").value(), "longer value");
  EXPECT_EQ(metadata_blob_get_str(blob, "b").value(), "x");
}

TEST(MetadataBlob, AKeyOrValueLongerThanItsLengthFieldIsRefusedAndTheBlobKept) {
  // Holds 4294967296 bytes, one more than a 32-bit length field can express.
  const UntouchedOversizedBytes huge;
  ASSERT_TRUE(huge.mapped());
  MetadataBlob blob;
  ASSERT_TRUE(metadata_blob_set_string(blob, "kept", "value"));
  const MetadataBlob before = blob;
  // The calls run in order on the same blob while the array is built, so the one comparison at the
  // end covers them together. The first aims at an existing key: its old entry must survive the
  // refusal.
  const std::pair<const char*, MetadataResult<void>> cases[] = {
      {"long value", metadata_blob_set(blob, "kept", huge.bytes(), 255)},
      {"long text", metadata_blob_set_string(blob, "other", huge.text())},
      {"long key", metadata_blob_set_u64(blob, huge.text(), 1)},
      {"long key of a flag", set_metadata_flag(blob, huge.text(), true)},
  };
  for (const auto& [name, result] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().inner.kind(), error_set::ErrorKind::Oversized);
    EXPECT_NE(error_text(result.error()).find("metadata entry field of 4294967296 bytes exceeds 4294967295 byte limit"),
              std::string::npos)
        << error_text(result.error());
  }
  EXPECT_EQ(blob, before);
}

TEST(MetadataBlob, RemovalShrinksTheBlobAndReportsWhetherAnEntryWent) {
  MetadataBlob blob;
  EXPECT_FALSE(metadata_blob_remove(blob, "a"));
  metadata_blob_set_u64(blob, "a", 1);
  metadata_blob_set_u64(blob, "b", 2);
  const size_t with_both = blob.size();
  EXPECT_TRUE(metadata_blob_remove(blob, "b"));
  // The entry of "b" took 12 bytes of lengths and type, 1 of key and 8 of integer.
  EXPECT_EQ(blob.size(), with_both - (12 + 1 + 8));
  EXPECT_FALSE(metadata_blob_remove(blob, "b"));
  EXPECT_TRUE(metadata_blob_remove(blob, "a"));
  // The header stays when the last entry goes, so the blob does not become empty again.
  EXPECT_EQ(blob.size(), 8u);
  EXPECT_FALSE(metadata_blob_remove(blob, "a"));
}

TEST(MetadataBlob, LookupsOfAbsentKeysFailWithFileNotFound) {
  MetadataBlob with_entry;
  metadata_blob_set_string(with_entry, "present", "v");
  MetadataBlob empty;
  // A blob without even a header reports an absent key in the same way as one with entries.
  for (const MetadataBlob* blob : {&with_entry, &empty}) {
    auto found = metadata_blob_get(*blob, "absent");
    ASSERT_FALSE(found);
    ASSERT_TRUE(found.error().inner.is<error_set::FileNotFound>());
    EXPECT_EQ(error_text(found.error()), "metadata key");
  }
}

TEST(MetadataBlob, HeaderCheck) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
  };
  // In turn: an empty blob passes, four bytes are too short for a header, a bare header passes,
  // and a wrong first byte or a version of 2 is refused.
  const Case cases[] = {{{}, true},
                        {{0x61, 0x74, 0x65, 0x6D}, false},
                        {{0x61, 0x74, 0x65, 0x6D, 1, 0, 0, 0}, true},
                        {{0x62, 0x74, 0x65, 0x6D, 1, 0, 0, 0}, false},
                        {{0x61, 0x74, 0x65, 0x6D, 2, 0, 0, 0}, false}};
  for (const Case& c : cases) {
    auto checked = check_metadata_header(c.bytes);
    EXPECT_EQ(checked.has_value(), c.ok) << c.bytes.size();
    if (!checked) {
      EXPECT_EQ(error_text(checked.error()), "bad metadata header");
    }
  }
}

TEST(MetadataBlob, TypedReadersCheckOnlyTheSizeOrTheText) {
  MetadataBlob blob;
  // Each value is written as binary, yet the branch is still readable because it has the 16 bytes
  // expected. The others fail by content: 4 bytes are no timestamp, 0xFF 0xFE is not UTF-8, and 16
  // bytes are no address.
  metadata_blob_set_binary(blob, "branch", std::vector<uint8_t>(16, 7));
  metadata_blob_set_binary(blob, "timestamp", std::vector<uint8_t>(4, 1));
  metadata_blob_set_binary(blob, "text", std::vector<uint8_t>{0xFF, 0xFE});
  set_metadata_flag(blob, "flag", true);
  auto branch = metadata_blob_get_branch(blob);
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->bytes[15], 7);
  EXPECT_TRUE(metadata_blob_get_flag(blob, "flag").value());
  for (auto failed : {metadata_blob_get_timestamp(blob).error(), metadata_blob_get_str(blob, "text").error(),
                      metadata_blob_get_address(blob, "branch").error()}) {
    EXPECT_EQ(error_text(failed), "metadata type mismatch");
  }
  // An absent key keeps its own error and is not reported as a type mismatch.
  EXPECT_TRUE(metadata_blob_get_u64(blob, "absent").error().inner.is<error_set::FileNotFound>());
}

TEST(MetadataBlob, AnEntryRunningPastTheEndEndsEveryScan) {
  MetadataBlob blob = raw_blob({{"a", bytes("1"), 6}, {"b", bytes("2"), 6}});
  // The entry of "a" takes 12 + 1 + 1 = 14 bytes, so "b" starts at 22 and its value length at 26.
  // A length of 1000 runs far past the 36-byte blob.
  store_u32(&blob[8 + 14 + 4], 1000);  // b's value length
  // "a" lies before the broken entry, so the scan finds it first.
  EXPECT_TRUE(metadata_blob_get(blob, "a"));
  EXPECT_FALSE(metadata_blob_get(blob, "b"));
  blob.resize(blob.size() - 1);
  EXPECT_FALSE(metadata_blob_get(blob, "b"));
  EXPECT_EQ(format_metadata_entries(blob).message, "");
}

TEST(MetadataBlob, ReferencesCountMisfitValuesAndSkipZeroAddresses) {
  base::AddressWithId first;
  first.address.bytes[0] = 1;
  first.id.bytes[0] = 9;
  // A reference is 32 address bytes followed by 16 id bytes, so index 32 is the first byte of the
  // id.
  std::vector<uint8_t> first_bytes(48, 0);
  first_bytes[0] = 1;
  first_bytes[32] = 9;
  // "zero" is skipped, "one" is collected and counted, "short" is counted though its 47 bytes
  // cannot be collected, and "other type" is passed over. That makes one reference and a count of
  // 2.
  MetadataBlob blob = raw_blob({{"zero", std::vector<uint8_t>(48, 0), 1},
                                {"one", first_bytes, 1},
                                {"short", std::vector<uint8_t>(47, 3), 1},
                                {"other type", first_bytes, 4}});
  std::vector<base::AddressWithId> out;
  uint64_t counted = 0;
  collect_metadata_references(blob, out, counted);
  EXPECT_EQ(out, std::vector<base::AddressWithId>{first});
  EXPECT_EQ(counted, 2u);
}

TEST(MetadataBlob, RevisionFieldsFollowTheirRules) {
  std::vector<uint8_t> timestamp(8, 0);
  timestamp[0] = 42;
  // Misfits end differently by field: a message that is not UTF-8 becomes "<binary>", a name such
  // as `committed-by` stays unset, and a 31-byte address stays zero. Unknown keys and keys that
  // are not text are ignored.
  MetadataBlob blob = raw_blob({{"message", {0xC3, 0x28}, 6},
                                {"timestamp", timestamp, 5},
                                {"branch", std::vector<uint8_t>(16, 5), 3},
                                {"created-by", bytes("me"), 6},
                                {"committed-by", {0xFF}, 6},
                                {"reverted-from", std::vector<uint8_t>(32, 4), 4},
                                {"cherry-picked-from", std::vector<uint8_t>(31, 4), 4},
                                {"change-request", bytes("cr-1"), 6},
                                {std::string("\xFF", 1), bytes("ignored"), 6},
                                {"unknown", bytes("x"), 6}});
  RevisionMetadataFields fields = format_metadata_entries(blob);
  EXPECT_EQ(fields.message, "<binary>");
  EXPECT_EQ(fields.timestamp, 42u);
  EXPECT_EQ(fields.branch.bytes[0], 5);
  EXPECT_EQ(fields.created_by, "me");
  EXPECT_EQ(fields.committed_by, std::nullopt);
  EXPECT_EQ(fields.reverted_from.bytes[31], 4);
  EXPECT_EQ(fields.cherry_picked_from, base::Address{});
  EXPECT_EQ(fields.change_request, "cr-1");
  EXPECT_EQ(fields.merged_by, std::nullopt);

  // A timestamp of 4 bytes is not widened to 8; the field keeps its default of 0.
  EXPECT_EQ(format_metadata_entries(raw_blob({{"timestamp", std::vector<uint8_t>(4, 1), 5}})).timestamp, 0u);
  EXPECT_EQ(format_metadata_entries(MetadataBlob{}), RevisionMetadataFields{});
}

TEST(MetadataStorage, StoresWithinTheLimitAndLoadsWhatItStored) {
  auto repo = testing::new_memory_repository();
  // An empty blob is stored as the zero address, without a write.
  auto empty = run(store_metadata_blob(*repo, MetadataBlob{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, base::Address{});
  EXPECT_EQ(repo->writes(), 0u);

  MetadataBlob blob;
  // Header, entry fields and the 3-byte key take 23 bytes, so a value of 1048553 brings the blob
  // to exactly the limit, which is still accepted.
  metadata_blob_set_binary(blob, "big", std::vector<uint8_t>(kMetadataBlobLimit - 8 - 12 - 3, 1));
  ASSERT_EQ(blob.size(), kMetadataBlobLimit);
  auto stored = run(store_metadata_blob(*repo, blob));
  ASSERT_TRUE(stored);
  auto loaded = run(load_metadata_blob(*repo, *stored));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, blob);

  // One byte more is refused before the repository is reached, so the write count stays at 1.
  blob.push_back(0);
  auto refused = run(store_metadata_blob(*repo, blob));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().inner.is<error_set::Oversized>());
  EXPECT_EQ(error_text(refused.error()),
            "metadata size 1048577 exceeds 1048576 byte limit; store large values as separate "
            "blobs and reference them via hash");
  EXPECT_EQ(repo->writes(), 1u);
}

TEST(MetadataStorage, LoadFailures) {
  auto repo = testing::new_memory_repository();
  base::Address missing;
  // The address must not be zero, since the repository answers a zero address with empty content
  // instead of an error.
  missing.bytes[0] = 1;
  auto absent = run(load_metadata_blob(*repo, missing));
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().inner.is<error_set::AddressNotFound>());
  EXPECT_TRUE(trace_has(absent.error(), "reading metadata"));

  // Twelve bytes are long enough for a header, so it is their content that is refused.
  auto not_a_blob = run(load_metadata_blob(*repo, repo->put(ByteBuffer(12, 1))));
  ASSERT_FALSE(not_a_blob);
  EXPECT_EQ(error_text(not_a_blob.error()), "bad metadata header");

  ByteBuffer too_large(kMetadataBlobLimit + 1, 0);
  // A valid magic and version leave the size, one byte over the limit, as the reason for the
  // refusal.
  store_u32(too_large.data(), kMetadataMagic);
  store_u32(too_large.data() + 4, kMetadataVersion);
  auto oversized = run(load_metadata_blob(*repo, repo->put(std::move(too_large))));
  ASSERT_FALSE(oversized);
  EXPECT_TRUE(oversized.error().inner.is<error_set::Oversized>());
}

}  // namespace
}  // namespace vesk::revision
