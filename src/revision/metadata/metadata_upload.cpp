/*
 * Works out which stored objects a new metadata blob depends on and sends the server those it
 * lacks. The addresses found in the blob are widened with the children of fragment lists and sent
 * as one query, and the answers are matched back by position. Each lacking address is then read
 * from the local store and put, one after another. The first failure ends the call under the
 * context string of its stage, and what was already put is not taken back.
 */
#include "revision/metadata/metadata_upload.h"

#include <set>
#include <utility>

#include "revision/content/immutable_write.h"
#include "revision/content/remote_session_source.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_blob.h"

namespace vesk::revision {
namespace {

using error_set::MetadataAccessError;

constexpr std::string_view kConnectingToStorage = "connecting to storage service";
constexpr std::string_view kQueryingServer = "querying server for metadata blob existence";
constexpr std::string_view kLoadingForUpload = "loading metadata blob from local store for upload";
constexpr std::string_view kUploading = "uploading metadata blob to server";

// Lists inside lists are followed this deep; content stored by this system never nests further.
constexpr int kFragmentListDepth = 4;

// Zero means the server holds the address. A missing answer counts as not held, so a short reply
// leads to an extra upload and not to a skipped one: with answers {0, 1}, only index 0 is present,
// while 1 and 2 are uploaded.
bool is_present_answer(const std::vector<uint8_t>& answers, size_t index) {
  return index < answers.size() && answers[index] == 0;
}

// `addresses` without repetitions, followed by the fragments of those that the local store keeps as fragment lists.
asio::awaitable<MetadataCallResult<std::vector<base::AddressWithId>>> with_list_fragments(
    RepositoryRef repository, std::vector<base::AddressWithId> addresses) {
  ContentObjectStore objects(state_content_access(repository));
  std::set<base::AddressWithId> seen;
  // Keeps the first occurrence of each address and fills `seen` on the way, which the loop below
  // relies on to leave out children that are already listed.
  std::erase_if(addresses, [&seen](const base::AddressWithId& address) { return !seen.insert(address).second; });
  std::vector<base::AddressWithId> level = addresses;
  // Goes level by level: `level` holds the addresses found in the previous round, and only those
  // are opened. Children found in the fourth round are still added to the result, but are not
  // opened themselves.
  for (int depth = 0; depth < kFragmentListDepth && !level.empty(); ++depth) {
    std::vector<base::AddressWithId> next;
    for (const auto& address : level) {
      auto listing = objects.fragment_list_children(address);
      auto listed = co_await std::move(listing);
      VESK_CO_TRY(children, forward<MetadataAccessError>(std::move(listed), kLoadingForUpload));
      for (const auto& child : children) {
        // The insert is both the test and the record, so a fragment shared by several lists is
        // added and opened once.
        if (seen.insert(child).second) next.push_back(child);
      }
    }
    addresses.insert(addresses.end(), next.begin(), next.end());
    level = std::move(next);
  }
  co_return addresses;
}

// Reads the fragment from the local store and puts it under the same address, passing on the
// header that was stored with the payload.
asio::awaitable<MetadataCallResult<void>> upload_one(RepositoryRef repository, storage::RemoteSource source,
                                                     base::AddressWithId address) {
  auto loading = load_raw_fragment(repository, address);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(fragment, forward<MetadataAccessError>(std::move(loaded), kLoadingForUpload));
  auto putting = put_fragment_remote(std::move(source), address, fragment.header, std::move(fragment.payload));
  auto put = co_await std::move(putting);
  co_return forward<MetadataAccessError>(std::move(put), kUploading);
}

}  // namespace

std::vector<base::AddressWithId> metadata_upload_addresses(std::span<const uint8_t> blob, base::Address new_hash) {
  std::vector<base::AddressWithId> addresses;
  // The zero address names no blob: an emptied blob is not stored, so there is nothing to upload.
  if (new_hash != base::Address{}) addresses.push_back(base::address_with_zero_id(new_hash));
  // The collector needs a counter to call it with; the value is not used here.
  uint64_t counted = 0;
  collect_metadata_references(blob, addresses, counted);
  return addresses;
}

// The blob must already be in the local store under `new_hash`, since the upload reads it back
// from there and uses `blob` only to find references.
asio::awaitable<MetadataCallResult<void>> upload_metadata_content(RepositoryRef repository,
                                                                  std::span<const uint8_t> blob,
                                                                  base::Address new_hash) {
  auto expanding = with_list_fragments(repository, metadata_upload_addresses(blob, new_hash));
  auto expanded = co_await std::move(expanding);
  VESK_CO_TRY(addresses, std::move(expanded));
  if (addresses.empty()) co_return MetadataCallResult<void>{};
  storage::RemoteSource source = make_remote_session_source(repository);
  auto starting = co_await source->get_or_populate_session();
  VESK_CO_TRY(session, forward<MetadataAccessError>(std::move(starting), kConnectingToStorage));
  auto querying = session.client->query(session.session_id, addresses);
  auto asking = co_await std::move(querying);
  VESK_CO_TRY(answers, forward<MetadataAccessError>(std::move(asking), kQueryingServer));
  // Answer i belongs to address i, so `addresses` must keep its order and length between the query
  // and this loop.
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (is_present_answer(answers, i)) continue;
    auto uploading = upload_one(repository, source, addresses[i]);
    VESK_CO_TRY_VOID(co_await std::move(uploading));
  }
  co_return MetadataCallResult<void>{};
}

}  // namespace vesk::revision
