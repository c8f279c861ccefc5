/*
 * Applies a list of assignments to a blob in order. A plain value goes straight into the blob; the
 * value of a `Binary` entry names a file, whose content is stored first so that its address can be
 * set instead. The blob is taken by value and returned only after the last entry, so a failure
 * part way gives the caller an error and never a half-changed blob.
 */
#include "revision/metadata/metadata_values.h"

#include <utility>

#include "error_set/convert.h"
#include "revision/metadata/metadata_payload.h"

namespace vesk::revision {
namespace {

using error_set::MetadataSetError;

constexpr uint8_t kBinaryValueType = static_cast<uint8_t>(MetadataValueType::Binary);
constexpr std::string_view kInvalidPath = "Invalid path";

// Resolves the path, reads the file and stores its content, ending at the first step that fails,
// so nothing is stored for a file that could not be read.
asio::awaitable<MetadataSetResult<base::AddressWithId>> store_named_file(RepositoryRef repository,
                                                                         std::vector<uint8_t> value) {
  auto located = metadata_payload_path(*repository, value, kInvalidPath);
  if (!located) co_return std::unexpected(error_set::convert_into<MetadataSetError>(std::move(located.error())));
  auto reading = read_metadata_payload(std::move(*located));
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(error_set::trace_error_with_message<MetadataSetError>(read.error(), kInvalidPath));
  auto writing = store_metadata_payload(std::move(repository), std::move(*read));
  auto written = co_await std::move(writing);
  VESK_CO_TRY(stored, forward<MetadataSetError>(std::move(written), "Failed to write payload"));
  co_return stored.address;
}

}  // namespace

asio::awaitable<MetadataSetResult<MetadataBlob>> apply_metadata_values(RepositoryRef repository, MetadataBlob blob,
                                                                       MetadataAssignments values) {
  // Values and types are read at the key's position, so both need an entry for each key before
  // this is called.
  for (size_t i = 0; i < values.keys.size(); ++i) {
    // With types {5, 255}, entry 0 is set as given, and entry 1 takes the path below that stores a
    // file.
    if (values.types[i] != kBinaryValueType) {
      auto set = metadata_blob_set(blob, values.keys[i], values.values[i], values.types[i]);
      VESK_CO_TRY_VOID(forward<MetadataSetError>(std::move(set), "Failed to set metadata"));
      continue;
    }
    auto storing = store_named_file(repository, values.values[i]);
    VESK_CO_TRY(address, co_await std::move(storing));
    auto set = metadata_blob_set_address_with_id(blob, values.keys[i], address);
    if (!set) co_return std::unexpected(error_set::convert_into<MetadataSetError>(std::move(set.error())));
  }
  co_return std::move(blob);
}

}  // namespace vesk::revision
