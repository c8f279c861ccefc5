// The stored form of a dependency list: what the writer produces, every check of the parser, and
// the list operations that keep entries and tags sorted and unique.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/dependency/dependency_blob.h"

namespace vesk::revision {
namespace {

std::vector<uint8_t> bytes_of(const ByteBuffer& buffer) { return std::vector<uint8_t>(buffer.begin(), buffer.end()); }

// Writes the lowest byte first whatever the host's byte order, so 2 becomes 2, 0, 0, 0. The
// hand-written bodies below use the same order.
void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

// Builds just the 16 header bytes: magic, version, entry count and a zero reserved word. Nothing
// ties the count to real entries, so a test can announce more than it appends.
std::vector<uint8_t> header(uint32_t count, uint32_t magic = kDependencyBlobMagic, uint32_t version = 1) {
  std::vector<uint8_t> out;
  put32(out, magic);
  put32(out, version);
  put32(out, count);
  put32(out, 0);
  return out;
}

TEST(DependencyBlobTest, OneEntryWithAnOddTagIsPaddedAndParsesBack) {
  const DependencyList list{{7, {"abc"}}};
  const auto blob = bytes_of(serialize_dependency_blob(list));
  // 16 header bytes, 8 for the entry (id 4, tag count 2, reserved 2), 2 for the tag length, 3 for
  // "abc" and 1 of padding.
  ASSERT_EQ(blob.size(), 30u);
  EXPECT_EQ(dependency_blob_size(list), 30u);
  EXPECT_EQ(blob[0], 0x70);
  EXPECT_EQ(blob[3], 0x66);
  EXPECT_EQ(blob.back(), 0);
  auto parsed = parse_dependency_blob(blob);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, list);
}

TEST(DependencyBlobTest, ReservedFieldsPaddingAndTrailingBytesAreIgnored) {
  auto blob = bytes_of(serialize_dependency_blob({{3, {"x"}}, {9, {"ab", "c"}}}));
  blob[12] = 0xFF;        // header reserved
  blob[16 + 6] = 0xFF;    // entry reserved
  // The tag length takes offsets 24 and 25 and the "x" offset 26, which leaves 27 for the padding.
  blob[16 + 8 + 3] = 7;   // padding of "x"
  blob.push_back(0x42);
  auto parsed = parse_dependency_blob(blob);
  ASSERT_TRUE(parsed.has_value()) << error_set::traced_to_string(parsed.error());
  EXPECT_EQ(*parsed, (DependencyList{{3, {"x"}}, {9, {"ab", "c"}}}));
}

TEST(DependencyBlobTest, MalformedBlobsFailWithTheCheckThatFailed) {
  const auto with = [](std::vector<uint8_t> head, std::vector<uint8_t> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* message;
    std::vector<uint8_t> blob;
  };
  // Two entries need at least 16 bytes, so 10 fail the count check; 16 pass it, but the first
  // entry uses 12 and leaves 4 of the 8 the second needs. Two tags need at least 4 bytes for their
  // lengths, so 2 are too few; of 5, "ab" takes 4 and leaves 1 for the next length. 0xC3 needs a
  // continuation byte after it, which 0x28 is not.
  const std::vector<Case> cases = {
      {"dependency blob too short", std::vector<uint8_t>(15, 0)},
      {"dependency blob bad magic", header(0, 0x66646571)},
      {"dependency blob unsupported version", header(0, kDependencyBlobMagic, 2)},
      {"dependency blob entry_count exceeds what buffer can hold", header(1)},
      {"dependency blob entry_count exceeds what buffer can hold", with(header(2), {1, 0, 0, 0, 0, 0, 0, 0, 2, 0})},
      {"dependency blob truncated entry", with(header(2), {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 'a', 'b', 2, 0, 0, 0})},
      {"dependency blob tag_count exceeds remaining buffer", with(header(1), {1, 0, 0, 0, 2, 0, 0, 0, 1, 0})},
      {"dependency blob truncated tag", with(header(1), {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 'a', 'b', 9})},
      {"dependency blob truncated tag data", with(header(1), {1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 'a', 'b'})},
      {"dependency blob invalid UTF-8 in tag", with(header(1), {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0xC3, 0x28})},
      {"dependency blob truncated tag padding", with(header(1), {1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 'a', 'b', 'c'})},
  };
  for (const auto& c : cases) {
    auto parsed = parse_dependency_blob(c.blob);
    ASSERT_FALSE(parsed.has_value()) << c.message;
    EXPECT_EQ(parsed.error().inner.code(), -1) << c.message;
    EXPECT_NE(error_set::traced_to_string(parsed.error()).find(c.message), std::string::npos)
        << error_set::traced_to_string(parsed.error());
  }
  auto empty = parse_dependency_blob(header(0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // A tag of even length has no padding, so the blob may end right after "ab".
  auto even = parse_dependency_blob(with(header(1), {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 'a', 'b'}));
  ASSERT_TRUE(even.has_value());
  EXPECT_EQ(*even, (DependencyList{{1, {"ab"}}}));
}

TEST(DependencyBlobTest, AddingKeepsEntriesAndTagsSortedAndUnique) {
  DependencyList list;
  add_dependency_entry(list, 9, {});
  add_dependency_entry(list, 4, {"b", "a", "a"});
  // Id 4 is already present, so its tags are merged: "a" is not repeated and "ab" lands between
  // "a" and "b".
  add_dependency_entry(list, 4, {"ab", "a"});
  add_dependency_entry(list, 6, {"z"});
  EXPECT_EQ(list, (DependencyList{{4, {"a", "ab", "b"}}, {6, {"z"}}, {9, {}}}));
  EXPECT_TRUE(has_dependency_entry(list, 6));
  EXPECT_FALSE(has_dependency_entry(list, 5));
}

TEST(DependencyBlobTest, RemovingDropsGivenTagsAndTheEntryOnlyWhenNoneRemain) {
  DependencyList list{{1, {"a", "b"}}, {2, {}}, {3, {"t"}}};
  // The result tells whether the entry is gone, not whether a tag was: removing "a" changes the
  // entry but returns false because "b" remains.
  EXPECT_FALSE(remove_dependency_entry(list, 1, {"x"}));
  EXPECT_FALSE(remove_dependency_entry(list, 1, {"a"}));
  EXPECT_EQ(list.front(), (DependencyEntry{1, {"b"}}));
  EXPECT_TRUE(remove_dependency_entry(list, 1, {"b"}));
  // Entry 2 has no tags to begin with, so none remain after an unlisted one is removed, and the
  // entry is dropped.
  EXPECT_TRUE(remove_dependency_entry(list, 2, {"t1"}));
  EXPECT_FALSE(remove_dependency_entry(list, 8, {}));
  // An empty tag list removes the entry together with all its tags.
  EXPECT_TRUE(remove_dependency_entry(list, 3, {}));
  EXPECT_TRUE(list.empty());
}

TEST(DependencyBlobTest, FieldsTheFormatCannotHoldAreRefused) {
  // Tag length and tag count are 16-bit fields, so 65535 is the largest value either can hold.
  // Repeated tags count too: 65536 copies of "t" are refused.
  EXPECT_TRUE(check_dependency_fields({{1, {std::string(65535, 'x')}}}).has_value());
  EXPECT_FALSE(check_dependency_fields({{1, {std::string(65536, 'x')}}}).has_value());
  EXPECT_FALSE(check_dependency_fields({{1, std::vector<std::string>(65536, "t")}}).has_value());
}

}  // namespace
}  // namespace vesk::revision
