/*
 * Checks the branch metadata record: how it is written, read field by field, patched and
 * summarised. Populating and patching write entries into a blob, and the tests read them back
 * through the single-field readers or the summary, or walk the raw bytes. Blobs with odd sizes,
 * types or repeated keys are assembled from raw entries, because the regular writer would not
 * produce them. Two sets of rules are compared: the field readers are strict about sizes and
 * report missing text as an error, while the summary takes what it can and leaves the rest empty.
 */
#include "revision/branch/branch_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "revision/node/le_bytes.h"
#include "revision/state/state_fixture.h"
#include "revision/util/oversized_bytes.h"
#include "revision/util/raw_metadata_blob.h"
#include "revision/util/trace_check.h"

namespace vesk::revision::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Keys with their stored value types, in blob order.
std::vector<std::pair<std::string, uint32_t>> keys_and_types(const MetadataBlob& blob) {
  std::vector<std::pair<std::string, uint32_t>> keys;
  // Entries begin after an 8-byte header. Each has a 12-byte head of three 32-bit numbers (key
  // length, value length, type), followed by the key and the value. An entry "name" = "main" at
  // offset 8 has its key at 20 and its value at 24, and the next entry starts at 28. The lengths
  // are taken as they stand, so the blob has to be well formed.
  for (size_t at = 8; at + 12 <= blob.size();) {
    const uint32_t k = load_u32(&blob[at]);
    const uint32_t v = load_u32(&blob[at + 4]);
    keys.emplace_back(std::string(reinterpret_cast<const char*>(&blob[at + 12]), k), load_u32(&blob[at + 8]));
    at += 12 + k + v;
  }
  return keys;
}

// The bytes count up from the seed, so seed 1 gives 01, 02 up to 10 in hex. No two bytes are
// equal, which makes a shifted or reordered copy show up in a comparison.
base::Id16 metadata_id_of(uint8_t seed) {
  base::Id16 id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = uint8_t(seed + i);
  return id;
}

// Combines the seed with the index by XOR; seed 0x40 gives 40, 41 up to 5F over the 32 bytes,
// again without repeats.
base::Address metadata_address_of(uint8_t seed) {
  base::Address address;
  for (size_t i = 0; i < address.bytes.size(); ++i) address.bytes[i] = uint8_t(seed ^ i);
  return address;
}

// Builds the expected "stack" value by hand: 48 bytes per entry, 32 of branch point and then 16 of
// parent id, with no count or separator. Two entries make 96 bytes.
Bytes stack_bytes(const std::vector<BranchStackEntry>& stack) {
  Bytes bytes;
  for (const auto& entry : stack) {
    bytes.insert(bytes.end(), entry.branch_point.bytes.begin(), entry.branch_point.bytes.end());
    bytes.insert(bytes.end(), entry.parent.bytes.begin(), entry.parent.bytes.end());
  }
  return bytes;
}

// The four byte ranges do not overlap (40 to 5F, 10 to 1F, 80 to 9F and 20 to 2F in hex), so a
// field read from the wrong offset or the wrong entry cannot compare equal.
const BranchStackEntry kParentEntry{metadata_address_of(0x40), metadata_id_of(0x10)};
const BranchStackEntry kGrandparentEntry{metadata_address_of(0x80), metadata_id_of(0x20)};

TEST(BranchMetadata, PopulatedRecordReadsBackThroughTheReaders) {
  MetadataBlob blob = new_metadata_buffer();
  populate_branch_metadata(blob, metadata_id_of(1), "feature", "personal", "ann", 1700000000123,
                           {kParentEntry, kGrandparentEntry});

  // The comparison is between sequences, so it fixes the order in which the keys are written as
  // well as their types.
  EXPECT_EQ(keys_and_types(blob), (std::vector<std::pair<std::string, uint32_t>>{
                                      {"id", 255}, {"name", 6}, {"category", 6}, {"creator", 6},
                                      {"created", 5}, {"protect", 2}, {"stack", 255}, {"parent", 3},
                                      {"branch-point", 4}}));
  const auto id = metadata_blob_get(blob, "id").value();
  const base::Id16 expected_id = metadata_id_of(1);
  EXPECT_EQ(Bytes(id.begin(), id.end()), Bytes(expected_id.bytes.begin(), expected_id.bytes.end()));
  EXPECT_EQ(read_branch_name(blob).value(), "feature");
  EXPECT_EQ(read_branch_category(blob).value(), "personal");
  EXPECT_EQ(read_branch_creator(blob).value(), "ann");
  EXPECT_EQ(read_branch_created(blob), 1700000000123u);
  EXPECT_EQ(read_branch_stack(blob), (std::vector<BranchStackEntry>{kParentEntry, kGrandparentEntry}));
  // The first stack entry, the direct parent, is written a second time under "parent" and
  // "branch-point", the keys that read_branch_stack falls back to when there is no stack.
  EXPECT_EQ(metadata_blob_get_id(blob, "parent").value(), kParentEntry.parent);
  EXPECT_EQ(metadata_blob_get_address(blob, "branch-point").value(), kParentEntry.branch_point);
  const auto stack = metadata_blob_get(blob, "stack").value();
  EXPECT_EQ(Bytes(stack.begin(), stack.end()), stack_bytes({kParentEntry, kGrandparentEntry}))
      << "each entry is the branch point followed by the parent id";
}

TEST(BranchMetadata, RootBranchHasNoAncestryKeysAndAnUnsetProtectionByte) {
  MetadataBlob blob;
  // The blob starts without even a header here, unlike the one from new_metadata_buffer above, and
  // populating has to cope with both.
  populate_branch_metadata(blob, metadata_id_of(2), "main", "", "", 0, {});
  for (const char* key : {"stack", "parent", "branch-point"}) {
    EXPECT_FALSE(metadata_blob_get(blob, key)) << key;
  }
  const auto protect = metadata_blob_get_typed(blob, "protect").value();
  // The key is written even for a branch without protection: one zero byte of type 2.
  EXPECT_EQ(Bytes(protect.first.begin(), protect.first.end()), Bytes{0});
  EXPECT_EQ(protect.second, 2);
  EXPECT_TRUE(read_branch_stack(blob).empty());
  EXPECT_EQ(read_branch_category(blob).value(), "") << "an empty text is present, not missing";
}

TEST(BranchMetadata, TextReadersFailWithTheirOwnContext) {
  using Reader = Result<std::string, error_set::BranchError> (*)(std::span<const uint8_t>);
  struct Case {
    const char* key;
    Reader read;
    const char* context;
  };
  const Case cases[] = {
      {"name", read_branch_name, "reading branch name from metadata"},
      {"creator", read_branch_creator, "reading branch creator from metadata"},
      {"category", read_branch_category, "reading branch category from metadata"},
  };
  const MetadataBlob others = raw_blob({{"other", text_bytes("x"), 6}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Text can be missing in two ways, from a blob with no bytes at all and from one that holds
    // another key. Both give FileNotFound.
    for (std::span<const uint8_t> blob : {std::span<const uint8_t>(), std::span<const uint8_t>(others)}) {
      auto missing = c.read(blob);
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error().inner.kind(), error_set::ErrorKind::FileNotFound);
      EXPECT_TRUE(trace_has(missing.error(), c.context));
    }

    // The type is the right one for text, but the bytes are not UTF-8: 0xC3 opens a two-byte
    // sequence and 0x28 cannot continue it. This is reported as a type mismatch, not as a missing
    // key.
    const MetadataBlob mistyped = raw_blob({{c.key, Bytes{'a', 0xC3, 0x28}, 6}});
    auto invalid = c.read(mistyped);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_EQ(error_text(invalid.error()), "metadata type mismatch");
    EXPECT_TRUE(trace_has(invalid.error(), c.context));
  }
}

// A "created" value of the wrong size reads as 0 instead of failing, so a caller cannot tell it
// from an absent one.
TEST(BranchMetadata, CreatedIsZeroUnlessExactlyEightBytes) {
  Bytes eight(8, 0);
  // Eight different bytes, so any slip in byte order would change the number.
  store_u64(eight.data(), 0x0102030405060708);
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    uint64_t created;
  };
  const Case cases[] = {
      {"absent", {}, 0},
      {"eight bytes", {{"created", eight, 5}}, 0x0102030405060708},
      {"seven bytes", {{"created", Bytes(7, 1), 5}}, 0},
      {"nine bytes", {{"created", Bytes(9, 1), 5}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_branch_created(raw_blob(c.entries)), c.created);
  }
  EXPECT_EQ(read_branch_created({}), 0u);
}

// Here the presence of "stack" decides, not its content. A 47-byte stack holds no whole 48-byte
// entry, yet it still hides the parent keys and gives an empty result. The summary differs on this
// point and falls back to the parent.
TEST(BranchMetadata, StackReadsWholeEntriesElseTheOlderParentKeys) {
  const Bytes parent(kParentEntry.parent.bytes.begin(), kParentEntry.parent.bytes.end());
  const Bytes point(kParentEntry.branch_point.bytes.begin(), kParentEntry.branch_point.bytes.end());
  Bytes two_and_a_bit = stack_bytes({kParentEntry, kGrandparentEntry});
  // This makes 96 + 4 = 100 bytes. Two whole entries are read and the remaining 4 bytes are
  // dropped without an error.
  two_and_a_bit.insert(two_and_a_bit.end(), {1, 2, 3, 4});
  // The expected entry when the parent is usable but its branch point is absent or has the wrong
  // size: the parent is kept and the point reads as zero. A parent that is zero or has the wrong
  // size gives no entry at all.
  const BranchStackEntry zero_point{base::Address{}, kParentEntry.parent};
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    std::vector<BranchStackEntry> stack;
  };
  const Case cases[] = {
      {"100-byte stack: two entries, 4 bytes ignored", {{"stack", two_and_a_bit, 255}}, {kParentEntry, kGrandparentEntry}},
      {"stack shorter than one entry wins over the parent keys",
       {{"stack", Bytes(47, 1), 255}, {"parent", parent, 3}, {"branch-point", point, 4}},
       {}},
      {"parent and branch point", {{"parent", parent, 3}, {"branch-point", point, 4}}, {kParentEntry}},
      {"parent without branch point", {{"parent", parent, 3}}, {zero_point}},
      {"branch point of the wrong size", {{"parent", parent, 3}, {"branch-point", Bytes(31, 7), 4}}, {zero_point}},
      {"all-zero parent", {{"parent", Bytes(16, 0), 3}, {"branch-point", point, 4}}, {}},
      {"parent of the wrong size", {{"parent", Bytes(17, 1), 3}}, {}},
      {"branch point alone", {{"branch-point", point, 4}}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_branch_stack(raw_blob(c.entries)), c.stack);
  }
}

TEST(BranchMetadata, PatchFillsOnlyMissingOrUnreadableKeys) {
  // category present, creator missing, created missing
  MetadataBlob partial = raw_blob({{"name", text_bytes("old"), 6}, {"category", text_bytes("release"), 6}});
  // The returned flag says whether the blob was changed, and it is true as soon as one of the
  // three fields had to be written.
  EXPECT_TRUE(patch_branch_metadata(partial, "personal", "bob", 42).value());
  EXPECT_EQ(read_branch_category(partial).value(), "release");
  EXPECT_EQ(read_branch_creator(partial).value(), "bob");
  EXPECT_EQ(read_branch_created(partial), 42u);
  EXPECT_EQ(read_branch_name(partial).value(), "old");

  // everything readable: nothing changes, not even differing values
  const MetadataBlob complete = partial;
  EXPECT_FALSE(patch_branch_metadata(partial, "other", "carol", 7).value());
  EXPECT_EQ(Bytes(partial.begin(), partial.end()), Bytes(complete.begin(), complete.end()));

  // unreadable values are replaced
  MetadataBlob broken = raw_blob({{"category", Bytes{0xFF}, 6}, {"creator", text_bytes("dan"), 6},
                                  {"created", Bytes(4, 1), 5}});
  // 0xFF never occurs in UTF-8, so the category cannot be read, and a 4-byte "created" reads as 0.
  // Both are replaced, while the readable creator "dan" stays although "bob" was offered.
  EXPECT_TRUE(patch_branch_metadata(broken, "personal", "bob", 9).value());
  EXPECT_EQ(read_branch_category(broken).value(), "personal");
  EXPECT_EQ(read_branch_creator(broken).value(), "dan");
  EXPECT_EQ(read_branch_created(broken), 9u);

  MetadataBlob empty;
  EXPECT_TRUE(patch_branch_metadata(empty, "personal", "bob", 5).value());
  // Patching a blob without any bytes has to put the header in place first, or the entries could
  // not be read back.
  EXPECT_TRUE(check_metadata_header(empty));
  EXPECT_EQ(read_branch_category(empty).value(), "personal");
  EXPECT_EQ(read_branch_creator(empty).value(), "bob");
  EXPECT_EQ(read_branch_created(empty), 5u);
}

TEST(BranchMetadata, SummaryOfAWrittenRecord) {
  MetadataBlob blob;
  populate_branch_metadata(blob, metadata_id_of(3), "feature", "personal", "ann", 77, {kParentEntry, kGrandparentEntry});
  // The record holds metadata_id_of(3) while the call passes metadata_id_of(9), so the result
  // shows which of the two is used.
  const BranchSummary summary = summarize_branch_metadata(blob, metadata_id_of(9), metadata_address_of(5));
  EXPECT_EQ(summary.name, "feature");
  EXPECT_EQ(summary.category, "personal");
  EXPECT_EQ(summary.creator, "ann");
  EXPECT_EQ(summary.created, 77u);
  EXPECT_EQ(summary.stack, (std::vector<BranchStackEntry>{kParentEntry, kGrandparentEntry}));
  EXPECT_EQ(summary.id, metadata_id_of(9)) << "the caller's id, not the record's";
  EXPECT_EQ(summary.latest, metadata_address_of(5));

  // Where the text readers would fail, the summary of an empty blob leaves the fields empty or 0
  // and still carries the id and latest address it was given.
  const BranchSummary empty = summarize_branch_metadata({}, metadata_id_of(4), metadata_address_of(6));
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.category, "");
  EXPECT_EQ(empty.creator, "");
  EXPECT_EQ(empty.created, 0u);
  EXPECT_TRUE(empty.stack.empty());
  EXPECT_EQ(empty.id, metadata_id_of(4));
  EXPECT_EQ(empty.latest, metadata_address_of(6));
}

TEST(BranchMetadata, SummaryReadsLeniently) {
  const Bytes parent(kParentEntry.parent.bytes.begin(), kParentEntry.parent.bytes.end());
  const Bytes point(kParentEntry.branch_point.bytes.begin(), kParentEntry.branch_point.bytes.end());
  Bytes long_parent = parent;
  // Now 17 bytes long. The strict reader gives no entry for a parent of that size, while the
  // summary uses the first 16 bytes and drops this one.
  long_parent.push_back(0xEE);
  Bytes eight(8, 0);
  store_u64(eight.data(), 12);
  const BranchStackEntry zero_point{base::Address{}, kParentEntry.parent};
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    std::vector<BranchStackEntry> stack;
  };
  const Case cases[] = {
      {"parent without stack", {{"parent", parent, 3}}, {zero_point}},
      {"parent and branch point", {{"branch-point", point, 4}, {"parent", parent, 3}}, {kParentEntry}},
      {"branch point alone", {{"branch-point", point, 4}}, {}},
      {"stack shorter than an entry falls back to the parent", {{"stack", Bytes(47, 1), 255}, {"parent", parent, 3}},
       {zero_point}},
      {"first 16 bytes of a longer parent", {{"parent", long_parent, 255}}, {zero_point}},
      {"parent shorter than 16 bytes counts as zero", {{"parent", Bytes(15, 1), 3}}, {}},
      {"branch point shorter than 32 bytes counts as zero", {{"parent", parent, 3}, {"branch-point", Bytes(31, 1), 4}},
       {zero_point}},
      {"a whole stack wins", {{"parent", parent, 3}, {"stack", stack_bytes({kGrandparentEntry}), 255}},
       {kGrandparentEntry}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summarize_branch_metadata(raw_blob(c.entries), {}, {}).stack, c.stack);
  }

  // Value types are not checked, a repeated key keeps its last value, bad UTF-8 is repaired and a
  // wrongly sized "created" reads as 0.
  const BranchSummary odd = summarize_branch_metadata(
      raw_blob({{"name", text_bytes("first"), 6},
                {"name", text_bytes("second"), 255},
                {"creator", Bytes{'a', 0xFF, 'b'}, 6},
                {"Category", text_bytes("case differs"), 6},
                {"created", eight, 5},
                {"created", Bytes(4, 1), 5}}),
      {}, {});
  EXPECT_EQ(odd.name, "second");
  // The stray 0xFF becomes the replacement character U+FFFD, which is EF BF BD in UTF-8. The
  // literal is split before "b" because a hex escape would otherwise take that letter as another
  // digit.
  EXPECT_EQ(odd.creator, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(odd.category, "") << "keys match exactly";
  // The last "created" has 4 bytes, so the result is 0 even though an earlier entry held a valid
  // 12. The last value counts even when it is unusable.
  EXPECT_EQ(odd.created, 0u);
}

TEST(BranchMetadata, SummaryStopsAtAnEntryThatRunsPastTheEnd) {
  MetadataBlob blob = raw_blob({{"name", text_bytes("kept"), 6}, {"creator", text_bytes("cut short"), 6}});
  // The creator entry still claims 9 bytes of value but 7 are left, so it is dropped whole instead
  // of being read as "cut sho". The name entry before it is untouched and stays in the summary.
  blob.resize(blob.size() - 2);
  const BranchSummary summary = summarize_branch_metadata(blob, {}, {});
  EXPECT_EQ(summary.name, "kept");
  EXPECT_EQ(summary.creator, "");

  // An entry head that claims more than 4 GiB ends the walk without reading past the blob.
  MetadataBlob huge = raw_blob({{"name", text_bytes("x"), 6}});
  // Offset 12 is the first entry's value length: 8 bytes of header, then 4 of key length. Added up
  // in 32 bits, 12 + 4 + 0xFFFFFFFF would wrap to 15 and look like a short entry, so the sum needs
  // a wider type.
  store_u32(&huge[12], 0xFFFFFFFF);
  EXPECT_EQ(summarize_branch_metadata(huge, {}, {}).name, "");
}

// A field too long for its entry fails the step with the message naming that field, and the
// fields before it are left as they were set.
TEST(BranchMetadata, AFieldThatCannotBeSetNamesItsStep) {
  const UntouchedOversizedBytes huge;
  ASSERT_TRUE(huge.mapped());
  // This is a view into memory held by huge, so huge has to live until the cases have run.
  const std::string_view big = huge.text();
  struct Case {
    const char* message;
    BranchResult<void> result;
  };
  // Each case gets its own blob, because b and e are read again at the end to see what was set
  // before the failing step.
  MetadataBlob a, b, c, d, e;
  // Drops the changed flag and keeps the error, so that patch results fit the same table as
  // populate results.
  const auto patched = [](MetadataBlob& blob, std::string_view category, std::string_view creator) {
    auto result = patch_branch_metadata(blob, category, creator, 1);
    return result ? BranchResult<void>{} : BranchResult<void>(std::unexpected(std::move(result.error())));
  };
  const Case cases[] = {
      {"Failed to populate branch name metadata",
       populate_branch_metadata(a, metadata_id_of(1), big, "", "ann", 1, {})},
      {"Failed to populate branch category metadata",
       populate_branch_metadata(b, metadata_id_of(1), "feature", big, "ann", 1, {})},
      {"Failed to populate branch creator metadata",
       populate_branch_metadata(c, metadata_id_of(1), "feature", "", big, 1, {})},
      {"Failed to patch CATEGORY metadata", patched(d, big, "bob")},
      {"Failed to patch CREATOR metadata", patched(e, "personal", big)},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.message);
    ASSERT_FALSE(one.result.has_value());
    EXPECT_EQ(one.result.error().inner.kind(), error_set::ErrorKind::Oversized);
    EXPECT_TRUE(trace_has(one.result.error(), one.message));
  }
  // Blob b failed at the category, after its name was set, and e failed at the creator, after its
  // category was patched. A failed call therefore leaves a partly filled blob behind and does not
  // roll it back.
  EXPECT_EQ(read_branch_name(b).value(), "feature");
  EXPECT_EQ(read_branch_category(e).value(), "personal");
}

}  // namespace
}  // namespace vesk::revision::testing
