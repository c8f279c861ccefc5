// What revision-tree information takes from a revision's metadata blob: values that are missing or
// malformed give their empty answers, and the entry count stops at an entry that runs past the end.
#include "api/revision_tree/tree_metadata.h"

#include <gtest/gtest.h>

#include <vector>

#include "revision/metadata/metadata_blob.h"

namespace vesk::api {
namespace {

std::vector<uint8_t> header() { return {0x61, 0x74, 0x65, 0x6D, 1, 0, 0, 0}; }

// One raw entry: key length, value length, type, key and value.
void append_entry(std::vector<uint8_t>& blob, uint32_t key_length, uint32_t value_length, size_t bytes_after_head) {
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) blob.push_back(uint8_t(v >> (8 * i)));
  };
  put32(key_length);
  put32(value_length);
  put32(6);
  blob.insert(blob.end(), bytes_after_head, 'k');
}

TEST(RevisionTreeMetadata, EntryCountStopsWhereTheBlobEnds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
    uint32_t count;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, 0});
  cases.push_back({"header only", header(), 0});
  {
    auto blob = header();
    append_entry(blob, 0, 0, 0);
    cases.push_back({"one entry of 20 bytes", blob, 1});
  }
  {
    auto blob = header();
    append_entry(blob, 3, 2, 5);
    append_entry(blob, 1, 1, 2);
    cases.push_back({"two entries", blob, 2});
  }
  {
    auto blob = header();
    append_entry(blob, 3, 2, 5);
    append_entry(blob, 4, 4, 7);
    cases.push_back({"second entry runs past the end", blob, 1});
  }
  {
    auto blob = header();
    append_entry(blob, 0xFFFFFFFF, 0xFFFFFFFF, 0);
    cases.push_back({"lengths near the u32 limit", blob, 0});
  }
  {
    auto blob = header();
    append_entry(blob, 0, 0, 0);
    blob.insert(blob.end(), 11, 0);
    cases.push_back({"trailing bytes shorter than an entry head", blob, 1});
  }
  for (const auto& c : cases) EXPECT_EQ(count_metadata_entries(c.blob), c.count) << c.name;
}

TEST(RevisionTreeMetadata, MalformedValuesGiveEmptyAnswers) {
  revision::MetadataBlob good = revision::new_metadata_buffer();
  revision::metadata_blob_set_u64(good, "timestamp", 1700000000123ull);
  revision::metadata_blob_set_string(good, "created-by", "ann@example.com");
  const RevisionSummary read = summarize_revision_metadata(good);
  EXPECT_EQ(read.timestamp, 1700000000123ull);
  EXPECT_EQ(read.created_by, "ann@example.com");
  EXPECT_EQ(read.key_count, 2u);

  revision::MetadataBlob bad = revision::new_metadata_buffer();
  const uint8_t four[] = {1, 2, 3, 4};
  revision::metadata_blob_set(bad, "timestamp", four, 5);
  const uint8_t not_utf8[] = {0xC3, 0x28};
  revision::metadata_blob_set(bad, "created-by", not_utf8, 6);
  const RevisionSummary malformed = summarize_revision_metadata(bad);
  EXPECT_EQ(malformed.timestamp, 0u);
  EXPECT_FALSE(malformed.created_by);
  EXPECT_EQ(malformed.key_count, 2u);

  const RevisionSummary none = summarize_revision_metadata({});
  EXPECT_EQ(none.timestamp, 0u);
  EXPECT_FALSE(none.created_by);
  EXPECT_EQ(none.key_count, 0u);
}

}  // namespace
}  // namespace vesk::api
