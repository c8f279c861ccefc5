/*
 * Looks up one address in the immutable store and reports the answer as a dump event before
 * returning it. The query goes to the partition made from the repository id, and the event's
 * fields come from the answer's header and match level.
 */
#include "revision/file/file_dump.h"

#include <cstring>
#include <utility>

#include "base/call_event.h"
#include "error_set/convert.h"
#include "revision/content/storage_bridge.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::HistoryError;

// Copies both parts of the address and plain numbers into the event, so unlike events with strings
// it needs no owner passed along.
void send_dump_event(const base::AddressWithId& address, const storage::QueryAnswer& answer) {
  VeskFileDumpEventData data{};
  std::memcpy(data.address.address.bytes, address.address.bytes.data(), sizeof data.address.address.bytes);
  std::memcpy(data.address.id.bytes, address.id.bytes.data(), sizeof data.address.id.bytes);
  data.flags = answer.header.flags;
  data.size_payload = answer.header.size_payload;
  data.size_content = answer.header.size_content;
  data.query_match = uint8_t(answer.match);
  base::send_call_event_data(VESK_EVENT_FILE_DUMP, data);
}

}  // namespace

error_set::Traced<HistoryError> dump_error(std::string_view text) { return error_set::internal_from_text<HistoryError>(text); }

asio::awaitable<Result<storage::QueryAnswer, HistoryError>> dump_address(RepositoryRef repository,
                                                                          base::AddressWithId address) {
  auto asking = repository->immutable_store()->query(to_partition(repository->repository_id()), address,
                                                     storage::QueryMatch::MatchFull);
  auto answered = co_await std::move(asking);
  // A failed query leaves here with its error and sends no event.
  VESK_CO_TRY(answer, forward<HistoryError>(std::move(answered), "querying fragment from immutable store"));
  send_dump_event(address, answer);
  co_return answer;
}

}  // namespace vesk::revision
