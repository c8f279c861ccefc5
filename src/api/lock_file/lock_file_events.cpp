#include "api/lock_file/lock_file_events.h"

#include <cstring>
#include <memory>
#include <string>

#include "api/context/execution_context.h"

namespace vesk::api {
namespace {

struct EntryTexts {
  std::string path;
  std::string owner;
};

VeskCString c_text(const std::string& text) { return VeskCString{text.c_str(), text.size()}; }

}  // namespace

void send_lock_list_begin(uint32_t type, uint64_t count) {
  LockListBeginEventData data{};
  data.count = count;
  send_record_event(type, data);
}

void send_lock_status_entry(const revision::LockRecord& record) {
  auto texts = std::make_shared<const EntryTexts>(EntryTexts{record.path, record.owner});
  LockStatusEntryEventData data{};
  data.path = c_text(texts->path);
  data.owner = c_text(texts->owner);
  data.locked_at = record.locked_at;
  send_record_event(VESK_EVENT_LOCK_FILE_STATUS_ENTRY, data, std::move(texts));
}

void send_lock_query_entry(const revision::LockRecord& record) {
  auto texts = std::make_shared<const EntryTexts>(EntryTexts{record.path, record.owner});
  LockQueryEntryEventData data{};
  std::memcpy(data.branch, record.branch.bytes.data(), sizeof data.branch);
  data.path = c_text(texts->path);
  data.owner = c_text(texts->owner);
  data.locked_at = record.locked_at;
  send_record_event(VESK_EVENT_LOCK_FILE_QUERY_ENTRY, data, std::move(texts));
}

}  // namespace vesk::api
