#include "revision/file/file_obliterate.h"

#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "error_set/convert.h"
#include "revision/content/storage_bridge.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/remote_connection.h"
#include "storage/obliterate_counts.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::ObliterateError;
using ObliterateResult = Result<void, ObliterateError>;

void send_obliterate_event(const base::AddressWithId& address, const storage::ObliterateCounts& counts) {
  VeskFileObliterateEventData data{};
  std::memcpy(data.address.address.bytes, address.address.bytes.data(), sizeof data.address.address.bytes);
  std::memcpy(data.address.id.bytes, address.id.bytes.data(), sizeof data.address.id.bytes);
  data.payloads_removed = counts.records.load();
  data.payloads_unreferenced = counts.payloads.load();
  base::send_call_event_data(VESK_EVENT_FILE_OBLITERATE, data);
}

// The server's removal; skipped without error when no server or no administration service is reachable.
asio::awaitable<ObliterateResult> obliterate_remote(const RepositoryRef& repository, base::AddressWithId address) {
  auto connecting = get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return ObliterateResult{};
  auto asking = (*connection)->admin_client();
  auto admin = co_await std::move(asking);
  if (!admin) co_return ObliterateResult{};
  auto removing = (*admin)->obliterate(address);
  auto removed = co_await std::move(removing);
  co_return forward<ObliterateError>(
      std::move(removed),
      fmt::format("Failed to obliterate a remote address: {}", base::address_with_id_to_string(address)));
}

}  // namespace

asio::awaitable<ObliterateResult> obliterate_address(RepositoryRef repository, base::AddressWithId address) {
  auto counts = std::make_shared<storage::ObliterateCounts>();
  auto removing = repository->immutable_store()->obliterate(to_partition(repository->repository_id()), address, counts);
  auto removed = co_await std::move(removing);
  VESK_CO_TRY_VOID(forward<ObliterateError>(
      std::move(removed), fmt::format("Failed to obliterate an address: {}", base::address_with_id_to_string(address))));
  auto remote = co_await obliterate_remote(repository, address);
  VESK_CO_TRY_VOID(std::move(remote));
  send_obliterate_event(address, *counts);
  co_return ObliterateResult{};
}

}  // namespace vesk::revision
