// The values handed to the caller: library strings, typed arrays, trace entries, metadata entries
// and the boxed callback.
#include "api/debug/c_values.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace vesk::api {
namespace {

TEST(CStringTest, HoldsBytesAndATerminatingNul) {
  const std::string bytes("a\0b", 3);
  VeskCString s = to_c_string(bytes);
  ASSERT_NE(s.ptr, nullptr);
  EXPECT_EQ(s.len, 3u);
  EXPECT_EQ(std::string(s.ptr, s.len), bytes);
  EXPECT_EQ(s.ptr[3], '\0');
  release(s);
  EXPECT_EQ(s.ptr, nullptr);
  EXPECT_EQ(s.len, 0u);
  release(s);  // a second release does nothing
}

TEST(CStringTest, EmptyTextIsANulButReadsBackAsNone) {
  VeskCString s = to_c_string("");
  ASSERT_NE(s.ptr, nullptr);
  EXPECT_EQ(s.ptr[0], '\0');
  EXPECT_EQ(s.len, 0u);
  EXPECT_EQ(c_string_into_string(s), std::nullopt);
  EXPECT_EQ(s.ptr, nullptr);
}

TEST(CStringTest, IntoStringTakesTheTextAndFreesTheString) {
  VeskCString s = display_to_c_string(42);
  EXPECT_EQ(c_string_into_string(s), std::optional<std::string>("42"));
  EXPECT_EQ(s.ptr, nullptr);
  VeskCString absent{nullptr, 0};
  EXPECT_EQ(c_string_into_string(absent), std::nullopt);
}

TEST(CArrayTest, EmptyArrayHasADataPointer) {
  auto ids = make_c_array<VeskIdArray>({});
  EXPECT_NE(ids.data, nullptr);
  EXPECT_EQ(ids.len, 0u);
  release_array(ids);
  EXPECT_NE(ids.data, nullptr);
  EXPECT_EQ(ids.len, 0u);
}

TEST(CArrayTest, KeepsElementsInOrderAndReleasesWhatTheyOwn) {
  auto names = make_c_array<VeskCStringArray>({to_c_string("one"), to_c_string("two"), VeskCString{nullptr, 0}});
  ASSERT_EQ(names.len, 3u);
  EXPECT_EQ(std::string(names.data[0].ptr), "one");
  EXPECT_EQ(std::string(names.data[1].ptr), "two");
  EXPECT_EQ(names.data[2].ptr, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(names.data) % alignof(VeskCString), 0u);
  release_array(names);
  EXPECT_EQ(names.len, 0u);
}

TEST(TraceEntryTest, CopiesFileLineColumnAndMessage) {
  error_set::TraceFrame frame{"src/revision/branch.cpp", 12, 7,
                              error_set::SharedText::copy("loading branch")};
  VeskTraceEntry entry = trace_frame_to_c_entry(frame);
  EXPECT_EQ(std::string(entry.file.ptr, entry.file.len), "src/revision/branch.cpp");
  EXPECT_EQ(entry.line, 12u);
  EXPECT_EQ(entry.column, 7u);
  EXPECT_EQ(std::string(entry.message.ptr, entry.message.len), "loading branch");
  release(entry);
}

TEST(TraceEntryTest, FrameWithoutMessageGivesTheAbsentString) {
  VeskTraceEntry entry = trace_frame_to_c_entry(error_set::TraceFrame{"a.cpp", 1, 2, nullptr});
  EXPECT_EQ(entry.message.ptr, nullptr);
  EXPECT_EQ(entry.message.len, 0u);
  release(entry);
}

TEST(CallResultTest, ReleaseFreesMessageAndTrace) {
  VeskCallResult result{};
  result.code = 3;
  result.message = to_c_string("Branch not found");
  result.trace = make_c_array<VeskTraceEntryArray>(
      {trace_frame_to_c_entry(error_set::TraceFrame{"a.cpp", 1, 1, nullptr}),
       trace_frame_to_c_entry(error_set::TraceFrame{"b.cpp", 2, 2, error_set::SharedText::copy("ctx")})});
  release(result);
  EXPECT_EQ(result.message.ptr, nullptr);
  EXPECT_EQ(result.trace.len, 0u);
}

std::vector<uint8_t> bytes(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
  return v;
}

// Stored types whose value has the wrong length, and types without a C form, are not converted.
struct Refused {
  const char* name;
  uint8_t stored_type;
  std::vector<uint8_t> value;
};

class MetadataRefusedTest : public ::testing::TestWithParam<Refused> {};

TEST_P(MetadataRefusedTest, GivesNoEntry) {
  EXPECT_EQ(metadata_entry_to_c("k", GetParam().value, GetParam().stored_type), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MetadataRefusedTest,
    ::testing::Values(Refused{"AddressWithIdTooShort", 1, counting(47)}, Refused{"FlagOfTwoBytes", 2, bytes({1, 0})},
                    Refused{"EmptyFlag", 2, {}}, Refused{"IdTooLong", 3, counting(17)},
                    Refused{"AddressTooShort", 4, counting(31)}, Refused{"NumberOfFourBytes", 5, counting(4)},
                    Refused{"StoredAsGiven", 255, counting(3)}, Refused{"UnknownType", 0, counting(1)}),
    [](const ::testing::TestParamInfo<Refused>& info) { return info.param.name; });

TEST(MetadataEntryTest, ConvertsEachStoredType) {
  const std::string key = "branch";
  auto check = [&](uint8_t type, const std::vector<uint8_t>& value, VeskMetadataValueKind kind) {
    auto entry = metadata_entry_to_c(key, value, type);
    EXPECT_TRUE(entry.has_value()) << int(type);
    if (!entry) return VeskMetadataEntry{};
    EXPECT_EQ(std::string(entry->key.ptr, entry->key.len), key);
    EXPECT_EQ(entry->kind, kind);
    return *entry;
  };
  auto with_id = check(1, counting(48), VESK_METADATA_VALUE_ADDRESS_WITH_ID);
  EXPECT_EQ(with_id.value.address_with_id.address.bytes[0], 1);
  EXPECT_EQ(with_id.value.address_with_id.id.bytes[15], 48);
  release(with_id);
  auto flag = check(2, bytes({7}), VESK_METADATA_VALUE_FLAG);
  EXPECT_EQ(flag.value.flag, 1);
  release(flag);
  auto off = check(2, bytes({0}), VESK_METADATA_VALUE_FLAG);
  EXPECT_EQ(off.value.flag, 0);
  release(off);
  auto id = check(3, counting(16), VESK_METADATA_VALUE_ID);
  EXPECT_EQ(id.value.id.bytes[15], 16);
  release(id);
  auto address = check(4, counting(32), VESK_METADATA_VALUE_ADDRESS);
  EXPECT_EQ(address.value.address.bytes[31], 32);
  release(address);
  auto number = check(5, bytes({0x01, 0x02, 0, 0, 0, 0, 0, 0x80}), VESK_METADATA_VALUE_NUMBER);
  EXPECT_EQ(number.value.number, 0x8000000000000201ull);
  release(number);
  auto text = check(6, bytes({'m', 'a', 'i', 'n'}), VESK_METADATA_VALUE_TEXT);
  EXPECT_EQ(std::string(text.value.text.ptr, text.value.text.len), "main");
  release(text);
  auto empty_text = check(6, {}, VESK_METADATA_VALUE_TEXT);
  EXPECT_EQ(empty_text.value.text.len, 0u);
  release(empty_text);
  auto not_utf8 = check(6, bytes({'a', 0xff}), VESK_METADATA_VALUE_TEXT);
  EXPECT_EQ(not_utf8.value.text.ptr, nullptr);
  EXPECT_EQ(not_utf8.value.text.len, 0u);
  release(not_utf8);
}

TEST(CallbackBoxTest, NullCallbackGivesNoBox) { EXPECT_FALSE(box_event_callback(nullptr, nullptr).has_value()); }

TEST(CallbackBoxTest, InvokePassesTheEventAndTheContext) {
  struct Seen {
    const VeskEvent* event = nullptr;
    int calls = 0;
  } seen;
  auto callback = [](const VeskEvent* event, void* context) {
    auto* s = static_cast<Seen*>(context);
    s->event = event;
    ++s->calls;
  };
  auto box = box_event_callback(&seen, callback);
  ASSERT_TRUE(box.has_value());
  VeskEvent event{};
  event.type = VESK_EVENT_END;
  box->invoke(event);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.event, &event);
}

}  // namespace
}  // namespace vesk::api
