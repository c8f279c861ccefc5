// Doubles of the scan tests: a working tree in a temporary directory, a repository over an
// in-memory content store and key-value store (with a write token or without, with a working-tree
// root or without), file nodes whose content is stored, and the metadata of working files.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"
#include "revision/node/node.h"
#include "revision/repository/write_token.h"
#include "revision/scan/mtime_records.h"
#include "revision/util/hashing.h"
#include "revision/util/time.h"
#include "../branch/branch_fixture.h"
#include "../util/run_task.h"
#include "../util/settled_times.h"
#include "../util/temp_dir.h"

namespace vesk::revision::testing {

inline std::string random_text(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string text(n, '\0');
  for (char& c : text) c = static_cast<char>(rng());
  return text;
}

inline struct stat stat_of(const std::filesystem::path& path) {
  struct stat metadata {};
  EXPECT_EQ(::stat(path.c_str(), &metadata), 0) << path;
  return metadata;
}

// Sets the file's modification time to `ms` milliseconds after the epoch.
inline void set_mtime_ms(const std::filesystem::path& path, uint64_t ms) {
  const struct timespec times[2] = {{time_t(ms / 1000), long(ms % 1000) * 1000000},
                                    {time_t(ms / 1000), long(ms % 1000) * 1000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The stamp of a file of `size` bytes last changed `ms` milliseconds after the epoch, long ago: for
// checks that never read the file's metadata themselves.
inline FileStamp stamp_at(uint64_t ms, uint64_t size) {
  return FileStamp{ms, 0, static_cast<int64_t>(ms) * 1000000, 1, size};
}

class WorkingTreeTest : public ::testing::Test {
 protected:
  struct Options {
    bool writable = true;
    bool with_root = true;
  };

  RepositoryRef repository(Options options) {
    std::optional<std::filesystem::path> root;
    if (options.with_root) root = tree.path();
    RepositoryContext context = new_repository_context(std::move(root), content, mutable_store, repository_id,
                                                       instance_id, connection_state::Offline{}, nullptr, true);
    if (options.writable) {
      if (!token) token = run(acquire_write_token(token_dir.path()));
      context = with_write_token(std::move(context), token);
    }
    return std::make_shared<RepositoryContext>(std::move(context));
  }
  RepositoryRef repository() { return repository(Options{}); }

  // A File node whose content `bytes` is in the content store; `fixed_chunk` cuts large content
  // into chunks of that size instead of content-defined ones.
  Node stored_file_node(std::string_view name, const std::string& bytes, uint64_t fixed_chunk = 0) {
    RepositoryRef repo = repository();
    storage::FragmentWriteOptions options = store_write_options(repo);
    options.fixed_size_chunk = fixed_chunk;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    auto stored = run(write_immutable_content(options, repo, storage::SharedBytes::copy_of({data, bytes.size()}),
                                              id_of(0x33)));
    EXPECT_TRUE(stored.has_value());
    Node node;
    node.flags = node_flags::File;
    node.name_hash = hash_name_casefolded(name);
    node.size = bytes.size();
    if (stored) node.address = stored->address;
    return node;
  }

  // The modification time recorded for `path`, read straight from the key-value store.
  std::optional<uint64_t> recorded_mtime(std::string_view path) const {
    const MutableStoreKey key{file_mtime_key(instance_id, repo_path_from_str(path)).bytes,
                              storage::StorePartition::Untyped};
    auto value = mutable_store->raw(repository_id, key);
    if (!value) return std::nullopt;
    uint64_t ms = 0;
    for (int i = 7; i >= 0; --i) ms = (ms << 8) | (*value)[i];
    return ms;
  }

  // The record of `path`, read straight from the key-value store.
  std::optional<FileMtimeRecord> stored_record(std::string_view path) const {
    const MutableStoreKey key{file_mtime_key(instance_id, repo_path_from_str(path)).bytes,
                              storage::StorePartition::Untyped};
    auto value = mutable_store->raw(repository_id, key);
    if (!value) return std::nullopt;
    return file_mtime_record_from_value(*value);
  }

  // Records the working file at `path` as it is now, once its times are old enough to be recorded.
  void record_as_is(const RepositoryRef& repo, std::string_view path) {
    let_times_settle();
    const FileStamp stamp = file_stamp_of(stat_of(tree / std::string(path)));
    run(record_file_mtime(repo, repo_path_from_str(path), stamp, now_unix_millis()));
  }

  base::Id16 repository_id = id_of(0x5A);
  base::Id16 instance_id = id_of(0x11);
  TempDir tree;
  TempDir token_dir;
  std::optional<WriteToken> token;
  storage::StoreHandle content = memory_content_store();
  std::shared_ptr<MemoryMutableStore> mutable_store = std::make_shared<MemoryMutableStore>();
};

}  // namespace vesk::revision::testing
