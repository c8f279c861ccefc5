// Rehashing a committed tree bottom-up: every staged directory gets the BLAKE3 hash of its
// children's 72-byte entries (sorted by name hash) and their total size, and loses its staged
// marks; a child still deleted, dirty or staged, or a file without a content address, fails the
// commit. One task per child directory; an unstaged directory returns its stored entry unread.
#pragma once

#include <array>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/node/node.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

inline constexpr size_t kDirectoryHashEntrySize = 72;

// One child as its parent hashes it, in the stored little-endian layout.
struct DirectoryHashEntry {
  std::array<uint8_t, kDirectoryHashEntrySize> bytes{};
  uint64_t name_hash() const;
  uint64_t size() const;
};

DirectoryHashEntry directory_hash_entry(const Node& node);

// BLAKE3-256 of the entries in the given order.
base::Address hash_directory_entries(const std::vector<DirectoryHashEntry>& entries);

asio::awaitable<CommitResult<DirectoryHashEntry>> rehash_directory(StateRef state, StateRepositoryRef states,
                                                                   NodeId node);

}  // namespace vesk::revision
