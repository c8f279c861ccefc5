/*
 * Computes directory hashes from the bottom up once the files of a commit are settled.
 * rehash_directory decides whether a directory needs a new hash, and rehash_children turns its
 * children into entries, with one task per child directory that calls rehash_directory again. The
 * entries are sorted, hashed and written into the directory's record, from which the parent's
 * entry is built in turn. A child the commit should have settled ends the run with an error.
 */
#include "revision/commit/rehash_directory.h"

#include <blake3.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "revision/node/node_flags.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_child_iterators.h"
#include "revision/state/node_children.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;
using RehashTasks = base::JoinSet<CommitResult<DirectoryHashEntry>>;

// The flag bits a directory keeps when its new hash is written; every bit outside the mask is
// dropped.
constexpr NodeFlags kRehashedMask = 0x800F;

// Writes the lowest byte first whatever the machine's byte order, so hashes agree between
// platforms: 0x0102 becomes 02 01 and six zero bytes.
void put_u64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(value >> (8 * i));
}

uint64_t get_u64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// The path serves log messages only, so a failed lookup gives an empty string and does not
// displace the error being reported.
asio::awaitable<std::string> path_or_empty(StateRef state, StateRepository& states, NodeId node) {
  auto path = co_await node_path_in_state(std::move(state), states, node);
  co_return path ? *path : std::string();
}

std::string address_text(const base::AddressWithId& address) {
  return base::address32_to_hex_string(address.address) + "-" + base::id16_to_hex_string(address.id);
}

// The failure for a child the commit should have settled, or none for a child that may be hashed.
asio::awaitable<std::optional<CommitTraced>> unsettled_child(StateRef state, StateRepository& states,
                                                             NodeId directory, const StateChild& child) {
  const NodeFlags flags = child.node.flags;
  // All bits of StagedDelete have to be set; a node that has only some of them goes on to the
  // tests below.
  if (has_all(flags, node_flags::StagedDelete)) {
    const std::string path = co_await path_or_empty(state, states, child.id);
    VESK_LOG_WARN(kCommitTarget, "Encountered deleted node {} when rehashing directory node {}: {}", child.id,
                  directory, path);
    co_return commit_internal("Deleted node remains after nodes were committed");
  }
  const bool leaf = (flags & (node_flags::File | node_flags::Link)) != 0;
  const bool dirty = (flags & node_flags::Dirty) != 0;
  // A staged mark is an error on a leaf only. Directories still carry theirs at this point,
  // because rehash_directory uses it to tell which of them to hash again.
  if (dirty || (leaf && (flags & node_flags::Staged) != 0)) {
    const std::string path = co_await path_or_empty(state, states, child.id);
    VESK_LOG_DEBUG(kCommitTarget, "Node {} {} {} flags not cleared 0x{:x} address {}", child.id, path,
                   dirty ? "dirty" : "staged", flags, address_text(child.node.address));
    co_return commit_internal(dirty ? "Dirty node remain after nodes were committed"
                                    : "Staged node remain after nodes were committed");
  }
  // An empty file may have the default address. With a size, that address would enter the
  // directory hash as though it named stored content.
  if ((flags & node_flags::File) && child.node.size != 0 && child.node.address.address == base::Address{}) {
    co_return commit_internal("Node with zero hash remain after nodes were committed");
  }
  co_return std::nullopt;
}

// Takes its handles by value, because the task runs on after the spawning statement has ended and
// its frame must keep the state alive.
asio::awaitable<CommitResult<DirectoryHashEntry>> rehash_task(StateRef state, StateRepositoryRef states,
                                                              NodeId node) {
  auto entry = co_await rehash_directory(std::move(state), std::move(states), node);
  co_return entry;
}

// Collects the child directories' entries; the first error at once, a join failure after all ended.
asio::awaitable<CommitResult<void>> join_rehash_tasks(RehashTasks& tasks, std::vector<DirectoryHashEntry>& entries,
                                                      uint64_t& total) {
  std::optional<base::JoinError> join_failed;
  for (;;) {
    auto outcome = co_await tasks.join_next();
    if (!outcome) break;
    if (!*outcome) {
      // A later join failure replaces an earlier one, but an error returned by a task itself ends
      // the loop below and takes precedence over both.
      join_failed = outcome->error();
      continue;
    }
    VESK_CO_TRY(entry, std::move(**outcome));
    total += entry.size();
    entries.push_back(entry);
  }
  if (join_failed) co_return std::unexpected(commit_join_failure(*join_failed, kRecursionTaskFailed));
  co_return CommitResult<void>{};
}

// Hashes the children of `node` and writes the hash, the total size and the cleared marks into it.
asio::awaitable<CommitResult<void>> rehash_children(StateRef state, StateRepositoryRef states, NodeId node,
                                                    const NodeBlockRef& block) {
  std::vector<DirectoryHashEntry> entries;
  uint64_t total = 0;
  RehashTasks tasks;
  auto created = co_await StateNodeChildrenIterator::create(state, states, node);
  VESK_CO_TRY(children, forward<CommitError>(std::move(created), kStateBlockFailed));
  for (;;) {
    auto stepped = co_await children.next();
    VESK_CO_TRY(child, forward<CommitError>(std::move(stepped), kStateBlockFailed));
    if (!child) break;
    auto unsettled = co_await unsettled_child(state, *states, node, *child);
    if (unsettled) co_return std::unexpected(std::move(*unsettled));
    const NodeFlags flags = child->node.flags;
    if ((flags & (node_flags::File | node_flags::Link)) == 0) {
      tasks.spawn(rehash_task(state, states, child->id));
      continue;
    }
    if (flags & node_flags::Link) {
      VESK_LOG_DEBUG(kCommitTarget, "Rehashing encountered link node {}, address {}", child->id,
                     base::address32_to_hex_string(child->node.address.address));
    }
    entries.push_back(directory_hash_entry(child->node));
    total += child->node.size;
  }
  auto joined = co_await join_rehash_tasks(tasks, entries, total);
  VESK_CO_TRY_VOID(std::move(joined));
  // Directory entries arrive in the order their tasks end and after all the leaves, while the hash
  // depends on the order. Sorting makes the result independent of the timing as long as the name
  // hashes differ.
  std::stable_sort(entries.begin(), entries.end(), [](const DirectoryHashEntry& a, const DirectoryHashEntry& b) {
    return a.name_hash() < b.name_hash();
  });
  // A directory without children gets the BLAKE3 hash of empty input and the size 0.
  const base::Address hash = hash_directory_entries(entries);
  change_node_block(*state, block, node_block_of(node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    record.address.address = hash;
    // The total covers the whole subtree: files of 10 and 20 bytes beside a directory whose entry
    // says 5 give 35. The id next to the address stays as it was.
    record.size = total;
    record.flags = NodeFlags(record.flags & kRehashedMask);
    data.set_node(node_slot_of(node), record);
  });
  co_return CommitResult<void>{};
}

}  // namespace

uint64_t DirectoryHashEntry::name_hash() const { return get_u64(bytes.data()); }
uint64_t DirectoryHashEntry::size() const { return get_u64(bytes.data() + 64); }

// Bytes 0 to 7 hold the name hash, 8 and 9 the mode, 12 to 43 the address, 44 to 59 the id and 64
// to 71 the size. name_hash() and size() read at offsets 0 and 64, so the layout must change in
// both places. Bytes 10, 11 and 60 to 63 are not written here but are hashed with the rest, so
// they must start out the same in each entry.
DirectoryHashEntry directory_hash_entry(const Node& node) {
  DirectoryHashEntry entry;
  uint8_t* out = entry.bytes.data();
  put_u64(out, node.name_hash);
  // Only the low sixteen bits of the mode are kept, low byte first: 0x01A4 becomes A4 01.
  out[8] = uint8_t(node.mode);
  out[9] = uint8_t(node.mode >> 8);
  std::memcpy(out + 12, node.address.address.bytes.data(), 32);
  std::memcpy(out + 44, node.address.id.bytes.data(), 16);
  put_u64(out + 64, node.size);
  return entry;
}

// Hashes the entries in the order given, with no count or separator, which the fixed entry size
// makes unnecessary. The caller has to sort them first.
base::Address hash_directory_entries(const std::vector<DirectoryHashEntry>& entries) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (const DirectoryHashEntry& entry : entries) blake3_hasher_update(&hasher, entry.bytes.data(), entry.bytes.size());
  base::Address hash;
  blake3_hasher_finalize(&hasher, hash.bytes.data(), hash.bytes.size());
  return hash;
}

asio::awaitable<CommitResult<DirectoryHashEntry>> rehash_directory(StateRef state, StateRepositoryRef states,
                                                                   NodeId node) {
  auto loaded = co_await get_node_block(state, *states, node_block_of(node));
  VESK_CO_TRY(block, forward<CommitError>(std::move(loaded), kStateBlockFailed));
  const Node record = block->read_node(node_slot_of(node));
  // An unstaged directory is not entered: its recorded hash and size go into the parent's entry as
  // they are. A change deep in the tree therefore reaches the root hash only if each directory
  // above it is marked staged; the root needs no mark.
  if (node == kRootNode || (record.flags & node_flags::Staged) != 0) {
    auto rehashed = co_await rehash_children(state, states, node, block);
    VESK_CO_TRY_VOID(std::move(rehashed));
  }
  // Loaded again because `record` was read before rehash_children wrote the new hash and size.
  auto reloaded = co_await get_node_block(state, *states, node_block_of(node));
  VESK_CO_TRY(current, forward<CommitError>(std::move(reloaded), kStateBlockFailed));
  co_return directory_hash_entry(current->read_node(node_slot_of(node)));
}

}  // namespace vesk::revision
