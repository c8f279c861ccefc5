// Test-side host helpers for driving operations through the shared library: a heap-held event
// recorder with accessors, the common record of a call, temporary directories and environment
// variables set for one test.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/event_recorder.h"
#include "vesk/vesk.h"
#include "support/scoped_env.h"

namespace vesk_test {

// How long a test waits for an event that must come.
inline constexpr unsigned kEventWaitMs = 20000;

class Recorder {
 public:
  Recorder() : recorder_(std::make_unique<EventRecorder>()) { event_recorder_init(recorder_.get()); }
  ~Recorder() {
    if (expects_end_) wait_for_end();
    event_recorder_destroy(recorder_.get());
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void* context() { return recorder_.get(); }
  // For calls that never deliver an end event: the destructor then does not wait for one.
  void expect_no_end() { expects_end_ = false; }
  static VeskCallback callback() { return &event_recorder_callback; }

  bool wait_for_end() { return event_recorder_wait_for(recorder_.get(), VESK_RECORDER_END_TYPE, kEventWaitMs) == 1; }
  bool end_seen() {
    pthread_mutex_lock(&recorder_->mutex);
    const bool seen = recorder_->end_seen != 0;
    pthread_mutex_unlock(&recorder_->mutex);
    return seen;
  }
  size_t count() { return event_recorder_count(recorder_.get()); }

  // Event types in order; log records (type 4) left out unless asked for.
  std::vector<uint32_t> types(bool with_logs = false) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count(); ++i) {
      if (with_logs || recorder_->events[i].type != VESK_EVENT_LOG) out.push_back(recorder_->events[i].type);
    }
    return out;
  }
  // Index of the first event of `type`, if any.
  std::optional<size_t> find(uint32_t type) {
    for (size_t i = 0; i < count(); ++i) {
      if (recorder_->events[i].type == type) return i;
    }
    return std::nullopt;
  }
  // The messages of the log records, in order.
  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (size_t i = 0; i < count(); ++i) {
      if (recorder_->events[i].type == VESK_EVENT_LOG) out.push_back(recorder_->texts[i]);
    }
    return out;
  }
  uint32_t type(size_t i) { return recorder_->events[i].type; }
  // The copy of event `i`; pointers inside it were valid only during its callback.
  const VeskEvent& event(size_t i) { return recorder_->events[i]; }
  std::string text(size_t i) { return recorder_->texts[i]; }
  std::string target(size_t i) { return recorder_->targets[i]; }
  long long value(size_t i) { return recorder_->values[i]; }
  size_t trace_length(size_t i) { return recorder_->trace_lengths[i]; }
  std::string first_trace_file(size_t i) { return recorder_->first_trace_files[i]; }
  bool ran_on_host_thread() { return recorder_->ran_on_host_thread != 0; }

 private:
  std::unique_ptr<EventRecorder> recorder_;
  bool expects_end_ = true;
};

inline VeskStringView view_of(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

// The common record of one call; owns its strings.
class Common {
 public:
  explicit Common(std::string repository_path, std::string call_id = {})
      : path_(std::move(repository_path)), call_id_(std::move(call_id)) {}
  const VeskCommonArgs* get() {
    args_ = VeskCommonArgs{};
    args_.repository_path = view_of(path_);
    args_.call_id = view_of(call_id_);
    return &args_;
  }

 private:
  std::string path_;
  std::string call_id_;
  VeskCommonArgs args_{};
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-frame-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A directory holding an empty repository directory `.vesk`.
inline std::filesystem::path make_repository(const std::filesystem::path& root, const char* marker = ".vesk") {
  std::filesystem::create_directories(root / marker);
  return root;
}

}  // namespace vesk_test
