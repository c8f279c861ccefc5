// Metadata entries reach the caller in blob order, in their C form, leaving out what has no C form.
#include "api/context/metadata_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api/context/execution_context.h"
#include "api/relay/relay_report.h"
#include "base/runtime/runtime.h"
#include "base/runtime/task_context.h"
#include "revision/metadata/metadata_blob.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

// An entry as the caller saw it: key, kind, and the number or text it held.
struct SeenEntry {
  std::string key;
  uint32_t kind = 0;
  std::string value;
  friend bool operator==(const SeenEntry&, const SeenEntry&) = default;
};

SeenEntry seen_entry(const VeskMetadataEntry& entry) {
  SeenEntry seen{std::string(entry.key.ptr, entry.key.len), entry.kind, {}};
  if (entry.kind == VESK_METADATA_VALUE_NUMBER) seen.value = std::to_string(entry.value.number);
  if (entry.kind == VESK_METADATA_VALUE_TEXT) seen.value.assign(entry.value.text.ptr, entry.value.text.len);
  if (entry.kind == VESK_METADATA_VALUE_FLAG) seen.value = std::to_string(entry.value.flag);
  return seen;
}

// A blob holding an entry of every kind a listing leaves out between entries it keeps.
revision::MetadataBlob mixed_blob() {
  auto blob = revision::new_metadata_buffer();
  revision::metadata_blob_set_string(blob, "message", "first");
  revision::metadata_blob_set_string(blob, "\xff\xfe", "key is not UTF-8");
  revision::metadata_blob_set_binary(blob, "picture", std::vector<uint8_t>{1, 2, 3});
  revision::metadata_blob_set_u64(blob, "timestamp", 1700);
  const uint8_t short_id[4] = {1, 2, 3, 4};
  revision::metadata_blob_set(blob, "owner", short_id, 3);  // an id must be 16 bytes
  revision::metadata_blob_set(blob, "odd", std::vector<uint8_t>{9}, 77);  // unknown types read as 255
  revision::set_metadata_flag(blob, "reviewed", true);
  revision::metadata_blob_set_string(blob, "message2", "second");
  return blob;
}

const std::vector<SeenEntry> kListed = {
    {"message", VESK_METADATA_VALUE_TEXT, "first"},
    {"timestamp", VESK_METADATA_VALUE_NUMBER, "1700"},
    {"reviewed", VESK_METADATA_VALUE_FLAG, "1"},
    {"message2", VESK_METADATA_VALUE_TEXT, "second"},
};

std::vector<SeenEntry> listed(std::span<const uint8_t> blob, std::optional<std::string_view> key = {}) {
  std::vector<VeskMetadataEntry> entries;
  EXPECT_TRUE(key ? list_metadata_entries_for_key(blob, *key, entries).has_value()
                  : list_metadata_entries(blob, entries).has_value());
  std::vector<SeenEntry> seen;
  for (auto& entry : entries) {
    seen.push_back(seen_entry(entry));
    release(entry);
  }
  return seen;
}

TEST(MetadataEvents, ListingKeepsBlobOrderAndLeavesOutWhatHasNoCForm) {
  const auto blob = mixed_blob();
  EXPECT_EQ(listed(blob), kListed);
  EXPECT_EQ(listed(blob, "timestamp"), std::vector<SeenEntry>{kListed[1]});
  EXPECT_EQ(listed(blob, "message"), std::vector<SeenEntry>{kListed[0]}) << "keys match whole, not by prefix";
  EXPECT_TRUE(listed(blob, "picture").empty()) << "binary values are never listed";
  EXPECT_TRUE(listed(blob, "absent").empty());
}

TEST(MetadataEvents, ListingStopsAtAnEntryThatRunsPastTheEnd) {
  auto blob = revision::new_metadata_buffer();
  revision::metadata_blob_set_string(blob, "kept", "value");
  revision::metadata_blob_set_string(blob, "cut", "this entry is cut short");
  std::vector<uint8_t> bytes(blob.begin(), blob.end());
  bytes.resize(bytes.size() - 3);
  EXPECT_EQ(listed(bytes), (std::vector<SeenEntry>{{"kept", VESK_METADATA_VALUE_TEXT, "value"}}));

  auto tiny = revision::new_metadata_buffer();
  revision::metadata_blob_set(tiny, "", {}, 6);  // 20 bytes in all: nothing worth listing
  ASSERT_EQ(std::span<const uint8_t>(tiny).size(), 20u);
  EXPECT_TRUE(listed(tiny).empty());
  EXPECT_TRUE(listed({}).empty());
}

struct MetadataSeen {
  std::mutex mutex;
  std::vector<uint32_t> types;
  std::vector<SeenEntry> entries;

  static void callback(const VeskEvent* event, void* context) {
    auto* self = static_cast<MetadataSeen*>(context);
    std::lock_guard lock(self->mutex);
    self->types.push_back(event->type);
    if (event->type != VESK_EVENT_METADATA_ENTRY) return;
    VeskMetadataEntry entry;
    std::memcpy(&entry, event->data.bytes, sizeof entry);
    self->entries.push_back(seen_entry(entry));
  }
};

TEST(MetadataEvents, EntriesReachTheCallerAsEventsBeforeTheResult) {
  MetadataSeen seen;
  VeskCommonArgs record{};
  auto relay = EventRelay::create(CallbackBox{&MetadataSeen::callback, &seen});
  const auto context = ExecutionContext::create(OwnedCommonArgs::copy_of(record), std::move(relay));
  const auto blob = mixed_blob();
  {
    base::TaskContextScope scope(base::TaskContext::of(context));
    EXPECT_TRUE(emit_metadata_entries(blob).has_value());
    EXPECT_TRUE(emit_matching_metadata_entries(blob, "reviewed").has_value());
  }
  base::block_on(relay_finish(context->relay(), CallOutcome::success()));

  std::lock_guard lock(seen.mutex);
  std::vector<uint32_t> types(kListed.size() + 1, VESK_EVENT_METADATA_ENTRY);
  types.push_back(VESK_EVENT_RESULT);
  types.push_back(VESK_EVENT_END);
  EXPECT_EQ(seen.types, types);
  auto expected = kListed;
  expected.push_back(kListed[2]);
  EXPECT_EQ(seen.entries, expected);
}

}  // namespace
}  // namespace vesk::api
