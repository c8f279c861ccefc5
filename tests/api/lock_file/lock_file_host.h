// Helpers of the lock operation tests: a host callback that copies the events of a call (results,
// log records, the lock events and the path reports) with their texts, and a repository on disk
// whose configuration names a remote that the test's opener answers with the lock service double.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "revision/lock/lock_service_double.h"
#include "revision/repository/remote_connection.h"
#include "vesk/vesk.h"
#include "api/support/frame_hooks.h"

namespace vesk::api::testing::lock_file {

// Turns the events of a call into records that own their texts, and answers the engine's
// connections with a lock service double. LockHost::callback decodes a payload by its event type
// and appends one SeenEvent under a mutex; the reading methods take the same mutex and hand out
// copies or plain answers. LockServiceOpener has to be alive while the engine connects, and tests
// reach the double through its service member. The view helpers only borrow, so the strings and
// vectors behind them must outlive the call, whereas a null text is copied as an empty string.
inline std::string copy_text(const VeskCString& text) {
  return text.ptr == nullptr ? std::string() : std::string(text.ptr, text.len);
}

// One flat record serves all the event types kept; a field that a type does not carry stays zero
// or empty.
struct SeenEvent {
  uint32_t type = 0;
  int32_t code = 0;
  uint32_t level = 0;
  uint64_t count = 0;
  uint8_t flag = 0;
  uint64_t locked_at = 0;
  std::string text;    // result message, log message, path
  std::string second;  // log target, lock owner
  std::vector<std::string> trace;
  std::array<uint8_t, 16> branch{};
};

class LockHost {
 public:
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<LockHost*>(context);
    SeenEvent seen;
    seen.type = event->type;
    const unsigned char* data = event->data.bytes;
    // Copies the pointer and length out with memcpy, which needs no alignment at `offset`, and
    // then the characters, so the record does not depend on the payload's lifetime.
    auto text_at = [&](size_t offset) {
      VeskCString text;
      std::memcpy(&text, data + offset, sizeof text);
      return copy_text(text);
    };
    switch (event->type) {
      case VESK_EVENT_RESULT: {
        VeskResultEventData result;
        std::memcpy(&result, data, sizeof result);
        seen.code = result.code;
        seen.text = copy_text(result.result.message);
        for (size_t i = 0; i < result.result.trace.len; ++i) {
          seen.trace.push_back(copy_text(result.result.trace.data[i].message));
        }
        break;
      }
      case VESK_EVENT_LOG: {
        VeskLogEventData log;
        std::memcpy(&log, data, sizeof log);
        seen.level = log.level;
        seen.text = copy_text(log.message);
        seen.second = copy_text(log.target);
        break;
      }
      case VESK_EVENT_LOCK_FILE_ACQUIRE_FIRST:
      case VESK_EVENT_LOCK_FILE_RELEASE_FIRST:
        // The count fills bytes 0 to 7 and the flag is byte 8.
        std::memcpy(&seen.count, data, 8);
        std::memcpy(&seen.flag, data + 8, 1);
        break;
      case VESK_EVENT_LOCK_FILE_STATUS_BEGIN:
      case VESK_EVENT_LOCK_FILE_QUERY_BEGIN: std::memcpy(&seen.count, data, 8); break;
      case VESK_EVENT_LOCK_FILE_ACQUIRE_LAST:
      case VESK_EVENT_LOCK_FILE_RELEASE_LAST:
      case VESK_EVENT_PATH_CHANGED: seen.text = text_at(0); break;
      // The path follows eight leading bytes, which are not kept.
      case VESK_EVENT_PATH_FILTERED: seen.text = text_at(8); break;
      case VESK_EVENT_LOCK_FILE_STATUS_ENTRY:
        // The two texts take 16 bytes each, so the owner starts at 16 and the time at 32.
        seen.text = text_at(0);
        seen.second = text_at(16);
        std::memcpy(&seen.locked_at, data + 32, 8);
        break;
      case VESK_EVENT_LOCK_FILE_QUERY_ENTRY:
        // A 16-byte branch id comes first and shifts the fields of a status entry by 16: path at
        // 16, owner at 32, time at 48.
        std::memcpy(seen.branch.data(), data, 16);
        seen.text = text_at(16);
        seen.second = text_at(32);
        std::memcpy(&seen.locked_at, data + 48, 8);
        break;
      // Returns instead of breaking, so an event of another type leaves no record.
      default: return;
    }
    // Decoding works on a local record, so the lock covers just the append.
    std::lock_guard guard(host->mutex_);
    host->events_.push_back(std::move(seen));
  }

  // The events other than results and log records, in order.
  std::vector<SeenEvent> data_events() {
    std::lock_guard guard(mutex_);
    std::vector<SeenEvent> out;
    for (const auto& seen : events_) {
      if (seen.type != VESK_EVENT_RESULT && seen.type != VESK_EVENT_LOG) out.push_back(seen);
    }
    return out;
  }
  std::vector<uint32_t> data_types() {
    std::vector<uint32_t> types;
    // No lock is taken here: data_events takes it, and std::mutex must not be locked twice by one
    // thread.
    for (const auto& seen : data_events()) types.push_back(seen.type);
    return types;
  }
  SeenEvent result() {
    std::lock_guard guard(mutex_);
    // Searched from the end, so a host used for several calls gives the latest result.
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->type == VESK_EVENT_RESULT) return *it;
    }
    // The default record returned next has code 0, like a success; this failure is what marks the
    // test.
    ADD_FAILURE() << "no result event";
    return {};
  }
  // Level, target and whole message must all match the same record; part of a message is not
  // enough.
  bool logged(uint32_t level, std::string_view target, std::string_view message) {
    std::lock_guard guard(mutex_);
    for (const auto& seen : events_) {
      if (seen.type == VESK_EVENT_LOG && seen.level == level && seen.second == target && seen.text == message) return true;
    }
    return false;
  }
  bool result_trace_has(std::string_view message) {
    // result() has released the mutex by the time its copy is searched.
    const SeenEvent seen = result();
    return std::find(seen.trace.begin(), seen.trace.end(), message) != seen.trace.end();
  }

 private:
  std::mutex mutex_;
  std::vector<SeenEvent> events_;
};

inline VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

// Views of `texts`, which must outlive them.
inline std::vector<VeskStringView> views(const std::vector<std::string>& texts) {
  std::vector<VeskStringView> out;
  for (const auto& text : texts) out.push_back(view(text));
  return out;
}
inline VeskStringViewArray array_of(const std::vector<VeskStringView>& items) {
  // An empty list becomes a null pointer with length 0.
  return VeskStringViewArray{items.empty() ? nullptr : items.data(), items.size()};
}

// Every connection the engine opens while it lives is the one to the lock service double.
class LockServiceOpener {
 public:
  LockServiceOpener() {
    // The connection is put in place before the opener is installed, so an open that follows at
    // once finds it.
    current() = connection;
    revision::set_connection_opener(&open);
  }
  ~LockServiceOpener() {
    // The opener is restored before the slot is cleared, the reverse of construction. The slot is
    // shared, so two of these objects must not overlap in lifetime.
    testing::restore_frame_connection_opener();
    current() = nullptr;
  }

  // Declared before `connection`, whose initialiser uses it; members are initialised in
  // declaration order.
  std::shared_ptr<revision::testing::FakeLockClient> service = std::make_shared<revision::testing::FakeLockClient>();
  std::shared_ptr<revision::testing::FakeLockConnection> connection =
      std::make_shared<revision::testing::FakeLockConnection>(service);

 private:
  // The opener is a plain function without a context argument, so it finds the connection through
  // this static slot.
  static std::shared_ptr<revision::testing::FakeLockConnection>& current() {
    static std::shared_ptr<revision::testing::FakeLockConnection> held;
    return held;
  }
  static storage::Task<revision::ConnectOutcome> open(revision::ConnectionTarget, base::Id16) {
    co_return revision::RemoteConnectionRef(current());
  }
};

// Missing parent directories are created, and an existing file is truncated and replaced.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vesk::api::testing::lock_file
