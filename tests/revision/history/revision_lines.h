// Lines of history whose revisions carry metadata (a branch id and a timestamp), stored in the test
// repository as a commit would store them, and a recorder of the events the lookups send.
#pragma once

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "history_fixture.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"

namespace vesk::revision::testing {

// What a revision of a test line carries in its metadata.
struct RevisionSpec {
  uint64_t number;
  std::optional<base::Id16> branch;
  uint64_t timestamp = 0;  // 0: none
};

// Every event sent while it lives, with the text a lookup event carried.
class EventRecorder {
 public:
  struct Seen {
    VeskEvent event;
    std::string text;
  };
  EventRecorder() {
    std::lock_guard lock(mutex_);
    seen_.clear();
    base::set_call_event_sender(&record);
  }
  ~EventRecorder() { base::set_call_event_sender(nullptr); }

  std::vector<Seen> events() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<uint32_t> types() const {
    std::vector<uint32_t> out;
    for (const auto& seen : events()) out.push_back(seen.event.type);
    return out;
  }
  template <class Data>
  std::vector<Data> data_of(uint32_t type) const {
    std::vector<Data> out;
    for (const auto& seen : events()) {
      if (seen.event.type != type) continue;
      Data data;
      std::memcpy(&data, seen.event.data.bytes, sizeof data);
      out.push_back(data);
    }
    return out;
  }

 private:
  static void record(const VeskEvent& event, std::shared_ptr<const void>) {
    Seen seen{event, {}};
    if (event.type == 175) {
      VeskCString text;
      std::memcpy(&text, event.data.bytes + 32, sizeof text);
      if (text.ptr != nullptr) seen.text.assign(text.ptr, text.len);
    }
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
  }
  static inline std::mutex mutex_;
  static inline std::vector<Seen> seen_;
};

class RevisionLineTest : public HistoryTest {
 protected:
  // Stores a line of revisions (newest first) with their metadata; their signatures, newest first.
  std::vector<RevisionItem> store_line(const std::vector<RevisionSpec>& specs, base::Address parent = {}) {
    auto repo = repository(true, Remote::Offline);
    ContentObjectStore objects(state_content_access(repo));
    std::vector<RevisionItem> line(specs.size());
    for (size_t i = specs.size(); i-- > 0;) {
      MetadataBlob blob = new_metadata_buffer();
      if (specs[i].branch) metadata_blob_set_branch(blob, *specs[i].branch);
      if (specs[i].timestamp != 0) metadata_blob_set_u64(blob, "timestamp", specs[i].timestamp);
      metadata_blob_set_string(blob, "message", "revision " + std::to_string(specs[i].number));
      auto address = run(store_metadata_blob(objects, blob));
      EXPECT_TRUE(address.has_value());
      line[i] = revision_item(specs[i].number, parent, {}, address.value_or(base::Address{}));
      parent = line[i].signature;
    }
    keep_locally(line, line_storage);
    return line;
  }

  // How the headers of stored lines are kept: through a connected repository by default.
  Remote line_storage = Remote::Connected;

  void set_anchor(const base::Address& address, const base::Id16& branch) {
    auto repo = repository();
    ASSERT_TRUE(run(store_current_anchor(repo, address)).has_value());
    ASSERT_TRUE(run(store_current_anchor_branch(repo, branch)).has_value());
  }
  void set_head(const base::Id16& branch, const base::Address& head) {
    ASSERT_TRUE(run(store_branch_head(repository(), branch, head, true)).has_value());
  }
};

inline base::Address address_of(const VeskAddress& address) {
  base::Address out;
  std::memcpy(out.bytes.data(), address.bytes, sizeof address.bytes);
  return out;
}

inline base::Id16 id16_of(const VeskId& id) {
  base::Id16 out;
  std::memcpy(out.bytes.data(), id.bytes, sizeof id.bytes);
  return out;
}

}  // namespace vesk::revision::testing
