#include "revision/commit/merge_carry.h"

#include <cstring>
#include <optional>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/content/storage_bridge.h"
#include "revision/path/resolve.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

constexpr std::string_view kCarryTarget = "vesk_revision::commit::merge_carry";
constexpr uint32_t kCarryMagic = 0x4254444D;
constexpr size_t kCarryHeaderSize = 80;

uint32_t u32_at(std::span<const uint8_t> bytes, size_t offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

base::Address address_at(std::span<const uint8_t> bytes, size_t offset) {
  base::Address address;
  std::memcpy(address.bytes.data(), bytes.data() + offset, address.bytes.size());
  return address;
}

asio::awaitable<CommitResult<void>> clear_carry(const RepositoryRef& repository) {
  if (!repository->write_token()) co_return std::unexpected(commit_internal("Write token required to delete merge carry"));
  const MutableStoreKey key = merge_dirty_tracking_key();
  auto stored = co_await repository->mutable_store()->store(to_partition(repository->repository_id()), key.hash,
                                                            key.key_type(), storage::MutableValue{});
  co_return forward<CommitError>(std::move(stored), "Failed to clear merge dirty-tracking key");
}

bool parents_match(const MergeCarryRecord& record, const base::Address& parent, const base::Address& merge_parent) {
  return (record.first_parent == parent && record.second_parent == merge_parent) ||
         (record.first_parent == merge_parent && record.second_parent == parent);
}

bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::optional<MergeCarryRecord> parse_merge_carry(std::span<const uint8_t> bytes) {
  if (bytes.size() < kCarryHeaderSize || u32_at(bytes, 0) != kCarryMagic || u32_at(bytes, 4) != 1) return std::nullopt;
  MergeCarryRecord record{address_at(bytes, 8), address_at(bytes, 40), {}};
  const uint32_t count = u32_at(bytes, 72);
  size_t offset = kCarryHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (offset + 4 > bytes.size()) break;
    const size_t length = u32_at(bytes, offset);
    if (length > bytes.size() - offset - 4) break;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data() + offset + 4), length);
    if (!is_utf8(text)) break;
    offset += 4 + length;
    auto path = repo_path_from_relative(text);
    if (path) record.paths.emplace_back(path->text());
  }
  return record;
}

asio::awaitable<CommitResult<std::vector<std::string>>> consume_merge_carry(RepositoryRef repository,
                                                                            base::Address parent,
                                                                            base::Address merge_parent) {
  using Paths = std::vector<std::string>;
  const MutableStoreKey key = merge_dirty_tracking_key();
  auto value = co_await repository->mutable_store()->get(to_partition(repository->repository_id()), key.hash,
                                                         key.key_type());
  if (!value || *value == storage::MutableValue{}) co_return Paths{};
  base::Address address;
  address.bytes = *value;
  StateRepositoryRef states = repository_states(repository);
  const base::AddressWithId record_address{address, {}};
  auto read = co_await states->objects().read(record_address);
  if (!read) {
    VESK_LOG_INFO(kCarryTarget, "Merge dirty-tracking blob {} not readable, ignoring",
                  base::address32_to_hex_string(address));
    co_return Paths{};
  }
  std::optional<MergeCarryRecord> record = parse_merge_carry(**read);
  if (!record) co_return Paths{};
  auto cleared = co_await clear_carry(repository);
  VESK_CO_TRY_VOID(std::move(cleared));
  if (!parents_match(*record, parent, merge_parent)) {
    VESK_LOG_INFO(kCarryTarget, "Merge dirty-tracking carry parents {} / {} do not match commit parents {} / {} — discarding",
                  base::address32_to_hex_string(record->first_parent),
                  base::address32_to_hex_string(record->second_parent), base::address32_to_hex_string(parent),
                  base::address32_to_hex_string(merge_parent));
    co_return Paths{};
  }
  co_return std::move(record->paths);
}

}  // namespace vesk::revision
