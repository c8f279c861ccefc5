// The call's copies of its arguments: strings and lists are the library's own, byte for byte, with a
// NUL after each string; empty and null forms become empty; put data stays the caller's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/frame/owned_common_args.h"
#include "api/frame/record_copy.h"

namespace vesk::api {
namespace {

// The tests fill a caller record, copy it through OwnedCommonArgs or RecordCopy, and where text is
// copied overwrite the caller's strings before reading the copy. The overwrite keeps each string's
// size, so its buffer stays where it was: a copy that still pointed there would show '#', and the
// address comparison in expect_owned_text stays meaningful. The record shapes go from flat strings
// to lists, items, a nested record and null.
VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

// caller_bytes is the address that the copy must not share; nullptr is passed where the caller had
// no text. ASSERT_NE leaves only this helper, not the calling test, but it does so before the
// pointer is read.
void expect_owned_text(const VeskStringView& copy, std::string_view expected, const void* caller_bytes) {
  ASSERT_NE(copy.ptr, nullptr);
  EXPECT_NE(static_cast<const void*>(copy.ptr), caller_bytes);
  EXPECT_EQ(std::string_view(copy.ptr, copy.len), expected);
  // This reads one byte past len, so the terminator must be stored but not counted in the length.
  EXPECT_EQ(copy.ptr[copy.len], '\0');
}

TEST(ArgumentCopy, CommonRecordStringsAreCopiedAndScalarsKept) {
  std::string path = "some/repo";
  // The explicit length 3 keeps the zero byte; built from the plain literal, the string would stop
  // after "a".
  std::string embedded("a\0b", 3);
  VeskCommonArgs caller{};
  caller.repository_path = view(path);
  caller.call_id = view(embedded);
  caller.identity = VeskStringView{nullptr, 12};  // a null pointer is the empty text
  caller.offline = 7;
  caller.search_limit = 99;
  caller.periodic_interval = 12;
  caller.reserved3 = 4;
  OwnedCommonArgs copy = OwnedCommonArgs::copy_of(caller);
  path.assign(path.size(), '#');
  // The checks run on the moved object, so the views in its record must still point at live text
  // after the owner has changed place.
  OwnedCommonArgs moved = std::move(copy);
  expect_owned_text(moved.record().repository_path, "some/repo", path.data());
  expect_owned_text(moved.record().call_id, std::string_view("a\0b", 3), embedded.data());
  expect_owned_text(moved.record().identity, "", nullptr);
  EXPECT_EQ(moved.record().offline, 7);
  EXPECT_EQ(moved.record().search_limit, 99u);
  EXPECT_EQ(moved.record().periodic_interval, 12u);
  EXPECT_EQ(moved.record().reserved3, 4);
}

TEST(ArgumentCopy, StringListsAndNumberLists) {
  std::vector<std::string> texts = {"first", "", "third"};
  std::vector<VeskStringView> views;
  for (const auto& t : texts) views.push_back(view(t));
  views[1] = VeskStringView{reinterpret_cast<const char*>(0x1), 0};  // never read at length 0
  std::vector<VeskMetadataFormat> formats = {0, 2, 1};
  VeskRepositoryMetadataSetArgs caller{};
  caller.keys = VeskStringViewArray{views.data(), views.size()};
  caller.values = VeskStringViewArray{nullptr, 5};  // a null list is empty whatever its length
  caller.formats = VeskMetadataFormatArray{formats.data(), formats.size()};
  auto copy = RecordCopy<VeskRepositoryMetadataSetArgs>::copy_of(&caller);
  for (auto& t : texts) t.assign(t.size(), '#');
  // 9 is not among the expected formats, so a list that still pointed at the caller's vector would
  // fail the last comparison.
  formats.assign(formats.size(), 9);
  const auto& record = copy.record();
  ASSERT_EQ(record.keys.len, 3u);
  EXPECT_NE(record.keys.data, views.data());
  expect_owned_text(record.keys.data[0], "first", texts[0].data());
  expect_owned_text(record.keys.data[1], "", texts[1].data());
  expect_owned_text(record.keys.data[2], "third", texts[2].data());
  // A null list stays null with length 0, while a null string becomes a non-null pointer to a NUL.
  EXPECT_EQ(record.values.data, nullptr);
  EXPECT_EQ(record.values.len, 0u);
  ASSERT_EQ(record.formats.len, 3u);
  EXPECT_EQ(std::vector<VeskMetadataFormat>(record.formats.data, record.formats.data + 3),
            (std::vector<VeskMetadataFormat>{0, 2, 1}));
}

TEST(ArgumentCopy, ItemListsCopyTheirPathsButNotThePutData) {
  std::string file = "dir/file.bin";
  std::vector<VeskStoragePutFileItem> file_items(2);
  file_items[0].id = 1;
  file_items[0].path = view(file);
  file_items[1].id = 2;
  VeskStoragePutFileArgs put_file{};
  put_file.items = VeskStoragePutFileItemArray{file_items.data(), file_items.size()};
  auto file_copy = RecordCopy<VeskStoragePutFileArgs>::copy_of(&put_file);
  file.assign(file.size(), '#');
  // Changing the id after the copy shows that the item array itself was copied, not just the path
  // text.
  file_items[0].id = 77;
  ASSERT_EQ(file_copy.record().items.len, 2u);
  EXPECT_EQ(file_copy.record().items.data[0].id, 1u);
  expect_owned_text(file_copy.record().items.data[0].path, "dir/file.bin", file.data());
  expect_owned_text(file_copy.record().items.data[1].path, "", nullptr);

  const uint8_t bytes[4] = {1, 2, 3, 4};
  VeskStoragePutItem item{};
  item.data = bytes;
  item.data_len = sizeof bytes;
  VeskStoragePutArgs put{};
  put.items = VeskStoragePutItemArray{&item, 1};
  auto put_copy = RecordCopy<VeskStoragePutArgs>::copy_of(&put);
  ASSERT_EQ(put_copy.record().items.len, 1u);
  // The array of items is new but the data pointer inside is kept, so the bytes must outlive each
  // use of the copy.
  EXPECT_NE(put_copy.record().items.data, &item);
  EXPECT_EQ(put_copy.record().items.data[0].data, bytes);
  EXPECT_EQ(put_copy.record().items.data[0].data_len, 4u);
}

TEST(ArgumentCopy, NestedRecordStringsAreCopied) {
  std::string url = "vesks://user:pw@host/repo";
  VeskStorageOpenArgs caller{};
  caller.remote_config.remote_url = view(url);
  caller.has_remote_config = 1;
  auto copy = RecordCopy<VeskStorageOpenArgs>::copy_of(&caller);
  url.assign(url.size(), '#');
  expect_owned_text(copy.record().remote_config.remote_url, "vesks://user:pw@host/repo", url.data());
  EXPECT_EQ(copy.record().has_remote_config, 1);
}

TEST(ArgumentCopy, NullRecordsAreReadAsEmpty) {
  auto fields = RecordCopy<VeskBranchCreateArgs>::copy_of(nullptr);
  EXPECT_EQ(fields.record().branch.len, 0u);
  // This covers only that a null pointer is accepted for this record type; nothing of its content
  // is checked.
  auto empty = RecordCopy<VeskRepositoryFlushArgs>::copy_of(nullptr);
  (void)empty.record();
}

}  // namespace
}  // namespace vesk::api
