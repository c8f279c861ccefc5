// States for the file query tests: a repository over in-memory stores with a working tree in a
// temporary directory, files whose content is really stored, revision states built and stored in
// its content store, and a recorder of the events the engine sends to the running call.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/call_event.h"
#include "error_set/traced_text.h"
#include "revision/path/resolve.h"
#include "revision/content/immutable_write.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/state/create_node.h"
#include "revision/state/state.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/hashing.h"
#include "vesk/events.h"
#include "../repository/repository_fixture.h"
#include "../util/run_task.h"
#include "../util/temp_dir.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {

// One event the engine sent: its type, the texts it carried and a few numbers.
struct SeenFileEvent {
  uint32_t type = 0;
  std::string path;
  std::string text;      // diff text
  uint32_t kind = 0;     // diff action, history action
  uint64_t number = 0;   // history revision number
  uint64_t size = 0;
  VeskEvent raw{};
};

inline std::mutex& seen_mutex() {
  static std::mutex mutex;
  return mutex;
}
inline std::vector<SeenFileEvent>& seen_events() {
  static std::vector<SeenFileEvent> events;
  return events;
}

inline std::string text_of(const VeskCString& text) {
  return text.ptr == nullptr ? std::string() : std::string(text.ptr, text.len);
}

inline void record_file_event(const VeskEvent& event, std::shared_ptr<const void>) {
  SeenFileEvent seen;
  seen.type = event.type;
  seen.raw = event;
  if (event.type == VESK_EVENT_FILE_DIFF) {
    auto data = vesk_test::event_payload<VeskFileDiffEventData>(event);
    seen.path = text_of(data.path);
    seen.text = text_of(data.diff);
    seen.kind = data.action;
  } else if (event.type == VESK_EVENT_PATH_CHANGED) {
    auto data = vesk_test::event_payload<VeskPathEventData>(event);
    seen.path = text_of(data.path);
  } else if (event.type == VESK_EVENT_FILE_HISTORY) {
    auto data = vesk_test::event_payload<VeskFileHistoryEventData>(event);
    seen.path = text_of(data.path);
    seen.kind = data.action;
    seen.number = data.number;
    seen.size = data.size;
  } else if (event.type == VESK_EVENT_FILE_INFO) {
    auto data = vesk_test::event_payload<VeskFileInfoEventData>(event);
    seen.path = text_of(data.path);
    seen.size = data.size;
  }
  std::lock_guard guard(seen_mutex());
  seen_events().push_back(std::move(seen));
}

class FileQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen_events().clear();
    base::set_call_event_sender(&record_file_event);
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  std::vector<SeenFileEvent> events() {
    std::lock_guard guard(seen_mutex());
    return seen_events();
  }
  std::vector<SeenFileEvent> events_of(uint32_t type) {
    std::vector<SeenFileEvent> out;
    for (const SeenFileEvent& seen : events()) {
      if (seen.type == type) out.push_back(seen);
    }
    return out;
  }

  // A file record whose content `bytes` is stored in the repository's content store; `file_id`
  // is the id that pairs its deletion and addition into a move.
  Node stored_file(std::string_view name, std::string_view bytes, uint8_t file_id = 0) {
    Node node;
    node.flags = node_flags::File;
    node.mode = 0644;
    node.name_hash = hash_name_casefolded(name);
    node.size = bytes.size();
    base::Id16 id;
    if (file_id != 0) {
      id.bytes[0] = file_id;
      id.bytes[15] = 0x33;
    }
    if (!bytes.empty()) {
      auto stored = run(write_immutable_content(
          store_write_options(repository), repository,
          storage::SharedBytes::copy_of(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), id));
      EXPECT_TRUE(stored.has_value());
      if (stored) node.address = stored->address;
    }
    node.address.id = id;
    return node;
  }
  Node directory(std::string_view name) {
    Node node;
    node.name_hash = hash_name_casefolded(name);
    return node;
  }

  NodeId add(const StateRef& state, const Node& node, std::string_view name, NodeId parent = 0) {
    auto id = run(create_node(state, *reader, node, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }

  base::Address store(const StateRef& state, uint64_t number, const base::Address& parent = {}) {
    set_state_revision_number(*state, number);
    set_state_parent(*state, parent);
    auto stored = run(store_revision_state(state, reader));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }
  StateRef open(const base::Address& address) {
    auto opened = run(deserialize_state(address, *reader));
    EXPECT_TRUE(opened.has_value());
    return opened.value_or(nullptr);
  }

  TempDir tree;
  RepositoryRef repository = make_context(connection_state::Offline{}, tree.path());
  StateRepositoryRef reader = repository_states(repository);
};

}  // namespace vesk::revision::testing
