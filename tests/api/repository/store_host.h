// Helpers of the store and instance operation tests: a host callback that keeps every event of a
// call with the texts it carried (copied while they are valid), a working copy on disk with its
// repository directory, and engine access to that repository for preparing what a test needs (a
// stored state, anchors, registrations). Used from one test thread.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/runtime.h"
#include "revision/repository/open_repository.h"
#include "api/support/detached_call.h"
#include "revision/repository/write_token.h"
#include "revision/util/temp_dir.h"
#include "support/scoped_env.h"
#include "vesk/vesk.h"

namespace vesk::api::store_testing {

struct SeenEvent {
  VeskEvent event{};
  std::vector<std::string> texts;  // the texts of the record, in record order
};

class StoreHost {
 public:
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<StoreHost*>(context);
    SeenEvent seen{*event, texts_of(*event)};
    std::lock_guard guard(host->mutex_);
    host->events_.push_back(std::move(seen));
  }

  std::vector<SeenEvent> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  // The event types in order, log records left out.
  std::vector<uint32_t> types() {
    std::vector<uint32_t> out;
    for (const auto& seen : events()) {
      if (seen.event.type != VESK_EVENT_LOG) out.push_back(seen.event.type);
    }
    return out;
  }
  std::vector<SeenEvent> of_type(uint32_t type) {
    std::vector<SeenEvent> out;
    for (const auto& seen : events()) {
      if (seen.event.type == type) out.push_back(seen);
    }
    return out;
  }
  template <class Data>
  static Data data_of(const SeenEvent& seen) {
    Data data;
    std::memcpy(&data, seen.event.data.bytes, sizeof data);
    return data;
  }
  std::string result_text() {
    auto results = of_type(VESK_EVENT_RESULT);
    return results.empty() ? "<no result>" : results.back().texts.at(0);
  }
  bool logged(std::string_view fragment) {
    for (const auto& seen : of_type(VESK_EVENT_LOG)) {
      if (seen.texts.at(0).find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    events_.clear();
  }

 private:
  static std::string text_at(const VeskEvent& event, size_t offset) {
    const char* pointer;
    uint64_t length;
    std::memcpy(&pointer, event.data.bytes + offset, sizeof pointer);
    std::memcpy(&length, event.data.bytes + offset + sizeof pointer, sizeof length);
    if (pointer == nullptr) return "<null>";
    EXPECT_EQ(pointer[length], '\0') << "text of event " << event.type << " is not NUL-terminated";
    return std::string(pointer, length);
  }

  static std::vector<std::string> texts_of(const VeskEvent& event) {
    switch (event.type) {
      case VESK_EVENT_RESULT:
        return {text_at(event, offsetof(VeskResultEventData, result) + offsetof(VeskCallResult, message))};
      case VESK_EVENT_LOG:
        return {text_at(event, offsetof(VeskLogEventData, message))};
      case VESK_EVENT_REPOSITORY_INSTANCE:
        return {text_at(event, offsetof(VeskRepositoryInstanceEventData, path)),
                text_at(event, offsetof(VeskRepositoryInstanceEventData, branch_name))};
      case VESK_EVENT_STATE_DUMP_NODE:
        return {text_at(event, 0), text_at(event, 48)};
      default:
        return {};
    }
  }

  std::mutex mutex_;
  std::vector<SeenEvent> events_;
};

inline VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

inline std::string bytes_of(const base::Id16& id) { return std::string(id.bytes.begin(), id.bytes.end()); }

// A working copy whose repository directory holds an id and an instance file, with the call's
// common record naming it. Log records of the calls reach their callbacks from the detail level on.
class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VeskLogConfig config{};
    ASSERT_EQ(vesk_log_configure(&config), 0);
    repository_id.bytes.fill(0x61);
    instance_id.bytes.fill(0x17);
    tree.write(".vesk/id", bytes_of(repository_id));
    tree.write(".vesk/instance", bytes_of(instance_id));
    root = std::filesystem::canonical(tree.path()).string();
  }
  void TearDown() override {
    VeskLogConfig config{};
    vesk_log_configure(&config);
  }

  VeskCommonArgs common() const {
    VeskCommonArgs record{};
    record.repository_path = view(root);
    record.offline = 1;
    return record;
  }

  // Opens the repository for writing for a preparation step; the caller lets it go before a call.
  revision::RepositoryRef open_for_writing() {
    auto token = base::block_on(revision::acquire_write_token(root));
    auto opened = vesk::api::testing::run_in_detached_call(revision::open_repository(token, root, revision::RepositoryAccess::Write));
    EXPECT_TRUE(opened.has_value());
    return opened ? *opened : nullptr;
  }
  // Makes what a preparation wrote durable, so that the next call's opening sees it.
  static void flush(const revision::RepositoryRef& repository) {
    ASSERT_TRUE(base::block_on(repository->immutable_store()->flush(true)).has_value());
    ASSERT_TRUE(base::block_on(repository->mutable_store()->flush(true)).has_value());
  }

  vesk_test::ScopedEnv local_mode{"VESK_USE_SERVICE", std::nullopt};
  revision::testing::TempDir home;
  vesk_test::ScopedEnv home_env{"HOME", home.path().string()};
  revision::testing::TempDir tree;
  std::string root;
  base::Id16 repository_id;
  base::Id16 instance_id;
  StoreHost host;
};

}  // namespace vesk::api::store_testing
