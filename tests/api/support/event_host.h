// A host of the operation tests: its callback keeps every event of a call with the one text the
// event points to (the result's message, a log record's message, or the text field a test names
// for its own event types), copied while the callback runs, when the pointed-to text is still valid.
// Safe to read from the test thread while the library calls back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/vesk.h"

namespace vesk::api::testing {

struct SeenEvent {
  VeskEvent event{};
  std::optional<std::string> text;  // none for a null pointer or an event without a text
};

// `TextOffset(type)`: where the text of an event of `type` lies in its data, for the types beyond
// the result and the log record; none when it carries no text the test reads.
template <std::optional<size_t> (*TextOffset)(uint32_t type)>
class EventHost {
 public:
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<EventHost*>(context);
    SeenEvent seen{*event, text_of(*event)};
    std::vector<std::string> trace;
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData result;
      std::memcpy(&result, event->data.bytes, sizeof result);
      for (size_t i = 0; i < result.result.trace.len; ++i) {
        const VeskCString& message = result.result.trace.data[i].message;
        trace.push_back(message.ptr == nullptr ? "" : std::string(message.ptr, message.len));
      }
    }
    std::lock_guard guard(host->mutex_);
    if (event->type == VESK_EVENT_RESULT) host->trace_messages_ = std::move(trace);
    host->events_.push_back(std::move(seen));
  }

  // The messages of the last result's trace entries, oldest first.
  std::vector<std::string> trace_messages() {
    std::lock_guard guard(mutex_);
    return trace_messages_;
  }

  std::vector<SeenEvent> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  // The events of `type`, in order, as their data records.
  template <class Data>
  std::vector<Data> data_of(uint32_t type) {
    std::vector<Data> out;
    for (const auto& seen : events()) {
      if (seen.event.type != type) continue;
      Data data;
      std::memcpy(&data, seen.event.data.bytes, sizeof data);
      out.push_back(data);
    }
    return out;
  }
  std::vector<std::string> texts_of(uint32_t type) {
    std::vector<std::string> out;
    for (const auto& seen : events()) {
      if (seen.event.type == type) out.push_back(seen.text.value_or("<null>"));
    }
    return out;
  }
  // Event types without the log records.
  std::vector<uint32_t> types() {
    std::vector<uint32_t> out;
    for (const auto& seen : events()) {
      if (seen.event.type != VESK_EVENT_LOG) out.push_back(seen.event.type);
    }
    return out;
  }
  std::string result_text() {
    auto texts = texts_of(VESK_EVENT_RESULT);
    return texts.empty() ? "<no result>" : texts.back();
  }
  bool logged(std::string_view fragment) {
    for (const auto& text : texts_of(VESK_EVENT_LOG)) {
      if (text.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::optional<std::string> text_at(const VeskEvent& event, size_t offset) {
    const char* pointer;
    uint64_t length;
    std::memcpy(&pointer, event.data.bytes + offset, sizeof pointer);
    std::memcpy(&length, event.data.bytes + offset + sizeof pointer, sizeof length);
    if (pointer == nullptr) return std::nullopt;
    EXPECT_EQ(pointer[length], '\0') << "text of event " << event.type << " is not NUL-terminated";
    return std::string(pointer, length);
  }

  static std::optional<std::string> text_of(const VeskEvent& event) {
    std::optional<size_t> offset;
    if (event.type == VESK_EVENT_RESULT) {
      offset = offsetof(VeskResultEventData, result) + offsetof(VeskCallResult, message);
    } else if (event.type == VESK_EVENT_LOG) {
      offset = offsetof(VeskLogEventData, message);
    } else {
      offset = TextOffset(event.type);
    }
    if (!offset) return std::nullopt;
    return text_at(event, *offset);
  }

  std::mutex mutex_;
  std::vector<SeenEvent> events_;
  std::vector<std::string> trace_messages_;
};

}  // namespace vesk::api::testing
