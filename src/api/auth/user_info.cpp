// User information for user ids. Without ids it is the local lookup of the current user of the
// repository's endpoint; the lookup of other users at the authentication service is not offered yet.
#include "api/auth/auth_bodies.h"
#include "api/frame/not_yet_available.h"

namespace vesk::api {

asio::awaitable<CallOutcome> auth_user_info(OperationCall& call, const VeskAuthUserInfoArgs& args) {
  if (args.user_ids.data == nullptr || args.user_ids.len == 0) {
    auto looking_up = local_user_info(call, std::string(), {}, false);
    co_return co_await std::move(looking_up);
  }
  co_return co_await operation_not_yet_available(call);
}

}  // namespace vesk::api
