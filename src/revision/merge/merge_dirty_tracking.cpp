/*
 * Encodes the paths that were dirty before a merge into a blob, stores that blob, and reads it
 * back through a fixed key. On the way in, collect_merge_dirty_tracking builds the carry and
 * record_merge_dirty_tracking writes first the blob and then the key that names it. On the way
 * out, read_merge_dirty_tracking follows the key to the blob and decodes it. Encoder and decoder
 * share one byte layout, so a change to either must be matched in the other.
 */
#include "revision/merge/merge_dirty_tracking.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "base/log/log.h"
#include "revision/commit/dirty_path_list.h"
#include "revision/content/immutable_write.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/errors/internal_errors.h"
#include "base/utf8.h"
#include "revision/node/le_bytes.h"
#include "revision/path/resolve.h"
#include "revision/state/node_marks.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

constexpr std::string_view kCarryTarget = "vesk_revision::merge_carry";
constexpr std::string_view kStoringCarry = "storing merge dirty-tracking carry";

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes with store_u32, the counterpart of the load_u32 that the decoder uses for the version,
// the count and the path lengths.
void append_u32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t word[4];
  store_u32(word, value);
  out.insert(out.end(), word, word + 4);
}

asio::awaitable<MergeResult<base::Address>> write_carry_blob(RepositoryRef repository,
                                                             const MergeDirtyTrackingCarry& carry) {
  auto blob = std::make_shared<const std::vector<uint8_t>>(encode_merge_dirty_tracking(carry));
  // The span points into the vector held by `blob`, so the owner is handed over with it to keep
  // the bytes alive during the write.
  auto bytes = storage::SharedBytes::with_owner(blob, std::span<const uint8_t>(*blob));
  auto writing = write_immutable_content(store_write_options(repository), repository, std::move(bytes), base::Id16{});
  auto written = co_await std::move(writing);
  VESK_CO_TRY(stored, forward<MergeError>(std::move(written), "Failed to write merge dirty-tracking blob"));
  co_return stored.address.address;
}

// Points the key at a blob that is already written. The value stored is the blob's address, which
// read_merge_dirty_tracking copies back out.
asio::awaitable<MergeResult<void>> store_carry_key(const RepositoryContext& repository, const base::Address& blob) {
  if (!repository.write_token()) {
    co_return std::unexpected(internal_error_from_text<MergeError>("Write token required to store merge carry"));
  }
  const MutableStoreKey key = merge_dirty_tracking_key();
  auto storing = co_await repository.mutable_store()->store(repository.repository_id().bytes, key.hash, key.key_type(),
                                                            blob.bytes);
  co_return forward<MergeError>(std::move(storing), "Failed to store merge dirty-tracking key");
}

// The blob goes first because its address is the key's value. If writing the blob fails, the key
// is not touched and keeps what it held before.
asio::awaitable<MergeResult<void>> store_carry(RepositoryRef repository, const MergeDirtyTrackingCarry& carry) {
  VESK_CO_TRY(blob, co_await write_carry_blob(repository, carry));
  co_return co_await store_carry_key(*repository, blob);
}

// 4 bytes of magic, 4 of version, 32 for each of the two parents, 4 for the count and 4 for the
// zero word: 4 + 4 + 64 + 8 = 80. The first path entry starts here.
constexpr size_t kCarryHeaderSize = 80;

// The carry's paths as repository paths (they were checked when the carry was read).
std::vector<RepoPath> carried_paths(const std::optional<MergeDirtyTrackingCarry>& carry) {
  std::vector<RepoPath> paths;
  if (!carry) return paths;
  for (const std::string& text : carry->paths) {
    auto path = repo_path_from_relative(text);
    if (path) paths.push_back(std::move(*path));
  }
  return paths;
}

// The size test must come first: it keeps the magic comparison and the version load within the
// blob, and lets the decoder read the fixed offsets 8, 40 and 72 without further checks.
bool has_carry_header(std::span<const uint8_t> blob) {
  return blob.size() >= kCarryHeaderSize && std::equal(blob.begin(), blob.begin() + 4, "MDTB") &&
         load_u32(blob.data() + 4) == 1;
}

}  // namespace

// The key is the same for each repository; the store calls pass the repository id separately.
// Changing either hashed text would leave carries already stored out of reach.
MutableStoreKey merge_dirty_tracking_key() {
  return {hash_two_parts(bytes_of(kStoreKeyNamespace), bytes_of("merge-dirty-tracking")).bytes,
          storage::StorePartition::Untyped};
}

std::vector<uint8_t> encode_merge_dirty_tracking(const MergeDirtyTrackingCarry& carry) {
  std::vector<uint8_t> out{'M', 'D', 'T', 'B'};
  append_u32(out, 1);
  out.insert(out.end(), carry.first_parent.bytes.begin(), carry.first_parent.bytes.end());
  out.insert(out.end(), carry.second_parent.bytes.begin(), carry.second_parent.bytes.end());
  append_u32(out, uint32_t(carry.paths.size()));
  // The decoder does not read this word, but it must stay: without it the entries would start at
  // 76 instead of 80.
  append_u32(out, 0);
  // An entry has no padding or terminator. A carry with the single path "a/b" takes 80 + 4 + 3 =
  // 87 bytes.
  for (const std::string& path : carry.paths) {
    append_u32(out, uint32_t(path.size()));
    out.insert(out.end(), path.begin(), path.end());
  }
  return out;
}

asio::awaitable<MergeResult<std::optional<MergeDirtyTrackingCarry>>> collect_merge_dirty_tracking(
    RepositoryRef repository, std::optional<StateRef> staged, base::Address first_parent, base::Address second_parent) {
  using Collected = std::optional<MergeDirtyTrackingCarry>;
  if (!staged) co_return Collected{};
  const StateRepositoryRef states = repository_states(repository);
  // Looks for anything staged below the root before the dirty paths are collected, so a refusal
  // costs no walk of the changes.
  auto checking = co_await find_staged_child(*staged, *states, kRootNode);
  VESK_CO_TRY(something_staged, forward<MergeError>(std::move(checking), "checking staged nodes"));
  if (something_staged) {
    co_return std::unexpected(internal_error_from_text<MergeError>("Cannot merge with staged state"));
  }
  // Every dirty path with an action is carried, staged or not.
  auto walking = co_await collect_repository_dirty_paths(*staged, states, *repository, StagedDirtyPaths::Keep);
  VESK_CO_TRY(paths, forward<MergeError>(std::move(walking), "collecting dirty paths from staged state"));
  // No dirty paths gives no carry rather than an empty one, and record_merge_dirty_tracking then
  // writes nothing.
  if (paths.empty()) co_return Collected{};
  co_return Collected{MergeDirtyTrackingCarry{first_parent, second_parent, std::move(paths)}};
}

asio::awaitable<MergeResult<void>> record_merge_dirty_tracking(RepositoryRef repository,
                                                               std::optional<MergeDirtyTrackingCarry> carry) {
  // Returning here leaves the store as it is, including a carry recorded earlier under the same
  // key.
  if (!carry || carry->paths.empty()) co_return MergeResult<void>{};
  auto storing = co_await store_carry(repository, *carry);
  VESK_CO_TRY_VOID(forward(std::move(storing), kStoringCarry));
  VESK_LOG_DEBUG(kCarryTarget, "Stored merge dirty-tracking carry: {} paths, parents {} / {}", carry->paths.size(),
                 base::address32_to_hex_string(carry->first_parent),
                 base::address32_to_hex_string(carry->second_parent));
  co_return MergeResult<void>{};
}

asio::awaitable<MergeResult<void>> store_merge_dirty_tracking(RepositoryRef repository,
                                                              std::optional<StateRef> staged,
                                                              base::Address first_parent,
                                                              base::Address second_parent) {
  VESK_CO_TRY(carry, co_await collect_merge_dirty_tracking(repository, std::move(staged), first_parent, second_parent));
  co_return co_await record_merge_dirty_tracking(std::move(repository), std::move(carry));
}

// Reads the header at its fixed offsets and then the entries one by one. The count is only an
// upper limit: a blob that announces 3 paths but holds 2 whole entries yields those 2, because the
// third pass finds fewer than 4 bytes left.
std::optional<MergeDirtyTrackingCarry> decode_merge_dirty_tracking_carry(std::span<const uint8_t> blob) {
  if (!has_carry_header(blob)) return std::nullopt;
  MergeDirtyTrackingCarry carry;
  std::copy_n(blob.data() + 8, carry.first_parent.bytes.size(), carry.first_parent.bytes.begin());
  std::copy_n(blob.data() + 40, carry.second_parent.bytes.size(), carry.second_parent.bytes.begin());
  const uint32_t count = load_u32(blob.data() + 72);
  size_t at = kCarryHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    // `at` never passes the end of the blob: it starts at 80, which the header check guarantees,
    // and moves only over an entry found to fit. The unsigned subtractions here and below
    // therefore cannot wrap.
    if (blob.size() - at < 4) break;
    const uint32_t length = load_u32(blob.data() + at);
    if (blob.size() - at - 4 < length) break;
    const std::string_view text(reinterpret_cast<const char*>(blob.data() + at + 4), length);
    if (!base::is_valid_utf8(text)) break;
    // Moving on before the path is parsed lets a text that is no repository path be skipped while
    // the next entry is still read from its right place.
    at += 4 + size_t(length);
    auto path = repo_path_from_relative(text);
    if (path) carry.paths.emplace_back(path->text());
  }
  return carry;
}

std::vector<RepoPath> decode_merge_dirty_tracking(std::span<const uint8_t> blob) {
  return carried_paths(decode_merge_dirty_tracking_carry(blob));
}

asio::awaitable<std::optional<MergeDirtyTrackingCarry>> read_merge_dirty_tracking(RepositoryRef repository) {
  const MutableStoreKey key = merge_dirty_tracking_key();
  auto value = co_await repository->mutable_store()->get(repository->repository_id().bytes, key.hash, key.key_type());
  // A failed lookup and the empty value that clear_merge_dirty_tracking stores are treated alike,
  // so a cleared carry reads as none.
  if (!value || *value == storage::MutableValue{}) co_return std::nullopt;
  base::AddressWithId address;
  std::copy(value->begin(), value->end(), address.address.bytes.begin());
  const StateRepositoryRef states = repository_states(repository);
  auto reading = co_await states->objects().read_at_most(address, std::nullopt);
  if (!reading) {
    VESK_LOG_DEBUG(kCarryTarget, "Merge dirty-tracking blob {} not readable, ignoring",
                   base::address32_to_hex_string(address.address));
    co_return std::nullopt;
  }
  co_return decode_merge_dirty_tracking_carry(std::span<const uint8_t>((*reading)->data(), (*reading)->size()));
}

asio::awaitable<std::vector<RepoPath>> load_merge_dirty_tracking(RepositoryRef repository) {
  co_return carried_paths(co_await read_merge_dirty_tracking(std::move(repository)));
}

// Clears by overwriting the key's value with an empty one. The blob itself is not touched; it is
// just no longer named by this key.
asio::awaitable<MergeResult<void>> clear_merge_dirty_tracking(RepositoryRef repository) {
  if (!repository->write_token()) {
    co_return std::unexpected(internal_error_from_text<MergeError>("Write token required to delete merge carry"));
  }
  const MutableStoreKey key = merge_dirty_tracking_key();
  auto storing = co_await repository->mutable_store()->store(repository->repository_id().bytes, key.hash,
                                                             key.key_type(), storage::MutableValue{});
  co_return forward<MergeError>(std::move(storing), "Failed to clear merge dirty-tracking key");
}

}  // namespace vesk::revision
