// Helpers of the revision query tests: a working tree whose repository holds a short line of
// revisions, written through the engine before the calls (each with a tree, metadata and, on
// request, a delta block), a host callback that keeps every event of a call with the text it
// carried, and the common record of a call on that working tree.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/revision_tree/tree_fixture.h"
#include "api/support/c_view.h"
#include "api/support/event_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/open_repository.h"
#include "api/support/detached_call.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/write_token.h"
#include "revision/state/state_load.h"
#include "revision/util/temp_dir.h"

namespace vesk::api::testing {

// Where the text of an event of these tests lies: a metadata entry's key, or the path of an info
// node or a diff change.
inline std::optional<size_t> query_text_offset(uint32_t type) {
  switch (type) {
    case VESK_EVENT_METADATA_ENTRY:
    case VESK_EVENT_REVISION_INFO_CHANGE:
    case VESK_EVENT_REVISION_DIFF:
      return 0;
    default:
      return std::nullopt;
  }
}

using QueryHost = EventHost<&query_text_offset>;

// What a revision of the test line holds: its files (a name, or "directory/name", with a size) and
// its metadata texts.
struct RevisionContent {
  std::vector<std::pair<std::string, uint64_t>> files;
  std::map<std::string, std::string> texts;
  uint64_t timestamp = 0;
};

class RevisionQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VeskLogConfig config{};
    ASSERT_EQ(vesk_log_configure(&config), 0);
    tree_.write(".vesk/id", std::string(reinterpret_cast<const char*>(kRepository.bytes.data()), 16));
    tree_.write(".vesk/instance", std::string(16, '\x17'));
  }

  // Opens the repository for writing while `work` runs.
  template <class Work>
  void with_repository(Work work) {
    auto token = revision::testing::run(revision::acquire_write_token(tree_.path()));
    auto opened = vesk::api::testing::run_in_detached_call(
        revision::open_repository(std::move(token), tree_.path(), revision::RepositoryAccess::Write));
    ASSERT_TRUE(opened.has_value());
    work(*opened);
    auto flushed = revision::testing::run(
        revision::flush_repository_stores((*opened)->immutable_store(), (*opened)->mutable_store(), true));
    ASSERT_TRUE(flushed.has_value());
  }

  // Stores a revision with `content` on top of `parent`; with `delta`, the delta block of records
  // {node of the named file, action, change bits} (a deleted file named as in the parent).
  struct DeltaRecord {
    std::string file;
    uint16_t action;
    uint16_t bits;
  };
  base::Address commit(const RevisionContent& content, const base::Address& parent = {}, uint64_t number = 1,
                       const std::vector<DeltaRecord>& delta = {}) {
    base::Address stored;
    with_repository([&](revision::RepositoryRef repository) {
      auto states = revision::repository_states(repository);
      StateBuilder builder(states);
      std::map<std::string, revision::NodeId> ids;
      for (const auto& [path, size] : content.files) {
        const size_t slash = path.find('/');
        revision::NodeId parent_node = 0;
        std::string name = path;
        if (slash != std::string::npos) {
          const std::string directory = path.substr(0, slash);
          if (!ids.count(directory)) ids[directory] = builder.add(directory_node(directory), directory);
          parent_node = ids[directory];
          name = path.substr(slash + 1);
        }
        ids[path] = builder.add(file_node(name, size), name, parent_node);
      }
      revision::MetadataBlob blob = revision::new_metadata_buffer();
      revision::metadata_blob_set_branch(blob, kBranch);
      if (content.timestamp != 0) revision::metadata_blob_set_u64(blob, "timestamp", content.timestamp);
      for (const auto& [key, value] : content.texts) revision::metadata_blob_set_string(blob, key, value);
      builder.set_metadata(blob);
      revision::set_state_parent(builder.state(), parent);
      revision::set_state_revision_number(builder.state(), number);
      if (!delta.empty()) {
        std::vector<uint8_t> bytes;
        for (const auto& record : delta) {
          revision::NodeId node = ids.count(record.file) ? ids[record.file] : node_ids_[record.file];
          const uint8_t entry[12] = {uint8_t(node), uint8_t(node >> 8), uint8_t(node >> 16), uint8_t(node >> 24),
                                     0, 0, 0, 0, uint8_t(record.action), 0, uint8_t(record.bits), 0};
          bytes.insert(bytes.end(), entry, entry + 12);
        }
        auto written = revision::testing::run(states->objects().write(
            std::make_shared<const revision::ByteBuffer>(bytes.begin(), bytes.end()), revision::StateWriteMarks{}));
        ASSERT_TRUE(written.has_value());
        ASSERT_TRUE(revision::set_state_delta_block(builder.state(), *written, uint32_t(delta.size())).has_value());
      }
      stored = builder.store();
      node_ids_ = ids;
      ASSERT_TRUE(revision::testing::run(revision::store_current_anchor(repository, stored)).has_value());
      ASSERT_TRUE(revision::testing::run(revision::store_current_anchor_branch(repository, kBranch)).has_value());
      ASSERT_TRUE(revision::testing::run(revision::store_branch_head(repository, kBranch, stored, true)).has_value());
    });
    return stored;
  }

  // The common record of a call on the working tree (or on `path`).
  VeskCommonArgs common(const std::string* path = nullptr) {
    root_text_ = path != nullptr ? *path : tree_.path().string();
    VeskCommonArgs record{};
    record.repository_path = view(root_text_);
    record.offline = 1;
    return record;
  }

  std::filesystem::path root() const { return tree_.path(); }

  const base::Id16 kRepository = repository_id(0x61);
  const base::Id16 kBranch = repository_id(0x62);

 private:
  revision::testing::TempDir tree_;
  std::string root_text_;
  std::map<std::string, revision::NodeId> node_ids_;
  vesk_test::ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
};

}  // namespace vesk::api::testing
