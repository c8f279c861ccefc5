// Helpers of the repository operation tests: a host callback that keeps every event of a call with
// the texts it carried (copied during the callback, when they are still valid), a working tree with
// a repository directory, and common records naming it. Used from one test thread; the callback
// itself runs on library threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revision/util/temp_dir.h"
#include "support/scoped_env.h"
#include "vesk/vesk.h"

namespace vesk::api::repository_testing {

struct SeenEvent {
  VeskEvent event{};
  // The texts the event pointed to, in record order: the message of a result or log record, the
  // key and value of a configuration value, the name of a repository list entry, the path and the
  // earlier path ("<null>" when none) of a status change.
  std::vector<std::string> texts;
  int32_t code = 0;  // of a result
};

class Host {
 public:
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<Host*>(context);
    SeenEvent seen{*event, texts_of(*event), 0};
    std::vector<std::string> trace;
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData result;
      std::memcpy(&result, event->data.bytes, sizeof result);
      seen.code = result.result.code;
      for (size_t i = 0; i < result.result.trace.len; ++i) {
        const VeskCString& message = result.result.trace.data[i].message;
        trace.push_back(message.ptr == nullptr ? "" : std::string(message.ptr, message.len));
      }
    }
    std::lock_guard guard(host->mutex_);
    if (event->type == VESK_EVENT_RESULT) host->trace_messages_ = std::move(trace);
    host->events_.push_back(std::move(seen));
    if (event->type == VESK_EVENT_END) host->ended_.notify_all();
  }

  std::vector<SeenEvent> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  std::vector<SeenEvent> events_of(uint32_t type) {
    std::vector<SeenEvent> out;
    for (auto& seen : events()) {
      if (seen.event.type == type) out.push_back(std::move(seen));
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
    auto results = events_of(VESK_EVENT_RESULT);
    return results.empty() ? "<no result>" : results.back().texts[0];
  }
  // The messages of the result's trace entries, newest last.
  std::vector<std::string> trace_messages() {
    std::lock_guard guard(mutex_);
    return trace_messages_;
  }
  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (const auto& seen : events_of(VESK_EVENT_LOG)) out.push_back(seen.texts[0]);
    return out;
  }
  bool logged(std::string_view fragment) {
    for (const auto& text : log_messages()) {
      if (text.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  bool wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return ended_locked(); });
  }
  bool ended() {
    std::lock_guard guard(mutex_);
    return ended_locked();
  }

 private:
  static std::string text_at(const unsigned char* data, size_t offset) {
    VeskCString text;
    std::memcpy(&text, data + offset, sizeof text);
    if (text.ptr == nullptr) return "<null>";
    EXPECT_EQ(text.ptr[text.len], '\0');
    return std::string(text.ptr, text.len);
  }

  static std::vector<std::string> texts_of(const VeskEvent& event) {
    const unsigned char* data = event.data.bytes;
    switch (event.type) {
      case VESK_EVENT_RESULT:
        return {text_at(data, offsetof(VeskResultEventData, result) + offsetof(VeskCallResult, message))};
      case VESK_EVENT_LOG:
        return {text_at(data, offsetof(VeskLogEventData, message))};
      case VESK_EVENT_REPOSITORY_CONFIG_GET:
        return {text_at(data, 0), text_at(data, 16)};
      case VESK_EVENT_REPOSITORY_LIST_ENTRY:
        return {text_at(data, 16)};
      case VESK_EVENT_REPOSITORY_STATUS_CHANGES:
        return {text_at(data, offsetof(VeskRepositoryStatusChangeEventData, path)),
                text_at(data, offsetof(VeskRepositoryStatusChangeEventData, from_path))};
      case VESK_EVENT_REVISION_DIFF:
        return {text_at(data, offsetof(VeskRevisionDiffChangeEventData, path))};
      default:
        return {};
    }
  }

  bool ended_locked() const {
    for (const auto& seen : events_) {
      if (seen.event.type == VESK_EVENT_END) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<SeenEvent> events_;
  std::vector<std::string> trace_messages_;
};

inline VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

// A common record naming `path` (which must outlive the call).
inline VeskCommonArgs common_for(const std::string& path) {
  VeskCommonArgs common{};
  common.repository_path = view(path);
  return common;
}

// A working tree with the id and instance files of a repository in `directory`.
class RepositoryTree {
 public:
  explicit RepositoryTree(const char* directory = ".vesk") {
    tree_.write(std::string(directory) + "/id", std::string(16, '\x42'));
    tree_.write(std::string(directory) + "/instance", std::string(16, '\x17'));
  }
  const std::filesystem::path& path() const { return tree_.path(); }
  std::string text() const { return tree_.path().string(); }
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    return tree_.write(name, content);
  }

 private:
  revision::testing::TempDir tree_;
};

// Every test runs its calls in this process's local mode, with log records reaching the callback.
class RepositoryOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VeskLogConfig config{};
    ASSERT_EQ(vesk_log_configure(&config), 0);
  }

  vesk_test::ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
};

}  // namespace vesk::api::repository_testing
