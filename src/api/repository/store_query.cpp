// The content-address query: what the local content store and the server hold for one address,
// reported as events, optionally down through fragment lists.
#include <string>
#include <string_view>
#include <utility>

#include "api/frame/repository_call.h"
#include "api/repository/store_bodies.h"
#include "revision/repository/address_query.h"

namespace vesk::api {
namespace {

using error_set::CallError;

// Turns the C arguments into an AddressQuery and passes it to query_immutable_address, whose
// result becomes the call outcome. The switches are settled in repository_store_immutable_query,
// but the address text is parsed inside the operation, in query_address, so a malformed address is
// reported only once call_with_repository has run that operation.
Result<base::AddressWithId, CallError> parse_queried_address(std::string_view text) {
  auto parsed = base::parse_address_with_id(text);
  if (parsed) return *parsed;
  auto failure = error_set::internal_from_owned_text<CallError>(base::hex_parse_error_text(parsed.error()));
  return std::unexpected(error_set::add_context(std::move(failure), "Invalid address"));
}

asio::awaitable<CallOutcome> query_address(revision::RepositoryRef repository, std::string text,
                                         revision::AddressQuery query) {
  auto parsed = parse_queried_address(text);
  if (!parsed) co_return CallOutcome::from_error(parsed.error());
  query.address = *parsed;
  auto queried = co_await revision::query_immutable_address(std::move(repository), query);
  co_return CallOutcome::from_result(queried);
}

}  // namespace

asio::awaitable<CallOutcome> repository_store_immutable_query(OperationCall& call,
                                                              const VeskRepositoryStoreImmutableQueryArgs& args) {
  // The text is copied by pointer and length, so it need not end in a null character, and the
  // operation gets a string of its own. A null pointer counts as empty text.
  std::string text(args.address.ptr == nullptr ? "" : std::string(args.address.ptr, args.address.len));
  const VeskCommonArgs& common = call.context.args().record();
  revision::AddressQuery query;
  // Offline and local are not told apart here: either one limits the query to the local side.
  query.local_only = common.local != 0 || common.offline != 0;
  query.recurse = args.recurse != 0;
  // `query` is captured with its address not yet filled in; query_address sets it on its own copy
  // after parsing.
  RepositoryOperation operation = [text = std::move(text), query](revision::RepositoryRef repository) {
    return query_address(std::move(repository), text, query);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
